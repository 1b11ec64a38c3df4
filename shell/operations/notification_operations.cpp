// The notification family. The desktop has no per-program permission for
// notifications: what the shell can show, it may. Notifications carry the
// page's own number (`id`), may belong to a channel the page created, and
// may wait for a date (`schedule.at`) while pending.
#include <limits>

#include "novra-core/timefmt.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// Shared by the permission commands, so the state asked for, requested and checked reads the same.
std::string state(const OperationCall& c) { return c.shell.notifications_allowed() ? "granted" : "denied"; }

Notification::Urgency urgency_of(int importance) {
  // 0 to 2 are low, 3 and 4 normal, 5 critical. A channel made without an importance has 3 and so
  // shows as normal.
  if (importance <= 2) return Notification::Urgency::low;
  if (importance >= 5) return Notification::Urgency::critical;
  return Notification::Urgency::normal;
}

// The optional text member `name` of `o` into `out`; false, with the call
// failed, when it is there and not text.
bool optional_text(OperationCall& c, const nlohmann::json& o, const char* name, std::string& out) {
  auto it = o.find(name);
  // Null counts as absent, and `out` keeps what it held, so callers set their defaults beforehand.
  if (it == o.end() || it->is_null()) return true;
  // The comma lets one statement fail the call and return false; the same form is used with
  // nullopt further down.
  if (!it->is_string()) return c.fail("`" + std::string(name) + "` must be text"), false;
  out = it->get<std::string>();
  return true;
}

std::optional<std::int32_t> notification_id(const nlohmann::json& value) {
  // Numbers with a fraction part are refused even when whole, so 5 is taken and 5.0 is not.
  if (!value.is_number_integer()) return std::nullopt;
  const auto id = value.get<std::int64_t>();
  // The range is checked at 64 bits before the cast: 2147483647 passes, while 2147483648 would
  // change its value when narrowed and is refused.
  if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(id);
}

