/*
 * Lists and opens journeys held in cases_: answer() matches the path prefix and journeys() picks
 * the method. An empty optional means the path or method is not served here, while refusals come
 * back as error replies. Steps and cases draw their ids from one counter.
 */
#include "tests/fake_team_server/profile_routes.hpp"

#include <vector>

#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
namespace {

using nlohmann::json;
using flow_json::error;
using flow_json::ok;
using flow_json::text_of;

// An empty body counts as {}, so it fails later on its missing fields; broken JSON or a non-object
// gives nothing.
std::optional<json> object_body(const HttpRequest& r) {
  json body = json::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

// Empty segments are dropped, so "", "/" and "//" all give an empty list, and journeys() accepts a
// trailing slash.
std::vector<std::string> parts_of(std::string_view rest) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t slash = rest.find('/', at);
    std::string_view part = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

}  // namespace

std::string FakeProfileDesk::next_id(char prefix) { return std::string(1, prefix) + std::to_string(++counter_); }

std::optional<TeamServerReply> FakeProfileDesk::answer(const HttpRequest& r, std::string_view path, const std::string& user,
                                                       bool admin) {
  constexpr std::string_view kCases = "/v1/offboarding/cases";
  // The prefix also matches longer words such as "casesX"; the leftover "X" is then a segment,
  // which journeys() turns away.
  if (path.starts_with(kCases)) return journeys(r, path.substr(kCases.size()), user, admin);
  return std::nullopt;
}

std::optional<TeamServerReply> FakeProfileDesk::journeys(const HttpRequest& r, std::string_view rest, const std::string& user,
                                                         bool admin) {
  if (!parts_of(rest).empty()) return std::nullopt;
  if (r.method == "GET") {
    json shown = json::array();
    for (const auto& c : cases_)
      if (admin || c["person"] == user) shown.push_back(c);
    return ok({{"cases", shown}});
  }
  if (r.method != "POST") return std::nullopt;
  if (!admin) return error(403, "only administrators open journeys");
  auto body = object_body(r);
  std::string kind = body ? text_of(*body, "kind") : "";
  if (!body || (kind != "joining" && kind != "leaving") || text_of(*body, "person").empty())
    return error(400, "a journey needs a kind (joining or leaving) and a person");
  json steps = json::array();
  for (const auto& s : body->value("steps", json::array())) {
    // One bad step refuses the whole journey and stores nothing, though ids already given to
    // earlier steps stay used up.
    if (!s.is_object() || text_of(s, "title").empty()) return error(400, "every step needs a title");
    steps.push_back({{"id", next_id('s')}, {"title", s["title"]}, {"assignee", text_of(s, "assignee")}, {"done", s.value("done", false)}});
  }
  // Steps are numbered before their case: a first journey with two steps holds s1 and s2 and is
  // itself c3.
  json c = {{"id", next_id('c')}, {"kind", kind}, {"person", (*body)["person"]}, {"startDate", text_of(*body, "startDate")},
            {"steps", steps}, {"signedOff", false}};
  cases_.push_back(c);
  return ok(c);
}

}  // namespace novra::testing
