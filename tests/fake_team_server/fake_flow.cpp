/*
 * Keeps a small task-planning service in memory: Spaces hold folders and lists, lists hold tasks,
 * and fields, forms, goals, dashboards and whiteboards are built around them. answer() parses the
 * body, splits the path and hands most calls to a handler, which checks the request, changes the
 * shared maps and replies with JSON or an error. Ids come from next_id(), whose single clock also
 * gives tasks their creation stamps. Task values sent directly, by import or through a form pass
 * through apply(), which takes a change whole or not at all. A Space, list or goal must exist
 * before a record that names it can be made.
 */
#include "tests/fake_team_server/fake_flow.hpp"

#include "tests/fake_team_server/flow_json.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>
#include <vector>

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

// The types fields_of() lets a caller create. value_error() has a branch for each of them, so a
// type added here needs its rule there too, or its values are refused as being of an unknown type.
constexpr std::array kFieldTypes = {"text", "number", "money", "date", "dropdown", "labels", "checkbox", "person", "formula"};
constexpr std::array kStatuses = {"todo", "in_progress", "review", "done"};
// In goals(), "number" demands a target that differs from the start and "tasks" demands a list to
// count; "boolean" has neither rule.
constexpr std::array kGoalKinds = {"number", "boolean", "tasks"};

// The arrays hold const char* while s is a std::string, so std::find compares the text and not the
// pointers.
template <std::size_t N>
bool one_of(const std::array<const char*, N>& names, const std::string& s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Empty segments are kept so that answer() can refuse them: "lists/a" gives two parts, "lists/"
// gives "lists" and "". The loop also runs when at equals the size, which is what yields that last
// empty part, and it makes even an empty path give one part. The result is therefore never empty
// and s[0] can be read.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

}  // namespace

// Zero-padded, so that the records of the maps list in the order made.
std::string FakeFlow::next_id(std::string_view prefix) {
  // One counter serves every prefix, so numbers are not consecutive within a kind: a Space may be
  // space-000001 and the list made next list-000002. The padding width is clamped at 0 because 6 -
  // n.size() is unsigned and would wrap for a number of more than six digits.
  std::string n = std::to_string(++clock_);
  return std::string(prefix) + "-" + std::string(n.size() < 6 ? 6 - n.size() : 0, '0') + n;
}

