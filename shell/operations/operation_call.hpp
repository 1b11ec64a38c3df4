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
#include "shell/operations/menu_resources.hpp"
#include "shell/operations/notification_centre.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/operations/tray_resources.hpp"

namespace novra::shell {

class Shell;

struct OperationCall {
  IpcRequest& request;
  Shell& shell;
  const ShellAccess& access;
  EventListeners& listeners;
  ImageResources& images;
  MenuResources& menus;
  TrayResources& trays;
  NotificationCentre& notifications;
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
void add_menu_operations(Operations& ops);
void add_tray_operations(Operations& ops);
// Shows every page tray icon with a menu again, after its menu changed.
void refresh_page_trays(OperationCall& c);
// The user chose a menu item that a page made (in a tray or a pop-up).
void activate_menu_item(Shell& shell, MenuResources& menus, std::uint64_t rid);
// "register_listener" (and, when `removable`, "remove_listener") of a
// family whose own events pages may follow ("app", "notification").
void add_family_listener_operations(Operations& ops, std::string_view family, bool removable);

}  // namespace novra::shell
