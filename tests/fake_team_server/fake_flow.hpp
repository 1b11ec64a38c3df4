#pragma once
// The team server's work manager under /v1/flow/, as the flow chip reaches
// it: Spaces with their folders and lists (nodes), tasks, custom fields
// defined on a List or a Space, forms on a List whose answers create tasks,
// and goals. Every record lives in memory; values are checked against their
// field's type as a real server would, so a page that sends a bad value
// hears 400 with the reason.
//
//   GET  spaces                      {spaces: [{id, name}]}
//   POST spaces {name}
//   GET  spaces/<id>/nodes           {nodes: [{id, name, kind, parentId}]}
//   POST spaces/<id>/nodes {name, kind ("folder" or "list"), parentId}
//   GET  lists/<id>/tasks            {tasks: [...]}
//   POST lists/<id>/tasks {title, status, dueDate, assignee, fields, typeId}
//   GET  tasks?assignee=me           the signed-in user's tasks
//   PATCH tasks/<id> {title, status, dueDate, assignee, fields, typeId}: the given
//        members replace the task's; a field value of null clears it
//   DELETE tasks/<id>
//   GET  lists/<id>/fields           {fields: [...]}: the List's and its Space's
//   POST lists/<id>/fields, POST spaces/<id>/fields
//        {name, type, options, formula}
//   DELETE fields/<id>               the values it held go with it
//   GET  forms, POST forms {name, listId, questions: [{target, label, required}]}
//   GET  forms/<id>, DELETE forms/<id>
//   POST forms/<id>/answers {answers: {target: value}}: creates the task
//   GET  goals, POST goals {name, kind, target, current, listId}
//   PATCH goals/<id> {name, target, current, done}, DELETE goals/<id>
//   GET  dashboards, POST dashboards {name, cards}, PATCH dashboards/<id>
//        {name, cards}, DELETE dashboards/<id>; a card is {kind: "status",
//        "assignee", "goal" (with goalId) or "due" (with days, 1 to 365),
//        listId: a list or "" for all}
//   POST lists/<id>/imports {tasks: [...]}: every task checked first, then
//        all made at once; answers {id, count}. DELETE imports/<id> takes
//        back the tasks that import made.
//   GET  whiteboards                 {whiteboards: [{id, name, revision, itemCount}]}
//   POST whiteboards {name}, GET whiteboards/<id> {id, name, revision, items}
//   PUT  whiteboards/<id> {items, revision}: 409 with the board as `current`
//        when the revision is not the board's; DELETE whiteboards/<id>
//   GET  lists/<id>/task-types       {taskTypes: [...]}: "Task", the Space's and the List's
//   GET  spaces/<id>/task-types      "Task" and the Space's own
//   POST lists/<id>/task-types, POST spaces/<id>/task-types {name, icon, colour}
//   DELETE task-types/<id>           its tasks become plain tasks; a task's
//        `typeId` (default "task") names a type its list offers
//   GET  templates[?kind=]           {templates: [{id, name, kind, anchor, summary}]}
//   POST templates {name, kind ("task", "list" or "space"), anchor (the day
//        saved), summary, content}; GET templates/<id> with its content;
//        DELETE templates/<id>
//   GET  reminders                   {reminders: [...]}: those for or set by the user
//   POST reminders {text, at (ms), taskId or null, for (a member; default the user)}
//   PATCH reminders/<id> {done, text, at}, DELETE reminders/<id>
//   POST reminders/<id>/snooze {until}: later than its time; not done again
//   GET  inbox                       {items: [...]}: the user's due reminders;
//        POST inbox/<id>/snooze {until} snoozes the reminder behind an item
//   GET  docs                        {docs: [{id, title, revision, updatedAt}]}
//   POST docs {title, content}, GET docs/<id> {id, title, content, revision, ...}
//   PUT  docs/<id> {title, content, revision}: 409 with the doc as `current`
//        when the revision is not the doc's
//   DELETE docs/<id>, DELETE tasks/<id>: the item goes to the trash
//   GET  trash                       {items: [{id, kind, itemId, title, where,
//        deletedAt (ms), deletedBy}]}, latest first
//   POST trash/<id>/restore          puts the item back where it was (409 when
//        a task's list is gone); DELETE trash/<id> removes it for good
//   GET  favourites                  {favourites: [{kind, id, title, ...}]}: the user's
//   POST favourites {kind ("task", "list" or "doc"), id}, DELETE favourites/<kind>/<id>
//   GET  recents                     {recents: [...]}: what the user opened, latest
//        first, each once, at most 20; POST recents {kind, id} records an opening
//   GET  time-entries[?from=&to=]    {entries: [...]}: the user's, by start (ms)
//   POST time-entries {taskId, start, minutes, note} or {taskId, running: true}
//        (stops the user's running timer first); PATCH time-entries/<id>
//        {start, minutes, note} or {stop: true}; DELETE time-entries/<id>
//   POST time-entries/totals {days: [{day, from, to}]}: the user's minutes
//        per day and task, each entry clipped to each day
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::testing {

class FakeFlow {
 public:
  // `path` is what follows "/v1/flow/", decoded segment by segment by the
  // caller's rules; `user` is the signed-in account.
  TeamServerReply answer(std::string_view method, std::string_view path, std::string_view query, std::string_view body,
                         const std::string& user);
  // A user reminders may be set for.
  void add_member(const std::string& user);

 private:
  using json = nlohmann::json;

  TeamServerReply spaces(std::string_view method, const json& body);
  TeamServerReply nodes(std::string_view method, const std::string& space, const json& body);
  TeamServerReply list_tasks(std::string_view method, const std::string& list, const json& body, const std::string& user);
  TeamServerReply task(std::string_view method, const std::string& id, const json& body, const std::string& user);
  TeamServerReply fields_of(std::string_view method, const std::string& scope, const std::string& id, const json& body);
  TeamServerReply forms(std::string_view method, const std::string& id, bool answers, const json& body,
                        const std::string& user);
  TeamServerReply goals(std::string_view method, const std::string& id, const json& body);
  TeamServerReply dashboards(std::string_view method, const std::string& id, const json& body);
  TeamServerReply import_tasks(const std::string& list, const json& body, const std::string& user);
  TeamServerReply whiteboards(std::string_view method, const std::string& id, const json& body);
  // Task types (flow_task_types.cpp).
  TeamServerReply task_types(std::string_view method, const std::string& scope, const std::string& id, const json& body);
  TeamServerReply task_type(std::string_view method, const std::string& id);
  json task_types_for_list(const std::string& list) const;
  // The reason `type_id` is no type of `task`'s list, or "".
  std::string task_type_error(const json& task, const json& type_id) const;
  // Templates (flow_templates.cpp), reminders and the inbox (flow_reminders.cpp).
  TeamServerReply templates(std::string_view method, const std::string& id, std::string_view query, const json& body,
                            const std::string& user);
  TeamServerReply reminders(std::string_view method, const std::string& id, bool snooze, const json& body,
                            const std::string& user);
  TeamServerReply inbox(std::string_view method, const std::string& id, const json& body, const std::string& user);
  bool due(const json& reminder) const;
  // Docs and the trash (flow_docs.cpp), favourites and recents (flow_marks.cpp),
  // time entries (flow_timesheets.cpp).
  TeamServerReply docs(std::string_view method, const std::string& id, const json& body, const std::string& user);
  TeamServerReply trash(std::string_view method, const std::string& id, bool restore);
  void to_trash(const std::string& kind, const json& record, const std::string& user);
  TeamServerReply favourites(std::string_view method, const std::string& kind, const std::string& id, const json& body,
                             const std::string& user);
  TeamServerReply recents(std::string_view method, const json& body, const std::string& user);
  // The favourite or recent `mark` as listed, or null when its item is gone.
  json marked(const json& mark) const;
  TeamServerReply time_entries(std::string_view method, const std::string& id, std::string_view query, const json& body,
                               const std::string& user);
  TeamServerReply time_totals(const json& body, const std::string& user) const;
  // The cards as stored, or the reason they cannot be.
  std::string read_cards(const json& cards, json& out) const;

  // The fields a task of `list` may carry: the List's own and its Space's.
  json fields_for_list(const std::string& list) const;
  // The reason `value` does not fit `field`, or "" when it does.
  static std::string value_error(const json& field, const json& value);
  // Applies title, status, dueDate, assignee and fields of `changes` to
  // `task`; the reason it refused, or "".
  std::string apply(json& task, const json& changes) const;
  std::string next_id(std::string_view prefix);

  std::int64_t clock_ = 0;
  std::map<std::string, json> spaces_;  // by id
  std::map<std::string, json> nodes_;   // by id, each with spaceId
  std::map<std::string, json> tasks_;   // by id, each with listId
  std::map<std::string, json> fields_;  // by id, each with scope and scopeId
  std::map<std::string, json> forms_;
  std::map<std::string, json> goals_;
  std::map<std::string, json> dashboards_;
  std::map<std::string, json> whiteboards_;
  std::map<std::string, std::vector<std::string>> imports_;  // task ids by import
  std::map<std::string, json> task_types_;  // by id, each with scope and scopeId
  std::map<std::string, json> templates_;
  std::map<std::string, json> reminders_;
  std::set<std::string> members_;
  std::map<std::string, json> docs_;
  std::map<std::string, json> trash_;                     // by id, each holding the item's record
  std::map<std::string, std::vector<json>> favourites_;   // {kind, id} by member, in the order starred
  std::map<std::string, std::vector<json>> recents_;      // {kind, id, at} by member, latest first
  std::map<std::string, json> time_entries_;              // by id, each with its member
};

}  // namespace novra::testing
