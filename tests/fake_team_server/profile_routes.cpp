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

std::optional<json> object_body(const HttpRequest& r) {
  json body = json::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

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

json* find_by_id(json& list, const std::string& id) {
  for (auto& item : list)
    if (item.value("id", "") == id) return &item;
  return nullptr;
}

TeamServerReply not_found() { return error(404, "not found"); }

// Why `answers` cannot be stored for `form`, or "" when they can.
std::string answers_refusal(const json& form, const json& answers) {
  if (!answers.is_object()) return "answers must be a JSON object";
  for (const auto& [id, value] : answers.items()) {
    const json* question = nullptr;
    for (const auto& q : form["questions"])
      if (q.value("id", "") == id) question = &q;
    if (!question) return "unknown question: " + id;
    if (question->value("type", "text") == "rating") {
      if (!value.is_number_integer() || value.get<int>() < 1 || value.get<int>() > 5) return "a rating is a whole number from 1 to 5";
    } else if (!value.is_string() || value.get<std::string>().size() > 4000) {
      return "an answer is a text of at most 4000 characters";
    }
  }
  return "";
}

}  // namespace

std::string FakeProfileDesk::next_id(char prefix) { return std::string(1, prefix) + std::to_string(++counter_); }

std::optional<TeamServerReply> FakeProfileDesk::answer(const HttpRequest& r, std::string_view path, const std::string& user,
                                                       bool admin) {
  constexpr std::string_view kPerf = "/v1/perf/";
  constexpr std::string_view kTimeoff = "/v1/timeoff/requests";
  constexpr std::string_view kCases = "/v1/offboarding/cases";
  if (path.starts_with(kPerf)) return forms(r, path.substr(kPerf.size()), user, admin);
  if (path.starts_with(kTimeoff)) return timeoff(r, path.substr(kTimeoff.size()), user, admin);
  if (path.starts_with(kCases)) return journeys(r, path.substr(kCases.size()), user, admin);
  return std::nullopt;
}

std::optional<TeamServerReply> FakeProfileDesk::forms(const HttpRequest& r, std::string_view rest, const std::string& user,
                                                      bool admin) {
  auto parts = parts_of(rest);
  const std::string& m = r.method;
  if (parts.size() == 1 && parts[0] == "batches" && m == "POST") {
    if (!admin) return error(403, "only administrators send forms");
    auto body = object_body(r);
    if (!body || !(*body)["usernames"].is_array() || !(*body)["questions"].is_array() || text_of(*body, "title").empty())
      return error(400, "a batch needs a title, usernames and questions");
    std::string batch = next_id('b');
    json ids = json::array();
    for (const auto& name : (*body)["usernames"]) {
      if (!name.is_string()) return error(400, "usernames are texts");
      json form = {{"id", next_id('f')}, {"batchId", batch}, {"title", (*body)["title"]}, {"username", name},
                   {"questions", (*body)["questions"]}, {"answers", json::object()}, {"status", "open"},
                   {"dueDate", body->value("dueDate", json())}, {"updatedAt", flow_json::now_ms()}};
      ids.push_back(form["id"]);
      forms_.push_back(std::move(form));
    }
    return ok({{"id", batch}, {"requests", ids}});
  }
  if (parts.empty() || parts[0] != "requests") return std::nullopt;
  if (parts.size() == 1 && m == "GET") {
    json mine = json::array();
    for (const auto& f : forms_)
      if (f["username"] == user) mine.push_back(f);
    return ok({{"requests", mine}});
  }
  if (parts.size() < 2) return std::nullopt;
  json* form = find_by_id(forms_, parts[1]);
  if (!form || (*form)["username"] != user) return not_found();
  if (parts.size() == 2 && m == "GET") return ok(*form);
  if (parts.size() == 3 && parts[2] == "answers" && m == "PUT") {
    if ((*form)["status"] == "submitted") return error(409, "this form was already submitted");
    auto body = object_body(r);
    if (!body) return error(400, "the body is not a JSON record");
    if (auto why = answers_refusal(*form, (*body)["answers"]); !why.empty()) return error(400, why);
    (*form)["answers"] = (*body)["answers"];
    (*form)["updatedAt"] = flow_json::now_ms();
    return ok(*form);
  }
  if (parts.size() == 3 && parts[2] == "submit" && m == "POST") {
    if ((*form)["status"] == "submitted") return error(409, "this form was already submitted");
    for (const auto& q : (*form)["questions"]) {
      const json& a = (*form)["answers"];
      std::string id = q.value("id", "");
      bool answered = a.contains(id) && !(a[id].is_string() && flow_json::trimmed(a[id].get<std::string>()).empty());
      if (q.value("required", false) && !answered) return error(400, "answer every required question first: " + id);
    }
    (*form)["status"] = "submitted";
    (*form)["submittedAt"] = flow_json::now_ms();
    return ok(*form);
  }
  return std::nullopt;
}

std::optional<TeamServerReply> FakeProfileDesk::timeoff(const HttpRequest& r, std::string_view rest, const std::string& user,
                                                        bool admin) {
  auto parts = parts_of(rest);
  const std::string& m = r.method;
  if (parts.empty() && m == "GET") {
    json shown = json::array();
    for (const auto& q : leave_)
      if (q["username"] == user || q["status"] == "approved" || q["status"] == "pending") shown.push_back(q);
    return ok({{"requests", shown}});
  }
  if (parts.empty() && m == "POST") {
    auto body = object_body(r);
    if (!body) return error(400, "the body is not a JSON record");
    std::string from = text_of(*body, "from"), to = text_of(*body, "to");
    if (!flow_json::is_day(from) || !flow_json::is_day(to) || to < from) return error(400, "from and to are days, to not before from");
    json q = {{"id", next_id('t')}, {"username", user}, {"type", text_of(*body, "type").empty() ? "Annual leave" : text_of(*body, "type")},
              {"from", from}, {"to", to}, {"note", text_of(*body, "note")}, {"status", "pending"}};
    leave_.push_back(q);
    return ok(q);
  }
  if (parts.size() == 2 && parts[1] == "decision" && m == "POST") {
    if (!admin) return error(403, "only administrators decide requests here");
    json* q = find_by_id(leave_, parts[0]);
    if (!q) return not_found();
    if ((*q)["status"] != "pending") return error(409, "this request was already decided");
    auto body = object_body(r);
    if (!body || !(*body)["approved"].is_boolean()) return error(400, "approved must be true or false");
    (*q)["status"] = (*body)["approved"].get<bool>() ? "approved" : "declined";
    return ok(*q);
  }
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
    if (!s.is_object() || text_of(s, "title").empty()) return error(400, "every step needs a title");
    steps.push_back({{"id", next_id('s')}, {"title", s["title"]}, {"assignee", text_of(s, "assignee")}, {"done", s.value("done", false)}});
  }
  json c = {{"id", next_id('c')}, {"kind", kind}, {"person", (*body)["person"]}, {"startDate", text_of(*body, "startDate")},
            {"steps", steps}, {"signedOff", false}};
  cases_.push_back(c);
  return ok(c);
}

}  // namespace novra::testing
