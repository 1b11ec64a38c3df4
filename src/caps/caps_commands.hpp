#pragma once
// The chip-facing capability commands: namespace versions, the bus, the
// document store, file roots, secrets and backups.
#include <functional>
#include <memory>
#include <string_view>

#include "novra-caps/message_bus.hpp"
#include "platform/credential_store.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

struct CapsServices {
  // Where chip secrets live; never a plain file.
  std::shared_ptr<platform::CredentialStore> credentials;
  // Told every secret value as it is stored, so logging keeps it out.
  std::function<void(std::string_view)> remember_secret;
  // Delivers one bus message to a recipient chip's pages.
  std::function<void(std::string_view recipient, const novra::caps::BusMessage&)> deliver_bus_event;
  // Drops a chip's loaded back end and its bus state (after a root rebinding).
  std::function<void(std::string_view chip_id)> unload_chip;
};

void register_caps_commands(CommandTable& table, CapsServices services);

}  // namespace novra::app::caps
