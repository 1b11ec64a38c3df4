// The notification family. The desktop has no per-program permission for
// notifications: what the shell can show, it may.
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

std::string state(const OperationCall& c) { return c.shell.notifications_allowed() ? "granted" : "denied"; }

}  // namespace

void add_notification_operations(Operations& ops) {
  ops["plugin:notification|is_permission_granted"] = [](OperationCall& c) { c.ok(c.shell.notifications_allowed()); };
  ops["plugin:notification|permission_state"] = [](OperationCall& c) { c.ok(state(c)); };
  ops["plugin:notification|request_permission"] = [](OperationCall& c) { c.ok(state(c)); };
  ops["plugin:notification|check_permissions"] = [](OperationCall& c) { c.ok(nlohmann::json{{"display", state(c)}}); };
  // {"options": {"title", "body"}}, or the two at the top.
  Operation show = [](OperationCall& c) {
    const nlohmann::json* options = c.member("options");
    const nlohmann::json& o = options && options->is_object() ? *options : c.args;
    const std::string title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
    const std::string body = o.contains("body") && o["body"].is_string() ? o["body"].get<std::string>() : "";
    if (title.empty()) return c.fail("a notification needs a `title`");
    if (auto r = c.shell.notifier().notify(title, body); !r) return c.fail(r.error());
    c.ok(nullptr);
  };
  ops["plugin:notification|notify"] = show;
  ops["plugin:notification|show"] = show;
}

}  // namespace novra::shell
