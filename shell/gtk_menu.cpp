/*
 * Builds GTK menus from the shell's menu entries and reports clicks by entry rid. build_gtk_menu
 * makes the top level, and append_entries fills it, calling itself for submenus; all items share
 * one callback through a shared_ptr. gtk_accelerator_text translates shortcut texts for the
 * labels.
 */
#include "shell/gtk_menu.hpp"

#include <memory>
#include <string>

#include "novra-core/text.hpp"

namespace novra::shell {
namespace {

// One per clickable item and deleted with its signal connection, so the shared callback lives as
// long as the last item that uses it.
struct ItemAction {
  std::shared_ptr<MenuActivated> activated;
  std::uint64_t rid;
};

void append_entries(GtkMenuShell* menu, const std::vector<MenuEntry>& entries,
                    const std::shared_ptr<MenuActivated>& activated) {
  for (const MenuEntry& e : entries) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        gtk_menu_shell_append(menu, gtk_separator_menu_item_new());
        // A separator has no label, state or action, so it skips the rest of the loop.
        continue;
      case MenuEntry::Kind::check:
        item = gtk_check_menu_item_new_with_label(e.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        break;
      case MenuEntry::Kind::submenu: {
        item = gtk_menu_item_new_with_label(e.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        append_entries(GTK_MENU_SHELL(sub), e.children, activated);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
      case MenuEntry::Kind::item:
        item = gtk_menu_item_new_with_label(e.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(item, e.enabled);
    if (const std::string accel = gtk_accelerator_text(e.accelerator); !accel.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel.c_str(), &key, &mods);
      // This only draws the shortcut beside the label. No accelerator group is involved, so
      // pressing the keys does not activate the item.
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); key && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    // Connected after the check state is set, so that setting it reports nothing.
    if (e.kind != MenuEntry::Kind::submenu) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* action = static_cast<ItemAction*>(data);
            if (*action->activated) (*action->activated)(action->rid);
          }),
          new ItemAction{activated, e.rid}, [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
          GConnectFlags{});
    }
    gtk_menu_shell_append(menu, item);
  }
}

}  // namespace

GtkWidget* build_gtk_menu(const std::vector<MenuEntry>& entries, MenuActivated activated) {
  GtkWidget* menu = gtk_menu_new();
  append_entries(GTK_MENU_SHELL(menu), entries, std::make_shared<MenuActivated>(std::move(activated)));
  gtk_widget_show_all(menu);
  return menu;
}

std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string out;
  std::string key;
  std::size_t start = 0;
  // "<=" lets the loop see the empty part after a trailing "+". "Ctrl+" then ends with an empty
  // key and gives an empty result.
  while (start <= accelerator.size()) {
    // For "Ctrl++" the first part is "Ctrl"; the search from 5 finds the last "+", which becomes
    // the key, giving "<Control>plus".
    std::size_t plus = accelerator.find('+', start);
    // A trailing "+" is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    const std::string part(accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const std::string lower = core::ascii_lower(part);
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" ||
        lower == "cmd" || lower == "command")
      out += "<Control>";
    else if (lower == "shift")
      out += "<Shift>";
    else if (lower == "alt" || lower == "option")
      out += "<Alt>";
    else if (lower == "super" || lower == "meta")
      out += "<Super>";
    else
      key = part == "+" ? "plus" : part;
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (key.empty()) return {};
  return out + key;
}

}  // namespace novra::shell