// {"at": {"date": <RFC 3339 text or Unix milliseconds>}}: the one kind of
// schedule this desktop keeps, a single date.
std::optional<std::chrono::system_clock::time_point> schedule_of(OperationCall& c, const nlohmann::json& schedule,
                                                                 bool& failed) {
  // Starts out true so that each early return counts as a failure; it is cleared once a time has
  // been found.
  failed = true;
  // A schedule of another form, with no `at`, is turned away here as unsupported instead of being
  // ignored and shown at once.
  if (!schedule.is_object() || !schedule.contains("at")) {
    c.fail("`schedule` must be {\"at\": {\"date\": ...}}: repeating schedules are " +
           std::string(Shell::kUnsupportedHere));
    return std::nullopt;
  }
  const nlohmann::json& at = schedule["at"];
  if (!at.is_object() || !at.contains("date")) return c.fail("`schedule.at.date` is missing"), std::nullopt;
  // Just a literal true is refused; `repeating` as false or null still names a single date.
  if (at.contains("repeating") && at["repeating"] == true)
    return c.fail("repeating schedules are " + std::string(Shell::kUnsupportedHere)), std::nullopt;
  const nlohmann::json& date = at["date"];
  std::int64_t ms = 0;
  if (date.is_number_integer()) {
    ms = date.get<std::int64_t>();
  } else if (date.is_string()) {
    // Text is parsed and turned into milliseconds, so both forms of date meet in one value below.
    auto parsed = core::utc_timestamp_parse(date.get<std::string>());
    if (!parsed) return c.fail("`schedule.at.date` is not a date: " + parsed.error().text), std::nullopt;
    ms = core::datetime_to_unix_ms(*parsed);
  } else {
    return c.fail("`schedule.at.date` must be a date as text or Unix milliseconds"), std::nullopt;
  }
  failed = false;
  // Milliseconds count from the Unix epoch: 90000 is 90 seconds after it. A time in the past is
  // accepted here, and notify then shows the notification at once.
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// One notification from the page's options, checked against the channels
// and action types the page registered.
std::optional<PageNotification> read_notification(OperationCall& c, const nlohmann::json& o) {
  // Fills two things side by side: `shown`, which goes to the notifier, and `fields`, which pages
  // get back in lists and action events. A new option usually has to be put in both. Nothing is
  // stored in the centre here, so a failed read leaves it unchanged.
  if (!o.is_object()) return c.fail("a notification must be an object"), std::nullopt;
  PageNotification n;
  Notification& s = n.shown;
  if (!optional_text(c, o, "title", s.title) || !optional_text(c, o, "body", s.body) ||
      !optional_text(c, o, "icon", s.icon) || !optional_text(c, o, "sound", s.sound))
    return std::nullopt;
  // Tested after the text options are read, so a missing, null or empty title ends in the same
  // message.
  if (s.title.empty()) return c.fail("a notification needs a `title`"), std::nullopt;
  if (auto it = o.find("id"); it != o.end() && !it->is_null()) {
    auto id = notification_id(*it);
    if (!id) return c.fail("`id` must be a whole number that fits 32 bits"), std::nullopt;
    s.id = *id;
  } else {
    s.id = c.notifications.fresh_id();
  }
  if (auto it = o.find("silent"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean()) return c.fail("`silent` must be true or false"), std::nullopt;
    s.silent = it->get<bool>();
  }
  // The id is listed back even when the page gave none. The show commands answer null, so the
  // lists are where a page can learn the number it got.
  n.fields = {{"id", s.id}, {"title", s.title}};
  if (!s.body.empty()) n.fields["body"] = s.body;
  std::string channel_id, action_type_id, group;
  if (!optional_text(c, o, "channelId", channel_id) || !optional_text(c, o, "actionTypeId", action_type_id) ||
      !optional_text(c, o, "group", group))
    return std::nullopt;
  // A channel has to exist before a notification names it. With no channel the urgency stays at
  // the default of Notification.
  if (!channel_id.empty()) {
    const NotificationChannel* channel = c.notifications.channel(channel_id);
    if (!channel) return c.fail("no notification channel with the id " + channel_id), std::nullopt;
    s.urgency = urgency_of(channel->importance);
    // The page's own sound wins, and the channel's fills in when there is none. The filled-in
    // sound is not written to `fields`, which keeps what the page sent.
    if (s.sound.empty()) s.sound = channel->sound;
    n.fields["channelId"] = channel_id;
  }
  if (!action_type_id.empty()) {
    const NotificationActionType* type = c.notifications.action_type(action_type_id);
    if (!type) return c.fail("no action type with the id " + action_type_id), std::nullopt;
    // The actions are copied, so registering the type again later does not alter a notification
    // that is already waiting.
    s.actions = type->actions;
    n.fields["actionTypeId"] = action_type_id;
  }
  if (!group.empty()) n.fields["group"] = group;
  // Copied back as the page gave them. `extra` is not checked or used here; it returns to the page
  // with the lists and with the event for a chosen action.
  for (const char* kept : {"icon", "sound", "silent", "extra"})
    if (auto it = o.find(kept); it != o.end() && !it->is_null()) n.fields[kept] = *it;
  if (auto it = o.find("schedule"); it != o.end() && !it->is_null()) {
    bool failed = false;
    n.at = schedule_of(c, *it, failed);
    // The call has been failed by schedule_of, so the notification is given up instead of being
    // shown without its date.
    if (failed) return std::nullopt;
    n.fields["schedule"] = *it;
  }
  return n;
}

// Ids listed as numbers or as notifications carrying one, under `member`.
std::optional<std::vector<std::int32_t>> ids_in(OperationCall& c, const char* member) {
  const nlohmann::json* list = c.member(member);
  if (!list || !list->is_array()) return c.fail("`" + std::string(member) + "` must list notifications"), std::nullopt;
  std::vector<std::int32_t> out;
  for (const auto& entry : *list) {
    // Both 5 and {"id": 5} give 5. An object without an `id` is passed on whole and then refused
    // as not a number.
    const nlohmann::json& value = entry.is_object() && entry.contains("id") ? entry["id"] : entry;
    auto id = notification_id(value);
    // One bad entry refuses the whole list, so nothing has been removed or cancelled by then.
    if (!id) return c.fail("each of `" + std::string(member) + "` must be a notification's id"), std::nullopt;
    out.push_back(*id);
  }
  return out;
}

void show_one(OperationCall& c) {
  const nlohmann::json* options = c.member("options");
  // An `options` member that is not an object is passed over, and the call's own arguments are
  // read as the notification.
  auto n = read_notification(c, options && options->is_object() ? *options : c.args);
  if (!n) return;
  // Success means shown or put on the waiting list; a notification held for later can still fail
  // when its time comes, and this call will not report that.
  if (auto r = c.notifications.notify(std::move(*n)); !r) return c.fail(r.error().text);
  c.ok(nullptr);
}

// Writes into `out` as it goes, so on false it may be half filled and the caller must drop it.
bool read_channel(OperationCall& c, const nlohmann::json& o, NotificationChannel& out) {
  if (!o.is_object()) return c.fail("a channel must be an object"), false;
  std::string name, description;
  if (!optional_text(c, o, "id", out.id) || !optional_text(c, o, "name", name) ||
      !optional_text(c, o, "description", description) || !optional_text(c, o, "sound", out.sound))
    return false;
  if (out.id.empty()) return c.fail("a channel needs an `id`"), false;
  if (name.empty()) return c.fail("a channel needs a `name`"), false;
  if (auto it = o.find("importance"); it != o.end() && !it->is_null()) {
    // Checked at 64 bits before the cast to int, which keeps urgency_of within 0 to 5. With no
    // importance given, the 3 from NotificationChannel stays.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 5)
      return c.fail("`importance` must be a whole number from 0 to 5"), false;
    out.importance = static_cast<int>(it->get<std::int64_t>());
  }
  // The two flags are checked and listed back, but do not affect how a notification is shown;
  // read_notification takes just the importance and sound from a channel.
  for (const char* flag : {"lights", "vibration"})
    if (auto it = o.find(flag); it != o.end() && !it->is_null() && !it->is_boolean())
      return c.fail("`" + std::string(flag) + "` must be true or false"), false;
  // The importance is listed even when the page left it out, so a page sees the 3 that applies.
  out.fields = {{"id", out.id}, {"name", name}, {"importance", out.importance}};
  for (const char* kept : {"description", "sound", "lights", "lightColor", "vibration", "visibility"})
    if (auto it = o.find(kept); it != o.end() && !it->is_null()) out.fields[kept] = *it;
  return true;
}

}  // namespace

