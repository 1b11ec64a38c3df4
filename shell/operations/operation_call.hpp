#pragma once
// One call of a shell operation while it is answered: its arguments, the
// shell, the grants, and one way to answer.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/access/access_table.hpp"
#include "shell/ipc.hpp"
#include "shell/operations/event_listeners.hpp"
#include "shell/operations/image_resources.hpp"
#include "shell/operations/shell_access.hpp"

namespace novra::shell {

class Shell;

struct OperationCall {
  IpcRequest& request;
  Shell& shell;
  const ShellAccess& access;
  EventListeners& listeners;
  ImageResources& images;
  std::string key;  // "plugin:window|close"
  nlohmann::json args = nlohmann::json::object();

  const Caller& caller() const { return request.caller; }

  void ok(const nlohmann::json& value) {
    request.responder.ok_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // "<key>: <reason>"
  void fail(std::string_view reason) { request.responder.error_message(key + ": " + std::string(reason)); }
  void unsupported();
  void refuse() { request.responder.error_message(access::acl_refusal_text(key)); }

  // Argument readers: nothing when the member is missing or of another type.
  std::optional<std::string> text(std::string_view name) const;
  std::optional<double> number(std::string_view name) const;
  std::optional<std::uint64_t> count(std::string_view name) const;
  const nlohmann::json* member(std::string_view name) const;

  // The window a call names with `label`, or fails it: it must exist, and a
  // chip caller may name only its own.
  std::optional<std::string> target_window(std::string_view member_name = "label");
};

using Operation = void (*)(OperationCall&);
using Operations = std::map<std::string, Operation, std::less<>>;

// Each adds its family's operations under their keys.
void add_app_operations(Operations& ops);
void add_event_operations(Operations& ops);
void add_window_operations(Operations& ops);
void add_webview_operations(Operations& ops);
void add_path_operations(Operations& ops);
void add_notification_operations(Operations& ops);
void add_opener_operations(Operations& ops);
void add_process_operations(Operations& ops);
void add_dialog_operations(Operations& ops);
void add_image_operations(Operations& ops);
// "register_listener" (and, when `removable`, "remove_listener") of a
// family whose own events pages may follow ("app", "notification").
void add_family_listener_operations(Operations& ops, std::string_view family, bool removable);

}  // namespace novra::shell
