// The event family: pages listen to events by name and send them to every
// window or to one.
#include "shell/access/chip_window_rule.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// Letters, digits and "-", "/", ":", "_": names that read the same in
// every page and in the program.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '/' || ch == ':' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> event_name(OperationCall& c) {
  std::optional<std::string> name = c.text("event");
  if (!name || !valid_event_name(*name)) {
    c.fail("`event` must be a name of letters, digits, \"-\", \"/\", \":\" and \"_\"");
    return std::nullopt;
  }
  return name;
}

struct Target {
  std::optional<std::string> label;  // nothing: any
};

// {"kind": "Any"} or {"kind": "AnyLabel", "label": L}.
std::optional<Target> read_target(OperationCall& c, bool required) {
  const nlohmann::json* t = c.member("target");
  if (!t) {
    if (!required) return Target{};
    c.fail("missing `target`");
    return std::nullopt;
  }
  if (t->is_object() && t->value("kind", "") == "Any") return Target{};
  if (t->is_object() && t->value("kind", "") == "AnyLabel" && t->contains("label") && (*t)["label"].is_string())
    return Target{(*t)["label"].get<std::string>()};
  c.fail(R"(`target` must be {"kind":"Any"} or {"kind":"AnyLabel","label":...})");
  return std::nullopt;
}

std::string payload_of(const OperationCall& c) {
  const nlohmann::json* p = c.member("payload");
  return p ? p->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
}

bool may_send(OperationCall& c, const std::string& event) {
  if (access::is_chip_caller(c.caller()) && (access::is_program_event(event) || access::is_main_page_event(event))) {
    c.refuse();
    return false;
  }
  return true;
}

// A family's own events are kept apart from the events pages send: the
// name carries the family's "plugin:<family>|" prefix, which no page can
// give an event.
std::string family_event(const OperationCall& c, const std::string& event) {
  return c.key.substr(0, c.key.find('|') + 1) + event;
}

}  // namespace

void add_family_listener_operations(Operations& ops, std::string_view family, bool removable) {
  const std::string prefix = std::string(access::kOperationPrefix) + std::string(family) + "|";
  // {event, handler}: a listener of the family's event for the page's
  // callback channel; the answer is its number. This desktop reports no
  // such events (no back button, no notification actions), so it waits
  // without firing until it is removed or its window goes.
  ops[prefix + "register_listener"] = [](OperationCall& c) {
    auto event = event_name(c);
    if (!event) return;
    auto handler = c.count("handler");
    if (!handler) return c.fail("`handler` must be the number of the page's callback channel");
    c.ok(c.listeners.add(
        {0, family_event(c, *event), c.caller().window_label, std::nullopt, c.request.channels, *handler}));
  };
  if (!removable) return;
  // {event, channelId}: that channel's listener goes; one already gone is no error.
  ops[prefix + "remove_listener"] = [](OperationCall& c) {
    auto event = event_name(c);
    if (!event) return;
    auto channel = c.count("channelId");
    if (!channel) return c.fail("`channelId` must be the number of the listener's callback channel");
    (void)c.listeners.remove_handler(family_event(c, *event), *channel, c.caller().window_label);
    c.ok(nullptr);
  };
}

void add_event_operations(Operations& ops) {
  ops["plugin:event|listen"] = [](OperationCall& c) {
    auto event = event_name(c);
    if (!event) return;
    auto target = read_target(c, false);
    if (!target) return;
    auto handler = c.count("handler");
    if (!handler) return c.fail("`handler` must be the number of the page's callback channel");
    const std::uint64_t id =
        c.listeners.add({0, *event, c.caller().window_label, target->label, c.request.channels, *handler});
    c.ok(id);
  };
  ops["plugin:event|unlisten"] = [](OperationCall& c) {
    auto event = event_name(c);
    if (!event) return;
    auto id = c.count("eventId");
    if (!id) return c.fail("`eventId` must be the listener's number");
    // Unlistening what is already gone is not an error: one-shot listeners race their own events.
    (void)c.listeners.remove(*event, *id, c.caller().window_label);
    c.ok(nullptr);
  };
  ops["plugin:event|emit"] = [](OperationCall& c) {
    auto event = event_name(c);
    if (!event || !may_send(c, *event)) return;
    c.shell.emit(*event, payload_of(c));
    c.ok(nullptr);
  };
  ops["plugin:event|emit_to"] = [](OperationCall& c) {
    auto event = event_name(c);
    if (!event || !may_send(c, *event)) return;
    auto target = read_target(c, true);
    if (!target) return;
    if (!target->label) {
      c.shell.emit(*event, payload_of(c));
    } else {
      const std::string labels[] = {*target->label};
      c.shell.emit_to(labels, *event, payload_of(c));
    }
    c.ok(nullptr);
  };
}

}  // namespace novra::shell