TeamServerReply FakeFlow::answer(std::string_view method, std::string_view path, std::string_view query,
                                 std::string_view body_text, const std::string& user) {
  // An absent body counts as an empty object, so GET and DELETE need none. With exceptions
  // switched off, bad JSON parses to a discarded value, which is not an object and gets the same
  // 400 as a list or a bare number.
  json body = body_text.empty() ? json::object() : json::parse(body_text, nullptr, false);
  if (!body.is_object()) return error(400, "the body must be a JSON object");
  auto s = segments(path);
  // This refuses doubled and trailing slashes. It also lets the routes below pass "" to a handler
  // to mean that the path names no record: a real id in the path can't be empty.
  for (const auto& part : s)
    if (part.empty()) return error(404, "not found");
  const std::size_t n = s.size();
  if (s[0] == "spaces" && n == 1) return spaces(method, body);
  if (s[0] == "spaces" && n == 3 && s[2] == "nodes") return nodes(method, s[1], body);
  if (s[0] == "spaces" && n == 3 && s[2] == "fields") return fields_of(method, "space", s[1], body);
  if (s[0] == "lists" && n == 3 && s[2] == "tasks") return list_tasks(method, s[1], body, user);
  if (s[0] == "lists" && n == 3 && s[2] == "fields") return fields_of(method, "list", s[1], body);
  // The method is part of this match, so anything but POST on imports falls through to the final
  // 404 and not to a 405.
  if (s[0] == "lists" && n == 3 && s[2] == "imports" && method == "POST") return import_tasks(s[1], body, user);
  // Undoing an import removes its tasks outright, without the trash, even if they were edited
  // since. A task already deleted is simply not found by erase. The import's own record goes last,
  // so a second undo answers 404.
  if (s[0] == "imports" && n == 2 && method == "DELETE") {
    auto made = imports_.find(s[1]);
    if (made == imports_.end()) return error(404, "no such import, or it was undone");
    for (const auto& tid : made->second) tasks_.erase(tid);
    imports_.erase(made);
    return {204, ""};
  }
  if (s[0] == "fields" && n == 2) {
    if (method != "DELETE") return error(405, "method not allowed");
    if (fields_.erase(s[1]) == 0) return error(404, "no such field");
    // The values go with the field. A value left behind would sit under an id that
    // fields_for_list() no longer returns.
    for (auto& [id, t] : tasks_) t["fields"].erase(s[1]);
    return {204, ""};
  }
  if (s[0] == "tasks" && n == 1 && method == "GET") {
    bool mine = query.find("assignee=me") != std::string_view::npos;
    json list = json::array();
    for (const auto& [id, t] : tasks_)
      if (!mine || t.value("assignee", "") == user) list.push_back(t);
    return ok(json{{"tasks", list}});
  }
  if (s[0] == "tasks" && n == 2) return task(method, s[1], body, user);
  if (s[0] == "docs" && n <= 2) return docs(method, n > 1 ? s[1] : "", body, user);
  // The last argument tells a restore from a plain call on the same entry, as it is true only for
  // trash/<id>/restore.
  if (s[0] == "trash" && (n <= 2 || (n == 3 && s[2] == "restore"))) return trash(method, n > 1 ? s[1] : "", n == 3);
  if (s[0] == "favourites" && (n == 1 || n == 3)) return favourites(method, n > 1 ? s[1] : "", n > 1 ? s[2] : "", body, user);
  if (s[0] == "recents" && n == 1) return recents(method, body, user);
  if (s[0] == "time-entries" && n == 2 && s[1] == "totals" && method == "POST") return time_totals(body, user);
  if (s[0] == "time-entries" && n <= 2) return time_entries(method, n > 1 ? s[1] : "", query, body, user);
  if (s[0] == "forms" && n <= 3 && (n < 3 || s[2] == "answers")) return forms(method, n > 1 ? s[1] : "", n == 3, body, user);
  if (s[0] == "goals" && n <= 2) return goals(method, n > 1 ? s[1] : "", body);
  if (s[0] == "dashboards" && n <= 2) return dashboards(method, n > 1 ? s[1] : "", body);
  if (s[0] == "whiteboards" && n <= 2) return whiteboards(method, n > 1 ? s[1] : "", body);
  if ((s[0] == "spaces" || s[0] == "lists") && n == 3 && s[2] == "task-types")
    return task_types(method, s[0] == "spaces" ? "space" : "list", s[1], body);
  if (s[0] == "task-types" && n == 2) return task_type(method, s[1]);
  if (s[0] == "templates" && n <= 2) return templates(method, n > 1 ? s[1] : "", query, body, user);
  if (s[0] == "reminders" && (n <= 2 || (n == 3 && s[2] == "snooze")))
    return reminders(method, n > 1 ? s[1] : "", n == 3, body, user);
  if (s[0] == "inbox" && (n == 1 || (n == 3 && s[2] == "snooze"))) return inbox(method, n > 1 ? s[1] : "", body, user);
  return error(404, "not found");
}

TeamServerReply FakeFlow::spaces(std::string_view method, const json& body) {
  if (method == "GET") {
    json list = json::array();
    for (const auto& [id, sp] : spaces_) list.push_back(sp);
    return ok(json{{"spaces", list}});
  }
  if (method != "POST") return error(405, "method not allowed");
  // Trimmed before the check, so a name of blanks counts as missing. Two Spaces may share a name,
  // since the id tells them apart.
  std::string name = trimmed(text_of(body, "name"));
  if (name.empty()) return error(400, "a Space needs a name");
  std::string id = next_id("space");
  spaces_[id] = json{{"id", id}, {"name", name}};
  return ok(spaces_[id], 201);
}

// The Space is checked before the method, so any call on an unknown Space answers 404. Folders and
// lists share nodes_, and code that needs a list has to test the kind as well as the id.
TeamServerReply FakeFlow::nodes(std::string_view method, const std::string& space, const json& body) {
  if (!spaces_.contains(space)) return error(404, "no such Space");
  if (method == "GET") {
    json list = json::array();
    for (const auto& [id, node] : nodes_)
      if (node["spaceId"] == space) list.push_back(node);
    return ok(json{{"nodes", list}});
  }
  if (method != "POST") return error(405, "method not allowed");
  std::string name = trimmed(text_of(body, "name"));
  std::string kind = text_of(body, "kind");
  if (name.empty()) return error(400, "a folder or list needs a name");
  if (kind != "folder" && kind != "list") return error(400, "kind must be folder or list");
  // A missing parentId and an explicit null both mean the top level of the Space. Otherwise it
  // must be the id of a folder in the same Space; a list, a folder of another Space or a value
  // that is not text ends in the same 400.
  json parent = body.value("parentId", json());
  if (!parent.is_null()) {
    auto p = parent.is_string() ? nodes_.find(parent.get<std::string>()) : nodes_.end();
    if (p == nodes_.end() || p->second["spaceId"] != space || p->second["kind"] != "folder")
      return error(400, "parentId must name a folder of this Space");
  }
  // The kind doubles as the id's prefix, giving ids such as folder-000004 or list-000005.
  std::string id = next_id(kind);
  nodes_[id] = json{{"id", id}, {"name", name}, {"kind", kind}, {"parentId", parent}, {"spaceId", space}};
  return ok(nodes_[id], 201);
}