// Fills the table from command name to handler. Handlers check the arguments, fail the call
// themselves on bad ones, and leave the stored state to c.notifications.
void add_notification_operations(Operations& ops) {
  ops["plugin:notification|is_permission_granted"] = [](OperationCall& c) { c.ok(c.shell.notifications_allowed()); };
  ops["plugin:notification|permission_state"] = [](OperationCall& c) { c.ok(state(c)); };
  // Asks the user nothing: the answer is the current state, the same as for permission_state.
  ops["plugin:notification|request_permission"] = [](OperationCall& c) { c.ok(state(c)); };
  ops["plugin:notification|check_permissions"] = [](OperationCall& c) { c.ok(nlohmann::json{{"display", state(c)}}); };
  // {"options": {...}}, or the options at the top.
  ops["plugin:notification|notify"] = show_one;
  ops["plugin:notification|show"] = show_one;
  // {"notifications": [...]}: every one is checked before any is shown.
  ops["plugin:notification|batch"] = [](OperationCall& c) {
    const nlohmann::json* list = c.member("notifications");
    if (!list || !list->is_array()) return c.fail("`notifications` must list the notifications");
    std::vector<PageNotification> all;
    for (const auto& o : *list) {
      auto n = read_notification(c, o);
      if (!n) return;
      all.push_back(std::move(*n));
    }
    for (auto& n : all)
      if (auto r = c.notifications.notify(std::move(n)); !r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
  ops["plugin:notification|get_active"] = [](OperationCall& c) { c.ok(c.notifications.active()); };
  ops["plugin:notification|get_pending"] = [](OperationCall& c) { c.ok(c.notifications.pending()); };
  // {"notifications": [{"id": n}, ...]}; an id no longer shown is no error.
  ops["plugin:notification|remove_active"] = [](OperationCall& c) {
    auto ids = ids_in(c, "notifications");
    if (!ids) return;
    // The result is dropped, so ids that are not active are passed over and the rest of the list
    // is still handled.
    for (std::int32_t id : *ids) (void)c.notifications.remove_active(id);
    c.ok(nullptr);
  };
  // {"notifications": [n, ...]}: pending ones that will not be shown.
  ops["plugin:notification|cancel"] = [](OperationCall& c) {
    auto ids = ids_in(c, "notifications");
    if (!ids) return;
    for (std::int32_t id : *ids) (void)c.notifications.cancel(id);
    c.ok(nullptr);
  };
  ops["plugin:notification|create_channel"] = [](OperationCall& c) {
    NotificationChannel channel;
    // The channel's members stand at the top of the arguments, with no `options` around them.
    if (!read_channel(c, c.args, channel)) return;
    c.notifications.create_channel(std::move(channel));
    c.ok(nullptr);
  };
  ops["plugin:notification|delete_channel"] = [](OperationCall& c) {
    auto id = c.text("id");
    if (!id) return c.fail("missing `id`");
    // Unlike cancel and remove_active, an unknown id fails the call here.
    if (!c.notifications.delete_channel(*id)) return c.fail("no notification channel with the id " + *id);
    c.ok(nullptr);
  };
  ops["plugin:notification|list_channels"] = [](OperationCall& c) { c.ok(c.notifications.channels()); };
  // {"types": [{"id", "actions": [{"id", "title"}]}]}
  ops["plugin:notification|register_action_types"] = [](OperationCall& c) {
    const nlohmann::json* types = c.member("types");
    if (!types || !types->is_array()) return c.fail("`types` must list the action types");
    // Gathered here and registered after the loop, so a fault in the last type leaves the known
    // types as they were.
    std::vector<NotificationActionType> out;
    for (const auto& t : *types) {
      if (!t.is_object() || !t.contains("id") || !t["id"].is_string() || t["id"].get<std::string>().empty())
        return c.fail("each action type needs an `id`");
      NotificationActionType type{t["id"].get<std::string>(), {}};
      // `actions` may be left out, which gives a type with none, but null is refused because it is
      // not a list.
      if (t.contains("actions") && !t["actions"].is_array()) return c.fail("`actions` of an action type must be a list");
      for (const auto& a : t.value("actions", nlohmann::json::array())) {
        if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("title") ||
            !a["title"].is_string())
          return c.fail("each action needs an `id` and a `title`");
        // Id first, then title: the id is what comes back as `actionId` when the user picks the
        // action.
        type.actions.push_back({a["id"].get<std::string>(), a["title"].get<std::string>()});
      }
      out.push_back(std::move(type));
    }
    c.notifications.register_action_types(std::move(out));
    c.ok(nullptr);
  };
}

}  // namespace novra::shell
