#include "novra-webint/bookstack_request.hpp"

#include <algorithm>
#include <array>

#include "novra-core/try.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "novra-webint/web_url.hpp"

namespace novra::webint {

using novra::net::HttpRequest;
namespace json = core::json;

namespace {
constexpr std::string_view kWikiPrefix = "/v1/bookstack/";
constexpr std::array<std::string_view, 4> kMethods = {"GET", "POST", "PUT", "DELETE"};

json::Result<BookstackRequest> read_bookstack_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"method", "path", "body"};
  auto r = TRY(json::Record::open(v, "BookstackRequest", kFields));
  BookstackRequest q;
  q.method = TRY(r.optional<std::string>("method"));
  q.path = TRY(r.required<std::string>("path"));
  q.body = TRY(r.optional<nlohmann::json>("body"));
  return q;
}

// The rules the raw text and its decoded form must both keep.
bool plain_path_ok(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos) return false;
  if (p.find("..") != std::string_view::npos || p.find("//") != std::string_view::npos || p.find("://") != std::string_view::npos)
    return false;
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  std::string_view rest = p;
  while (!rest.empty()) {
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment == ".") return false;
    rest.remove_prefix(std::min(rest.size(), segment.size() + 1));
  }
  return true;
}
}  // namespace

std::expected<BookstackRequest, WebintError> bookstack_request_from(const nlohmann::json& value) {
  auto r = json::read_text(value.dump(), read_bookstack_request);
  if (!r) return std::unexpected(WebintError{r.error().message});
  return std::move(*r);
}

bool bookstack_path_allowed(std::string_view path) {
  if (!plain_path_ok(path)) return false;
  std::string_view route = path.substr(0, path.find_first_of("?#"));
  std::string lower = core::ascii_lower(route);
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) return false;
  // Decoded until nothing changes, so that "%252e%252e" is read as the
  // server's second decoding would.
  std::string decoded(route);
  for (int round = 0; round < 4; ++round) {
    std::string next = core::percent_decode(decoded);
    if (next == decoded) break;
    decoded = std::move(next);
    if (!plain_path_ok(decoded)) return false;
    std::string l = core::ascii_lower(decoded);
    if (l.find("%2f") != std::string::npos || l.find("%5c") != std::string::npos) return false;
  }
  return plain_path_ok(decoded);
}

std::expected<BookstackReply, core::ApiError> bookstack_request_run(const HttpClient& client, const TeamSession& session,
                                                                    const BookstackRequest& request) {
  auto method = TRY(bookstack_method(request));
  HttpRequest r;
  r.method = method;
  r.url = core::trim_trailing_slashes(session.baseUrl) + std::string(kWikiPrefix) + request.path;
  auto built = web_url_parse(r.url);
  if (!built) return std::unexpected(core::api_error_internal("bookstack proxy send: " + built.error().text));
  if (!built->path.starts_with(kWikiPrefix)) return std::unexpected(core::api_error_invalid_argument("invalid bookstack path"));
  r.headers = {{"Authorization", "Bearer " + session.token}};
  if (request.body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = request.body->dump();
  }
  r.follow_redirects = false;  // the bearer token is for the team server alone
  auto reply = client.send(r);
  if (!reply) return std::unexpected(core::api_error_internal("bookstack proxy send: " + reply.error().message));
  BookstackReply out;
  out.status = static_cast<std::uint16_t>(reply->status);
  auto parsed = json::read_text(core::utf8_lossy(reply->body), json::read_free_value);
  out.body = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  return out;
}

std::string bookstack_reply_json(const BookstackReply& reply) {
  nlohmann::ordered_json out;
  out["status"] = reply.status;
  out["body"] = nlohmann::ordered_json::parse(reply.body.dump());
  return out.dump();
}

std::expected<std::string, core::ApiError> bookstack_method(const BookstackRequest& request) {
  std::string upper = core::ascii_upper(request.method.value_or("GET"));
  if (std::find(kMethods.begin(), kMethods.end(), upper) == kMethods.end())
    return std::unexpected(core::api_error_invalid_argument("unsupported method " + upper));
  return upper;
}

}  // namespace novra::webint