// The fields a task of this list may carry: those of its Space and those of the list itself, in
// the order of their ids. apply(), forms() and fields_of() all take their view from here. An
// unknown list gives an empty array, not an error.
json FakeFlow::fields_for_list(const std::string& list) const {
  json out = json::array();
  auto node = nodes_.find(list);
  if (node == nodes_.end()) return out;
  const std::string space = node->second["spaceId"].get<std::string>();
  for (const auto& [id, f] : fields_)
    if ((f["scope"] == "space" && f["scopeId"] == space) || (f["scope"] == "list" && f["scopeId"] == list)) out.push_back(f);
  return out;
}

// Returns the reason a value does not suit the field, or "" when it does. Null is not handled
// here, because apply() treats it as clearing the field before it calls this.
std::string FakeFlow::value_error(const json& field, const json& value) {
  const std::string type = field["type"].get<std::string>();
  const std::string name = field["name"].get<std::string>();
  if (type == "formula") return name + " is a formula field: it is computed, not set";
  // Text may be empty but a person may not; a person is removed by sending null. The name is not
  // looked up among known users.
  if (type == "text" || type == "person") {
    if (!value.is_string()) return name + " takes text";
    if (type == "person" && value.get<std::string>().empty()) return name + " takes a person";
    return "";
  }
  if (type == "number" || type == "money") {
    if (!value.is_number() || !std::isfinite(value.get<double>())) return name + " takes a number";
    return "";
  }
  if (type == "date") return value.is_string() && is_day(value.get<std::string>()) ? "" : name + " takes a date (YYYY-MM-DD)";
  if (type == "checkbox") return value.is_boolean() ? "" : name + " takes true or false";
  const json& options = field["options"];
  // Options are compared exactly, case included, and against the trimmed form in which fields_of()
  // stored them.
  auto known = [&](const json& v) { return v.is_string() && std::find(options.begin(), options.end(), v) != options.end(); };
  if (type == "dropdown") return known(value) ? "" : name + " takes one of its options";
  if (type == "labels") {
    if (!value.is_array()) return name + " takes a list of its labels";
    // The set catches repeats: with options "a" and "b", ["a","b"] and [] pass, while ["a","a"] is
    // refused at the second insert.
    std::set<std::string> seen;
    for (const auto& v : value)
      if (!known(v) || !seen.insert(v.get<std::string>()).second) return name + " takes each of its labels at most once";
    return "";
  }
  return name + " has an unknown type";
}

