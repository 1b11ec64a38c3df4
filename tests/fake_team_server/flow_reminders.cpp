// Reminders of the fake work manager: a text and a time (milliseconds since
// the epoch), on a task or on its own, for the one who sets it or for
// another member. A reminder whose time has come and that is not done is
// due: the inbox of the one it is for shows it until it is done, snoozed or
// deleted. Only its maker and the one it is for may change it.
#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

// The integer test comes first because get would throw on a text or a null. Zero, negatives and
// fractions such as 1.5 are refused, and so is a missing member, which the callers read as null.
bool is_time(const json& v) { return v.is_number_integer() && v.get<std::int64_t>() > 0; }

}  // namespace

void FakeFlow::add_member(const std::string& user) { members_.insert(user); }

// The moment itself counts: a reminder at 1000 is due once the clock reads 1000.
bool FakeFlow::due(const json& reminder) const {
  return !reminder["done"].get<bool>() && reminder["at"].get<std::int64_t>() <= now_ms();
}

TeamServerReply FakeFlow::reminders(std::string_view method, const std::string& id, bool snooze, const json& body,
                                    const std::string& user) {
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& [rid, r] : reminders_)
        if (r["for"] == user || r["createdBy"] == user) list.push_back(r);
      return ok(json{{"reminders", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    std::string text = trimmed(text_of(body, "text"));
    if (text.empty()) return error(400, "a reminder needs its text");
    if (text.size() > 500) return error(400, "a reminder's text is at most 500 characters");
    if (!is_time(body.value("at", json()))) return error(400, "at must be a time in milliseconds");
    // A missing or null taskId makes a reminder on its own. Any other value that is not the id of
    // a task, a number for instance, ends in the 400 below.
    json task = body.value("taskId", json());
    std::string task_title;
    if (!task.is_null()) {
      auto t = task.is_string() ? tasks_.find(task.get<std::string>()) : tasks_.end();
      if (t == tasks_.end()) return error(400, "taskId must name a task");
      // The title is copied into the reminder, and the inbox line uses that copy, not the task's
      // current title.
      task_title = t->second["title"].get<std::string>();
    }
    // Without "for", or with null, the reminder is for its maker, who need not be in members_;
    // another name must be there.
    std::string target = body.contains("for") && !body["for"].is_null() ? trimmed(text_of(body, "for")) : user;
    if (target != user && !members_.contains(target)) return error(400, "for must name a member of the team");
    std::string rid = next_id("reminder");
    reminders_[rid] = {{"id", rid},        {"text", text},          {"at", body["at"]}, {"taskId", task},
                       {"taskTitle", task_title}, {"for", target}, {"createdBy", user}, {"done", false}};
    return ok(reminders_[rid], 201);
  }
  auto r = reminders_.find(id);
  if (r == reminders_.end()) return error(404, "no such reminder");
  if (r->second["for"] != user && r->second["createdBy"] != user) return error(403, "not your reminder");
  if (snooze) {
    if (method != "POST") return error(405, "method not allowed");
    const json until = body.value("until", json());
    // The new time is measured against the reminder's own time, not the clock: one set at 1000
    // takes 1001 but refuses 1000.
    if (!is_time(until) || until.get<std::int64_t>() <= r->second["at"].get<std::int64_t>())
      return error(400, "until must be a time later than the reminder's");
    r->second["at"] = until;
    // Clearing done lets a reminder that was already ticked off come due again at its new time.
    r->second["done"] = false;
    return ok(r->second);
  }
  if (method == "GET") return ok(r->second);
  if (method == "DELETE") {
    reminders_.erase(r);
    return {204, ""};
  }
  if (method != "PATCH") return error(405, "method not allowed");
  // Changes gather in a copy that is stored after the last check, so a PATCH with done true and an
  // empty text is refused whole and done stays as it was. Members other than done, text and at are
  // ignored.
  json next = r->second;
  if (body.contains("done")) {
    if (!body["done"].is_boolean()) return error(400, "done must be true or false");
    next["done"] = body["done"];
  }
  if (body.contains("text")) {
    std::string text = body["text"].is_string() ? trimmed(body["text"].get<std::string>()) : "";
    if (text.empty() || text.size() > 500) return error(400, "a reminder needs its text, at most 500 characters");
    next["text"] = text;
  }
  if (body.contains("at")) {
    if (!is_time(body["at"])) return error(400, "at must be a time in milliseconds");
    next["at"] = body["at"];
  }
  r->second = next;
  return ok(next);
}

TeamServerReply FakeFlow::inbox(std::string_view method, const std::string& id, const json& body, const std::string& user) {
  if (id.empty()) {
    if (method != "GET") return error(405, "method not allowed");
    json items = json::array();
    for (const auto& [rid, r] : reminders_) {
      if (r["for"] != user || !due(r)) continue;
      std::string about = r["taskTitle"].get<std::string>();
      // Builds the second line of the item from the parts that exist: a reminder on task "Plan"
      // made by m1 for someone else reads "Reminder · Plan · from m1", while one's own without a
      // task reads just "Reminder".
      std::string from = r["createdBy"] == user ? "" : "from " + r["createdBy"].get<std::string>();
      std::string line = "Reminder";
      if (!about.empty()) line += " · " + about;
      if (!from.empty()) line += " · " + from;
      items.push_back({{"id", rid}, {"kind", "reminder"}, {"title", r["text"]}, {"body", line},
                       {"at", r["at"]}});
    }
    return ok(json{{"items", items}});
  }
  // The inbox's items are its due reminders, under their own ids.
  if (!reminders_.contains(id)) return error(404, "no such inbox item");
  // Passing true for snooze makes an inbox item answer a POST with "until" and nothing else;
  // reminders also does the check that the user is its maker or the one it is for.
  return reminders(method, id, true, body, user);
}

}  // namespace novra::testing
