/*
 * Answers a POSTed multipart form by searching the raw body for its "file" part; the content is
 * only measured, and the reply gives its name and size.
 */
#include "tests/fake_team_server/flow_upload_route.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::testing {

// None leaves the request to the caller; once path and method match, each outcome is a reply.
std::optional<TeamServerReply> flow_upload_answer(const HttpRequest& r, std::string_view path) {
  if (path != "/v1/flow/uploads" || r.method != "POST") return std::nullopt;
  auto type = r.headers.find("content-type");
  const std::string kind = type == r.headers.end() ? "" : type->second;
  const auto at = kind.find("boundary=");
  if (!kind.starts_with("multipart/form-data") || at == std::string::npos)
    return TeamServerReply{400, R"({"error":"expected a multipart form"})"};
  const std::string boundary = "--" + kind.substr(at + 9);
  const std::string& body = r.body;
  const auto head = body.find("name=\"file\"");
  if (head == std::string::npos) return TeamServerReply{400, R"({"error":"the form has no file"})"};
  std::string name;
  // A filename counts only before the blank line that ends the part's headers, so the same text
  // inside the content is not taken for it.
  if (auto f = body.find("filename=\"", head); f != std::string::npos && f < body.find("\r\n\r\n", head))
    name = body.substr(f + 10, body.find('"', f + 10) - f - 10);
  const auto start = body.find("\r\n\r\n", head);
  // The line break before the boundary belongs to the delimiter, not the content: start 100 and
  // end 109 give 5 bytes.
  const auto end = start == std::string::npos ? std::string::npos : body.find("\r\n" + boundary, start + 4);
  if (end == std::string::npos) return TeamServerReply{400, R"({"error":"the form is cut short"})"};
  return TeamServerReply{201, nlohmann::json{{"name", name}, {"size", end - start - 4}}.dump()};
}

}  // namespace novra::testing