// Checks and applies the changes to a copy and moves it into t only at the end, so a refused
// request leaves the task as it was, even if its first keys were good. Returns "" on success. Only
// the keys tested below are read; others, such as id, listId or createdBy, are ignored and can't
// be changed this way.
std::string FakeFlow::apply(json& t, const json& changes) const {
  json next = t;
  if (changes.contains("title")) {
    std::string title = changes["title"].is_string() ? trimmed(changes["title"].get<std::string>()) : "";
    if (title.empty()) return "a task needs a title";
    next["title"] = title;
  }
  if (changes.contains("status")) {
    if (!changes["status"].is_string() || !one_of(kStatuses, changes["status"].get<std::string>()))
      return "status must be todo, in_progress, review or done";
    next["status"] = changes["status"];
  }
  // Null and "" both clear the date and are stored as "", so readers find text in either case.
  if (changes.contains("dueDate")) {
    const json& due = changes["dueDate"];
    if (!due.is_null() && !(due.is_string() && (due.get<std::string>().empty() || is_day(due.get<std::string>()))))
      return "dueDate must be a date (YYYY-MM-DD)";
    next["dueDate"] = due.is_null() ? "" : due;
  }
  if (changes.contains("assignee")) {
    if (!changes["assignee"].is_string() && !changes["assignee"].is_null()) return "assignee must be a user name";
    next["assignee"] = changes["assignee"].is_null() ? "" : changes["assignee"];
  }
  if (changes.contains("fields")) {
    if (!changes["fields"].is_object()) return "fields must be a record of field ids";
    // The allowed fields are looked up from the task's own listId, not from the changes, so a
    // caller can't borrow the fields of another list.
    json known = fields_for_list(t["listId"].get<std::string>());
    for (const auto& [fid, value] : changes["fields"].items()) {
      auto f = std::find_if(known.begin(), known.end(), [&](const json& k) { return k["id"] == fid; });
      if (f == known.end()) return "the field " + fid + " is not on this task's List or Space";
      // Null removes the entry altogether and skips value_error(). Fields not named in the request
      // keep their values, so this is a merge and not a replacement.
      if (value.is_null()) {
        next["fields"].erase(fid);
        continue;
      }
      if (auto why = value_error(*f, value); !why.empty()) return why;
      next["fields"][fid] = value;
    }
  }
  // Done after the other keys and given next rather than t, so the type is judged against the task
  // as it would be after this change.
  if (changes.contains("typeId")) {
    if (auto why = task_type_error(next, changes["typeId"]); !why.empty()) return why;
    next["typeId"] = changes["typeId"];
  }
  // A task created without a type gets "task" here; one that already has a type keeps it.
  if (!next.contains("typeId")) next["typeId"] = "task";
  t = std::move(next);
  return "";
}

TeamServerReply FakeFlow::list_tasks(std::string_view method, const std::string& list, const json& body,
                                     const std::string& user) {
  auto node = nodes_.find(list);
  if (node == nodes_.end() || node->second["kind"] != "list") return error(404, "no such list");
  if (method == "GET") {
    json out = json::array();
    for (const auto& [id, t] : tasks_)
      if (t["listId"] == list) out.push_back(t);
    return ok(json{{"tasks", out}});
  }
  if (method != "POST") return error(405, "method not allowed");
  // The number is drawn before the checks, so a refused task leaves a gap in the ids. createdAt
  // takes the clock just advanced, so task-000012 carries createdAt 12.
  std::string id = next_id("task");
  json t = {{"id", id}, {"listId", list}, {"listName", node->second["name"]}, {"title", ""}, {"status", "todo"},
            {"dueDate", ""}, {"assignee", ""}, {"fields", json::object()}, {"createdBy", user}, {"createdAt", clock_}};
  json changes = body;
  // apply() looks only at the keys it is given, so a missing title would pass and store a nameless
  // task. Adding an empty one makes the title check run and refuse it.
  if (!changes.contains("title")) changes["title"] = "";
  if (auto why = apply(t, changes); !why.empty()) return error(400, why);
  tasks_[id] = t;
  return ok(t, 201);
}

TeamServerReply FakeFlow::import_tasks(const std::string& list, const json& body, const std::string& user) {
  auto node = nodes_.find(list);
  if (node == nodes_.end() || node->second["kind"] != "list") return error(404, "no such list");
  // value() returns a copy by value, and binding it to a const reference keeps that copy alive to
  // the end of the function. A missing key gives null, which fails the list check below.
  const json& rows = body.value("tasks", json());
  if (!rows.is_array() || rows.empty() || rows.size() > 5000) return error(400, "tasks must be a list of 1 to 5000");
  // The first pass only checks and collects, and nothing is stored until every row has passed. One
  // bad row therefore refuses the whole import, and the message counts rows from 1.
  std::vector<json> made;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].is_object()) return error(400, "row " + std::to_string(i + 1) + ": not a task");
    // The id stays empty until the second pass, so refused imports use up no numbers. The clock
    // does not move in this loop, so all the rows share one createdAt, taken before the import's
    // own number is drawn.
    json t = {{"id", ""}, {"listId", list}, {"listName", node->second["name"]}, {"title", ""}, {"status", "todo"},
              {"dueDate", ""}, {"assignee", ""}, {"fields", json::object()}, {"createdBy", user}, {"createdAt", clock_}};
    json changes = rows[i];
    if (!changes.contains("title")) changes["title"] = "";
    if (auto why = apply(t, changes); !why.empty()) return error(400, "row " + std::to_string(i + 1) + ": " + why);
    made.push_back(std::move(t));
  }
  std::string import_id = next_id("import");
  // The list of ids kept here is what the DELETE on imports later uses to undo the import. The
  // reference stays valid in the loop because only tasks_ and the clock change there.
  auto& ids = imports_[import_id];
  for (auto& t : made) {
    t["id"] = next_id("task");
    t["importId"] = import_id;
    ids.push_back(t["id"].get<std::string>());
    tasks_[t["id"].get<std::string>()] = t;
  }
  return ok(json{{"id", import_id}, {"count", made.size()}}, 201);
}

