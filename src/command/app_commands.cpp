/*
 * Fills one command table for the whole program by handing it to the register function of each
 * command group, which adds its own entries.
 */
#include "src/command/app_commands.hpp"

#include "src/command/core_commands.hpp"
#include "src/app/document_commands.hpp"
#include "src/app/file_dialogs.hpp"
#include "src/app/opener.hpp"
#include "src/command/settings_commands.hpp"

namespace novra::app {

void register_app_commands(CommandTable& table) {
  register_core_commands(table);
  register_settings_commands(table);
  register_dialog_commands(table);
  register_document_text_commands(table);
  register_opener_commands(table);
}

}  // namespace novra::app
