#include "src/app_commands.hpp"

#include "src/core_commands.hpp"
#include "src/document_text.hpp"
#include "src/file_dialogs.hpp"
#include "src/opener.hpp"
#include "src/settings_commands.hpp"

namespace novra::app {

void register_app_commands(CommandTable& table) {
  register_core_commands(table);
  register_settings_commands(table);
  register_dialog_commands(table);
  register_document_text_commands(table);
  register_opener_commands(table);
}

}  // namespace novra::app