TeamServerReply FakeFlow::task(std::string_view method, const std::string& id, const json& body, const std::string& user) {
  auto t = tasks_.find(id);
  if (t == tasks_.end()) return error(404, "no such task");
  if (method == "GET") return ok(t->second);
  if (method == "DELETE") {
    // The record must be handed over before the erase, which destroys it and invalidates t.
    to_trash("task", t->second, user);
    tasks_.erase(t);
    return {204, ""};
  }
  if (method != "PATCH") return error(405, "method not allowed");
  // Applied straight to the stored task, which is safe to do because apply() changes nothing when
  // it returns a reason.
  if (auto why = apply(t->second, body); !why.empty()) return error(400, why);
  return ok(t->second);
}

TeamServerReply FakeFlow::fields_of(std::string_view method, const std::string& scope, const std::string& id,
                                    const json& body) {
  // A folder's id exists in nodes_ too, so the kind is tested: fields belong to a Space or a list,
  // never to a folder. The scope is one of the two words passed by answer().
  bool exists = scope == "space" ? spaces_.contains(id) : nodes_.contains(id) && nodes_.at(id)["kind"] == "list";
  if (!exists) return error(404, scope == "space" ? "no such Space" : "no such list");
  if (method == "GET") {
    // A list shows its Space's fields along with its own, while a Space shows just its own and not
    // those of its lists.
    if (scope == "list") return ok(json{{"fields", fields_for_list(id)}});
    json out = json::array();
    for (const auto& [fid, f] : fields_)
      if (f["scope"] == "space" && f["scopeId"] == id) out.push_back(f);
    return ok(json{{"fields", out}});
  }
  if (method != "POST") return error(405, "method not allowed");
  std::string name = trimmed(text_of(body, "name"));
  std::string type = text_of(body, "type");
  if (name.empty()) return error(400, "a field needs a name");
  if (!one_of(kFieldTypes, type)) return error(400, "unknown field type");
  // A name is taken once among the fields a task of this place shows.
  json visible = json::array();
  if (scope == "list") {
    visible = fields_for_list(id);
  } else {
    for (const auto& [fid, f] : fields_)
      if (f["scope"] == "space" && f["scopeId"] == id) visible.push_back(f);
  }
  // Compared without regard to case, so "Cost" is refused where "cost" is already visible. For a
  // list that includes the names its Space has taken.
  for (const auto& f : visible)
    if (lower(f["name"].get<std::string>()) == lower(name)) return error(409, "a field of that name is already here");
  json field = {{"id", next_id("field")}, {"name", name}, {"type", type}, {"scope", scope}, {"scopeId", id},
                {"options", json::array()}};
  if (type == "dropdown" || type == "labels") {
    const json& options = body.value("options", json());
    // Options are trimmed before they are compared and stored, so "Red" and " Red " count as the
    // same and are refused, while "Red" and "red" are two options.
    std::set<std::string> seen;
    if (!options.is_array() || options.empty()) return error(400, "a dropdown or labels field needs options");
    for (const auto& o : options) {
      if (!o.is_string() || trimmed(o.get<std::string>()).empty() || !seen.insert(trimmed(o.get<std::string>())).second)
        return error(400, "options must be distinct names");
      field["options"].push_back(trimmed(o.get<std::string>()));
    }
  }
  // The formula is kept as text; it is neither parsed nor computed here, and value_error() refuses
  // any attempt to set a value for the field.
  if (type == "formula") {
    std::string formula = trimmed(text_of(body, "formula"));
    if (formula.empty()) return error(400, "a formula field needs its formula");
    field["formula"] = formula;
  }
  fields_[field["id"].get<std::string>()] = field;
  return ok(field, 201);
}

