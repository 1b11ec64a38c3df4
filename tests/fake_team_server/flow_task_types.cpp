// Task types of the fake work manager: the built-in "Task" every list has,
// and the types a Space (for all its lists) or one List adds, each with a
// name, an icon and a colour. A task's `typeId` names one its list offers.
#include <algorithm>
#include <array>
#include <cctype>

#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

constexpr std::array kTypeIcons = {"check_box", "bug_report", "flag", "star", "bolt", "description",
                                   "palette", "movie", "brush", "view_in_ar"};

const json& builtin_type() {
  static const json type = {{"id", "task"}, {"name", "Task"}, {"icon", "check_box"}, {"colour", "#8a94a6"},
                            {"scope", "builtin"}, {"scopeId", ""}};
  return type;
}

bool is_colour(const std::string& s) {
  return s.size() == 7 && s[0] == '#' &&
         std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

json FakeFlow::task_types_for_list(const std::string& list) const {
  json out = json::array({builtin_type()});
  auto node = nodes_.find(list);
  if (node == nodes_.end()) return out;
  const json& space = node->second["spaceId"];
  for (const auto& [id, t] : task_types_)
    if ((t["scope"] == "space" && t["scopeId"] == space) || (t["scope"] == "list" && t["scopeId"] == list)) out.push_back(t);
  return out;
}

std::string FakeFlow::task_type_error(const json& task, const json& type_id) const {
  if (type_id.is_string()) {
    json known = task_types_for_list(task.value("listId", ""));
    if (std::any_of(known.begin(), known.end(), [&](const json& t) { return t["id"] == type_id; })) return "";
  }
  return "typeId must name a task type of this list";
}

TeamServerReply FakeFlow::task_types(std::string_view method, const std::string& scope, const std::string& id,
                                     const json& body) {
  bool exists = scope == "space" ? spaces_.contains(id) : nodes_.contains(id) && nodes_.at(id)["kind"] == "list";
  if (!exists) return error(404, scope == "space" ? "no such Space" : "no such list");
  // What a task of this place may be: for a Space, also what its lists add,
  // so that a name is never offered twice in any of them.
  json visible = json::array({builtin_type()});
  if (scope == "list") {
    visible = task_types_for_list(id);
  } else {
    for (const auto& [tid, t] : task_types_) {
      bool in_space = t["scope"] == "space" ? t["scopeId"] == id
                                            : nodes_.contains(t["scopeId"]) && nodes_.at(t["scopeId"])["spaceId"] == id;
      if (in_space) visible.push_back(t);
    }
  }
  if (method == "GET") {
    if (scope == "list") return ok(json{{"taskTypes", visible}});
    json own = json::array({builtin_type()});
    for (const auto& [tid, t] : task_types_)
      if (t["scope"] == "space" && t["scopeId"] == id) own.push_back(t);
    return ok(json{{"taskTypes", own}});
  }
  if (method != "POST") return error(405, "method not allowed");
  std::string name = trimmed(text_of(body, "name"));
  std::string icon = text_of(body, "icon");
  std::string colour = lower(text_of(body, "colour"));
  if (name.empty()) return error(400, "a task type needs a name");
  if (name.size() > 40) return error(400, "a task type's name is at most 40 characters");
  if (std::find(kTypeIcons.begin(), kTypeIcons.end(), icon) == kTypeIcons.end()) return error(400, "unknown icon");
  if (!is_colour(colour)) return error(400, "colour must be #rrggbb");
  for (const auto& t : visible)
    if (lower(t["name"].get<std::string>()) == lower(name)) return error(409, "a task type of that name is already here");
  json type = {{"id", next_id("type")}, {"name", name}, {"icon", icon}, {"colour", colour}, {"scope", scope}, {"scopeId", id}};
  task_types_[type["id"].get<std::string>()] = type;
  return ok(type, 201);
}

TeamServerReply FakeFlow::task_type(std::string_view method, const std::string& id) {
  if (method != "DELETE") return error(405, "method not allowed");
  if (id == builtin_type()["id"]) return error(400, "the built-in Task type cannot be removed");
  auto type = task_types_.find(id);
  if (type == task_types_.end()) return error(404, "no such task type");
  task_types_.erase(type);
  // Tasks of a removed type become plain tasks.
  for (auto& [tid, t] : tasks_)
    if (t.value("typeId", "") == id) t["typeId"] = builtin_type()["id"];
  return {204, ""};
}

}  // namespace novra::testing
