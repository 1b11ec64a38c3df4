// Time entries of the fake work manager, each member's own: time spent on a
// task, from its start (milliseconds since the epoch) for its minutes, with
// a note. An entry is added by hand or by a timer: a running entry has no
// minutes until it is stopped, and a member has at most one running, so
// starting another stops it. Totals are asked for by the days the client
// names (their bounds in its own time zone): each entry counts in each day
// for the part of it that falls within it, so one across midnight counts in
// both days.
#include <algorithm>
#include <charconv>
#include <map>

#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

constexpr std::int64_t kMinute = 60'000;
constexpr int kMinutesMax = 24 * 60;
constexpr std::size_t kNoteMax = 500;
constexpr std::size_t kDaysMax = 62;

bool is_time(const json& v) { return v.is_number_integer() && v.get<std::int64_t>() > 0; }

// The value of `name=` in `query`, as a number of milliseconds, or -1.
std::int64_t query_time(std::string_view query, std::string_view name) {
  for (std::size_t at = 0; at < query.size();) {
    std::size_t amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(at, amp - at);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      std::int64_t v = -1;
      auto digits = pair.substr(name.size() + 1);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      return ec == std::errc() && p == digits.data() + digits.size() ? v : -1;
    }
    at = amp + 1;
  }
  return -1;
}

// Where the entry ends: its start and minutes, or now while it runs.
std::int64_t end_of(const json& e, std::int64_t now) {
  return e["running"].get<bool>() ? std::max(now, e["start"].get<std::int64_t>())
                                  : e["start"].get<std::int64_t>() + e["minutes"].get<std::int64_t>() * kMinute;
}

// The reason `body`'s start, minutes and note cannot be an entry's, or "";
// those it has are set on `entry`.
std::string apply_entry(const json& body, json& entry, bool whole) {
  if (whole || body.contains("start")) {
    if (!is_time(body.value("start", json()))) return "start must be a time in milliseconds";
    entry["start"] = body["start"];
  }
  if (whole || body.contains("minutes")) {
    const json& m = body.value("minutes", json());
    if (!m.is_number_integer() || m.get<std::int64_t>() < 1 || m.get<std::int64_t>() > kMinutesMax)
      return "minutes must be a whole number from 1 to 1440";
    entry["minutes"] = m;
  }
  if (body.contains("note")) {
    if (!body["note"].is_string()) return "note must be text";
    std::string note = trimmed(body["note"].get<std::string>());
    if (note.size() > kNoteMax) return "a note is at most 500 characters";
    entry["note"] = note;
  }
  return "";
}

}  // namespace

TeamServerReply FakeFlow::time_entries(std::string_view method, const std::string& id, std::string_view query,
                                       const json& body, const std::string& user) {
  const std::int64_t now = now_ms();
  if (id.empty()) {
    if (method == "GET") {
      std::int64_t from = query_time(query, "from"), to = query_time(query, "to");
      std::vector<json> mine;
      for (const auto& [eid, e] : time_entries_) {
        if (e["member"] != user) continue;
        if (from >= 0 && end_of(e, now) <= from) continue;
        if (to >= 0 && e["start"].get<std::int64_t>() >= to) continue;
        mine.push_back(e);
      }
      std::stable_sort(mine.begin(), mine.end(), [](const json& a, const json& b) { return a["start"] < b["start"]; });
      return ok(json{{"entries", mine}});
    }
    if (method != "POST") return error(405, "method not allowed");
    auto task = tasks_.find(text_of(body, "taskId"));
    if (task == tasks_.end()) return error(400, "taskId must name a task");
    json entry = {{"taskId", task->first}, {"taskTitle", task->second["title"]}, {"member", user}, {"note", ""}};
    const bool running = body.value("running", false) == true;
    if (running) {
      for (auto& [eid, e] : time_entries_)
        if (e["member"] == user && e["running"].get<bool>()) {
          e["minutes"] = std::clamp<std::int64_t>((now - e["start"].get<std::int64_t>() + kMinute / 2) / kMinute, 1, kMinutesMax);
          e["running"] = false;
        }
      entry["start"] = now;
      entry["minutes"] = 0;
      if (auto why = apply_entry(json{{"note", body.value("note", json(""))}}, entry, false); !why.empty()) return error(400, why);
    } else if (auto why = apply_entry(body, entry, true); !why.empty()) {
      return error(400, why);
    }
    entry["running"] = running;
    std::string eid = next_id("time");
    entry["id"] = eid;
    time_entries_[eid] = entry;
    return ok(entry, 201);
  }
  auto e = time_entries_.find(id);
  // Another member's entries are not there for this one.
  if (e == time_entries_.end() || e->second["member"] != user) return error(404, "no such time entry");
  if (method == "GET") return ok(e->second);
  if (method == "DELETE") {
    time_entries_.erase(e);
    return {204, ""};
  }
  if (method != "PATCH") return error(405, "method not allowed");
  json next = e->second;
  if (body.value("stop", false) == true) {
    if (!next["running"].get<bool>()) return error(409, "this timer is not running");
    next["minutes"] = std::clamp<std::int64_t>((now - next["start"].get<std::int64_t>() + kMinute / 2) / kMinute, 1, kMinutesMax);
    next["running"] = false;
  } else {
    if (next["running"].get<bool>() && body.contains("minutes")) return error(409, "stop the timer before setting its minutes");
    if (auto why = apply_entry(body, next, false); !why.empty()) return error(400, why);
  }
  e->second = next;
  return ok(next);
}

TeamServerReply FakeFlow::time_totals(const json& body, const std::string& user) const {
  const json& days = body.value("days", json());
  if (!days.is_array() || days.empty() || days.size() > kDaysMax) return error(400, "days must be a list of 1 to 62 days");
  for (const auto& d : days)
    if (!d.is_object() || text_of(d, "day").empty() || !is_time(d.value("from", json())) || !is_time(d.value("to", json())) ||
        d["to"].get<std::int64_t>() <= d["from"].get<std::int64_t>())
      return error(400, "every day needs its name and a from before its to");
  const std::int64_t now = now_ms();
  json rows = json::array();
  json by_day = json::object();
  std::map<std::string, std::int64_t> by_task;
  std::int64_t total = 0;
  for (const auto& d : days) {
    const std::int64_t from = d["from"], to = d["to"];
    std::map<std::string, std::pair<std::string, std::int64_t>> in_day;  // ms by task
    for (const auto& [eid, e] : time_entries_) {
      if (e["member"] != user) continue;
      std::int64_t part = std::min(to, end_of(e, now)) - std::max(from, e["start"].get<std::int64_t>());
      if (part <= 0) continue;
      auto& [title, ms] = in_day[e["taskId"].get<std::string>()];
      title = e["taskTitle"].get<std::string>();
      ms += part;
    }
    std::int64_t day_total = 0;
    for (const auto& [task, row] : in_day) {
      std::int64_t minutes = row.second / kMinute;
      rows.push_back({{"day", d["day"]}, {"taskId", task}, {"taskTitle", row.first}, {"minutes", minutes}});
      by_task[task] += minutes;
      day_total += minutes;
    }
    by_day[d["day"].get<std::string>()] = day_total;
    total += day_total;
  }
  json tasks = json::object();
  for (const auto& [task, minutes] : by_task) tasks[task] = minutes;
  return ok(json{{"rows", rows}, {"byDay", by_day}, {"byTask", tasks}, {"total", total}});
}

}  // namespace novra::testing