TeamServerReply FakeFlow::forms(std::string_view method, const std::string& id, bool answers, const json& body,
                                const std::string& user) {
  // Without an id the call is about the collection: list the forms or create one. With an id it is
  // about that form, and answers tells a submission from a read or delete.
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& [fid, f] : forms_) list.push_back(f);
      return ok(json{{"forms", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    std::string name = trimmed(text_of(body, "name"));
    std::string list = text_of(body, "listId");
    if (name.empty()) return error(400, "a form needs a name");
    auto node = nodes_.find(list);
    if (node == nodes_.end() || node->second["kind"] != "list") return error(400, "listId must name a list");
    const json& questions = body.value("questions", json());
    if (!questions.is_array()) return error(400, "questions must be a list");
    json known = fields_for_list(list);
    std::set<std::string> targets;
    json kept = json::array();
    for (const auto& q : questions) {
      std::string target = q.is_object() ? text_of(q, "target") : "";
      std::string label = q.is_object() ? trimmed(text_of(q, "label")) : "";
      // Formula fields are left out because an answer to one could never be accepted by
      // value_error().
      bool field = std::any_of(known.begin(), known.end(),
                               [&](const json& f) { return f["id"] == target && f["type"] != "formula"; });
      if (target != "title" && target != "dueDate" && target != "assignee" && !field)
        return error(400, "a question must fill the title, the due date, the assignee or a field of the list");
      if (label.empty()) return error(400, "every question needs a label");
      // Each target may be asked once, since a second answer for it would have nowhere to go:
      // answers are keyed by target.
      if (!targets.insert(target).second) return error(400, "two questions fill the same thing");
      // The title is always required, whatever the request says, because apply() refuses a task
      // without one. Only these three keys are kept from a question.
      kept.push_back({{"target", target}, {"label", label}, {"required", target == "title" || q.value("required", false)}});
    }
    if (!targets.contains("title")) return error(400, "a form needs a question for the task's title");
    std::string fid = next_id("form");
    forms_[fid] = {{"id", fid}, {"name", name}, {"listId", list}, {"listName", node->second["name"]}, {"questions", kept},
                   {"responses", 0}};
    return ok(forms_[fid], 201);
  }
  auto f = forms_.find(id);
  if (f == forms_.end()) return error(404, "no such form");
  if (!answers) {
    if (method == "GET") return ok(f->second);
    if (method == "DELETE") {
      forms_.erase(f);
      return {204, ""};
    }
    return error(405, "method not allowed");
  }
  if (method != "POST") return error(405, "method not allowed");
  const json& given = body.value("answers", json());
  if (!given.is_object()) return error(400, "answers must be a record");
  // Starts with an empty fields record so that a form asking nothing but the title still sends
  // apply() an object there.
  json changes = {{"fields", json::object()}};
  for (const auto& q : f->second["questions"]) {
    std::string target = q["target"].get<std::string>();
    auto a = given.find(target);
    // Blank means absent, null, text of nothing but spaces, or an empty list. A false checkbox and
    // the number 0 are real answers and are passed on. A blank optional answer is left out of the
    // changes, so the new task keeps its default.
    bool blank = a == given.end() || a->is_null() || (a->is_string() && trimmed(a->get<std::string>()).empty()) ||
                 (a->is_array() && a->empty());
    if (blank) {
      if (q["required"].get<bool>()) return error(400, q["label"].get<std::string>() + " is required");
      continue;
    }
    if (target == "title" || target == "dueDate" || target == "assignee") changes[target] = *a;
    else changes["fields"][target] = *a;
  }
  // Answers to questions the form doesn't have are refused, even null ones, so a form can't be
  // used to set a field it does not show.
  for (const auto& [target, value] : given.items())
    if (std::none_of(f->second["questions"].begin(), f->second["questions"].end(),
                     [&](const json& q) { return q["target"] == target; }))
      return error(400, "the form asks nothing for " + target);
  changes["status"] = "todo";
  // Goes through the ordinary creation path, so answers obey the same rules as a task made by
  // hand. A value of the wrong type comes back as that call's 400, and only a task really made
  // adds to the response count.
  auto made = list_tasks("POST", f->second["listId"].get<std::string>(), changes, user);
  if (made.status == 201) f->second["responses"] = f->second["responses"].get<int>() + 1;
  return made;
}

TeamServerReply FakeFlow::goals(std::string_view method, const std::string& id, const json& body) {
  // Task-count goals carry the counts of their list as they stand.
  auto with_counts = [&](json g) {
    if (g["kind"] == "tasks") {
      int total = 0, done = 0;
      for (const auto& [tid, t] : tasks_)
        if (t["listId"] == g["listId"]) {
          ++total;
          done += t["status"] == "done" ? 1 : 0;
        }
      g["tasksTotal"] = total;
      g["tasksDone"] = done;
    }
    return g;
  };
  // Writes each accepted key into g as it goes, so a failure can leave g half changed; callers
  // pass a record they have not stored yet. It covers the done flag and the name as well as the
  // figures. The kind and the list are not read, so they are fixed once the goal is made.
  auto numbers = [&](json& g, const json& changes) -> std::string {
    for (const char* key : {"target", "current", "start"}) {
      if (!changes.contains(key)) continue;
      if (!changes[key].is_number() || !std::isfinite(changes[key].get<double>())) return std::string(key) + " must be a number";
      g[key] = changes[key];
    }
    if (changes.contains("done")) {
      if (!changes["done"].is_boolean()) return "done must be true or false";
      g["done"] = changes["done"];
    }
    if (changes.contains("name")) {
      std::string name = changes["name"].is_string() ? trimmed(changes["name"].get<std::string>()) : "";
      if (name.empty()) return "a goal needs a name";
      g["name"] = name;
    }
    // Checked on the merged goal, not on the request, so changing one end alone is caught too:
    // with start 0 and target 10, sending only target 0 is refused. A new number goal starts with
    // both at 0 and so has to send at least one of them.
    if (g["kind"] == "number" && g["target"].get<double>() == g["start"].get<double>())
      return "a numeric goal's target must differ from its start";
    return "";
  };
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& [gid, g] : goals_) list.push_back(with_counts(g));
      return ok(json{{"goals", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    std::string kind = text_of(body, "kind");
    if (!one_of(kGoalKinds, kind)) return error(400, "kind must be number, boolean or tasks");
    json g = {{"id", next_id("goal")}, {"name", ""}, {"kind", kind}, {"start", 0}, {"target", 0}, {"current", 0},
              {"done", false}, {"listId", ""}};
    if (kind == "tasks") {
      std::string list = text_of(body, "listId");
      auto node = nodes_.find(list);
      if (node == nodes_.end() || node->second["kind"] != "list") return error(400, "listId must name a list");
      g["listId"] = list;
      g["listName"] = node->second["name"];
    }
    json changes = body;
    // numbers() skips keys that are absent, so the empty name is added to make a goal without one
    // fail.
    if (!changes.contains("name")) changes["name"] = "";
    if (auto why = numbers(g, changes); !why.empty()) return error(400, why);
    goals_[g["id"].get<std::string>()] = g;
    return ok(with_counts(g), 201);
  }
  auto g = goals_.find(id);
  if (g == goals_.end()) return error(404, "no such goal");
  if (method == "DELETE") {
    goals_.erase(g);
    return {204, ""};
  }
  if (method != "PATCH") return error(405, "method not allowed");
  // Worked on as a copy because numbers() may stop halfway; the stored goal is replaced only once
  // every check has passed.
  json next = g->second;
  if (auto why = numbers(next, body); !why.empty()) return error(400, why);
  g->second = next;
  return ok(with_counts(next));
}

// Rebuilds each card from the keys its kind uses, so extra keys in the request are dropped.
// Returns "" on success; on failure out may already hold the earlier cards, so it is to be used
// only when the result is empty.
std::string FakeFlow::read_cards(const json& cards, json& out) const {
  if (!cards.is_array()) return "cards must be a list";
  out = json::array();
  for (const auto& c : cards) {
    std::string kind = c.is_object() ? text_of(c, "kind") : "";
    if (kind != "status" && kind != "assignee" && kind != "goal" && kind != "due")
      return "a card shows status, assignee, goal or due";
    json card = {{"kind", kind}};
    if (kind == "goal") {
      std::string goal = text_of(c, "goalId");
      // The goal must exist when the card is saved.
      if (!goals_.contains(goal)) return "a goal card needs a goal";
      card["goalId"] = goal;
    } else {
      std::string list = text_of(c, "listId");
      // An empty or missing listId is allowed and stored as "". Any other value must be the id of
      // a list, and a folder's id is refused.
      if (!list.empty() && !(nodes_.contains(list) && nodes_.at(list)["kind"] == "list")) return "listId must name a list";
      card["listId"] = list;
    }
    if (kind == "due") {
      const json& days = c.value("days", json());
      // The type is tested before the range is read. 1 and 365 pass, while 0, 366, "7" and 7.0 are
      // refused, the last because it parses as a floating-point number.
      if (!days.is_number_integer() || days.get<int>() < 1 || days.get<int>() > 365) return "days must be a whole number from 1 to 365";
      card["days"] = days;
    }
    out.push_back(card);
  }
  return "";
}

TeamServerReply FakeFlow::dashboards(std::string_view method, const std::string& id, const json& body) {
  // Shared by POST and PATCH: only the keys present are changed, and cards, if sent, replace the
  // whole list. The name is written before the cards are checked, so d must not be the stored
  // record.
  auto named = [&](json& d) -> std::string {
    if (body.contains("name")) {
      std::string name = body["name"].is_string() ? trimmed(body["name"].get<std::string>()) : "";
      if (name.empty()) return "a dashboard needs a name";
      d["name"] = name;
    }
    if (body.contains("cards")) {
      json cards;
      if (auto why = read_cards(body["cards"], cards); !why.empty()) return why;
      d["cards"] = cards;
    }
    return "";
  };
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& [did, d] : dashboards_) list.push_back(d);
      return ok(json{{"dashboards", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    json d = {{"id", next_id("dashboard")}, {"name", ""}, {"cards", json::array()}};
    // The helper accepts a body without a name, as PATCH needs, so a new dashboard has to be
    // checked for one here.
    if (!body.contains("name")) return error(400, "a dashboard needs a name");
    if (auto why = named(d); !why.empty()) return error(400, why);
    dashboards_[d["id"].get<std::string>()] = d;
    return ok(d, 201);
  }
  auto d = dashboards_.find(id);
  if (d == dashboards_.end()) return error(404, "no such dashboard");
  if (method == "GET") return ok(d->second);
  if (method == "DELETE") {
    dashboards_.erase(d);
    return {204, ""};
  }
  if (method != "PATCH") return error(405, "method not allowed");
  json next = d->second;
  if (auto why = named(next); !why.empty()) return error(400, why);
  d->second = next;
  return ok(next);
}

TeamServerReply FakeFlow::whiteboards(std::string_view method, const std::string& id, const json& body) {
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      // The listing gives the number of items in place of the items themselves; a board's full
      // content comes from a GET with its id.
      for (const auto& [bid, b] : whiteboards_)
        list.push_back({{"id", bid}, {"name", b["name"]}, {"revision", b["revision"]}, {"itemCount", b["items"].size()}});
      return ok(json{{"whiteboards", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    std::string name = trimmed(text_of(body, "name"));
    if (name.empty()) return error(400, "a whiteboard needs a name");
    std::string bid = next_id("board");
    // The revision starts at 1, and each accepted PUT adds one.
    whiteboards_[bid] = {{"id", bid}, {"name", name}, {"revision", 1}, {"items", json::array()}};
    return ok(whiteboards_[bid], 201);
  }
  auto b = whiteboards_.find(id);
  if (b == whiteboards_.end()) return error(404, "no such whiteboard");
  if (method == "GET") return ok(b->second);
  if (method == "DELETE") {
    whiteboards_.erase(b);
    return {204, ""};
  }
  if (method != "PUT") return error(405, "method not allowed");
  const json& items = body.value("items", json());
  if (!items.is_array() || items.size() > 2000) return error(400, "items must be a list of at most 2000");
  std::set<std::string> ids;
  // Ids must be unique within the board. Items are otherwise stored just as sent, with whatever
  // further keys they carry. This runs before the revision test, so a malformed list answers 400
  // even when it is also out of date.
  for (const auto& i : items)
    if (!i.is_object() || text_of(i, "id").empty() || text_of(i, "kind").empty() || !ids.insert(text_of(i, "id")).second)
      return error(400, "every item needs its own id and a kind");
  // The writer must send the revision it last read. If two clients read revision 3, the first PUT
  // stores 4 and the second gets 409 with the current board, from which it can redo its change. A
  // missing revision reads as null, never equals the number and is refused too.
  if (body.value("revision", json()) != b->second["revision"])
    return {409, json{{"error", "someone else changed this board"}, {"current", b->second}}.dump()};
  // The items are replaced as a whole, so an item left out of the request is gone from the board.
  // The name is not touched by PUT.
  b->second["items"] = items;
  b->second["revision"] = b->second["revision"].get<int>() + 1;
  return ok(b->second);
}

}  // namespace novra::testing
