#pragma once
// The shell's own operations, "plugin:" + family + "|" + command: every call
// is decided against the access table first and answered here, never by the
// program's command table. Both shells own one and route every call to it
// first.
#include <memory>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"
#include "shell/operations/event_listeners.hpp"
#include "shell/operations/image_resources.hpp"
#include "shell/operations/menu_resources.hpp"
#include "shell/operations/notification_centre.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/operations/tray_resources.hpp"

namespace novra::shell {

class Shell;

class ShellOperations {
 public:
  explicit ShellOperations(Shell& shell);

  // Main thread, before pages call. Until then every operation is refused.
  void set_access(std::shared_ptr<const ShellAccess> access);
  const ShellAccess& access() const { return *access_; }

  // True when the call is one of the shell's (answered, or refused) or
  // comes from a remote page (refused); false leaves it to the program's
  // command table. Main thread.
  bool handle(IpcRequest& request);

  // The program's events, to the listeners pages registered. Any thread.
  void deliver(std::string_view event, const std::string& payload_json) const {
    listeners_.deliver(event, payload_json);
  }
  void deliver_to(std::string_view target, std::string_view event, const std::string& payload_json) const {
    listeners_.deliver_to(target, event, payload_json);
  }
  // The window's page went away: its listeners with it.
  void forget_window(std::string_view label) { listeners_.forget_window(label); }

  EventListeners& listeners() { return listeners_; }

 private:
  Shell& shell_;
  std::shared_ptr<const ShellAccess> access_;
  EventListeners listeners_;
  ImageResources images_;
  MenuResources menus_{images_};
  TrayResources trays_;
  NotificationCentre notifications_;
};

// "<operation>: unsupported on this platform"
std::string unsupported_text(std::string_view key);

}  // namespace novra::shell
