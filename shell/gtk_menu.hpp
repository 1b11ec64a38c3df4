#pragma once
// GTK menus built from the shell's menu entries, for tray icons and pop-ups.
#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace novra::shell {

// A new menu (floating reference) whose items call `activated` with their
// entry's rid on the main thread, for as long as the menu lives.
GtkWidget* build_gtk_menu(const std::vector<MenuEntry>& entries, MenuActivated activated);

// "CmdOrCtrl+Shift+N" in GTK's form ("<Control><Shift>N"); empty when it
// names no key.
std::string gtk_accelerator_text(std::string_view accelerator);

}  // namespace novra::shell
