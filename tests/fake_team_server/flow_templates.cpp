// Templates of the fake work manager: a task, a List or a Space as the page
// saved it, kept with the day it was saved so that a new one made from it
// can move its dates. The server keeps the content as given once its shape
// is right; making something from a template is the page's work through
// the ordinary paths.
#include <algorithm>

#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxContent = 1 << 20;

bool is_list(const json& content, const char* key) { return content.contains(key) && content[key].is_array(); }

// The reason a List's content is not one, or "".
std::string list_problem(const json& list) {
  if (!list.is_object()) return "a list of the template is not a record";
  if (!is_list(list, "tasks") || !is_list(list, "fields") || !is_list(list, "types"))
    return "a List template holds tasks, fields and types";
  for (const auto& t : list["tasks"])
    if (!t.is_object() || trimmed(text_of(t, "title")).empty()) return "every task of a template needs a title";
  return "";
}

std::string content_problem(const std::string& kind, const json& content) {
  if (!content.is_object()) return "content must be a record";
  if (content.dump().size() > kMaxContent) return "a template holds at most 1 MiB";
  if (kind == "task") return trimmed(text_of(content, "title")).empty() ? "a task template needs the task's title" : "";
  if (kind == "list") return list_problem(content);
  if (!is_list(content, "folders") || !is_list(content, "lists") || !is_list(content, "fields") || !is_list(content, "types"))
    return "a Space template holds folders, lists, fields and types";
  for (const auto& l : content["lists"]) {
    if (!l.is_object()) return "a list of the template is not a record";
    if (auto why = list_problem(l.value("list", json())); !why.empty()) return why;
  }
  return "";
}

}  // namespace

TeamServerReply FakeFlow::templates(std::string_view method, const std::string& id, std::string_view query,
                                    const json& body, const std::string& user) {
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& [tid, t] : templates_) {
        if (query.starts_with("kind=") && t["kind"] != query.substr(5)) continue;
        json shown = t;
        shown.erase("content");
        list.push_back(shown);
      }
      return ok(json{{"templates", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    std::string name = trimmed(text_of(body, "name"));
    std::string kind = text_of(body, "kind");
    std::string anchor = text_of(body, "anchor");
    if (name.empty()) return error(400, "a template needs a name");
    if (name.size() > 80) return error(400, "a template's name is at most 80 characters");
    if (kind != "task" && kind != "list" && kind != "space") return error(400, "kind must be task, list or space");
    if (!is_day(anchor)) return error(400, "anchor must be the day it was saved (YYYY-MM-DD)");
    const json content = body.value("content", json());
    if (auto why = content_problem(kind, content); !why.empty()) return error(400, why);
    for (const auto& [tid, t] : templates_)
      if (t["kind"] == kind && lower(t["name"].get<std::string>()) == lower(name))
        return error(409, "a template of that kind and name is already here");
    std::string tid = next_id("template");
    templates_[tid] = {{"id", tid},          {"name", name},       {"kind", kind},      {"anchor", anchor},
                       {"summary", trimmed(text_of(body, "summary"))}, {"createdBy", user}, {"content", content}};
    return ok(templates_[tid], 201);
  }
  auto t = templates_.find(id);
  if (t == templates_.end()) return error(404, "no such template");
  if (method == "GET") return ok(t->second);
  if (method != "DELETE") return error(405, "method not allowed");
  templates_.erase(t);
  return {204, ""};
}

}  // namespace novra::testing
