#pragma once
// The menus pages make for their trays and pop-ups: menus, submenus and
// items held by resource number until released, each item with the page's
// callback channel that hears when it is chosen. Main thread only.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/operations/image_resources.hpp"
#include "shell/shell.hpp"

namespace novra::shell {

enum class MenuKind { menu, submenu, item, check, icon, predefined };

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined": the names
// pages' script interface sends.
std::optional<MenuKind> menu_kind_named(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

struct MenuNode {
  MenuKind kind = MenuKind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::optional<std::uint64_t> icon;  // an image's rid, for an icon item
  std::string predefined;             // for a predefined item: "Separator", "Quit", ...
  std::vector<std::uint64_t> items;   // for a menu or submenu, in order
  std::string owner;                  // the label of the window whose page made it
  std::shared_ptr<ChannelPort> port;  // that page
  std::optional<std::uint64_t> handler;
};

class MenuResources {
 public:
  // Numbers come from the one counter of every resource pages hold.
  explicit MenuResources(ImageResources& ids) : ids_(ids) {}

  std::uint64_t add(MenuNode node);
  MenuNode* find(std::uint64_t rid);
  const MenuNode* find(std::uint64_t rid) const;
  bool close(std::uint64_t rid);

  // Puts `child` into the menu or submenu `parent` at `position` (the end
  // when none). A menu goes into nothing, and a submenu not into itself or
  // what it holds.
  [[nodiscard]] std::expected<void, ShellError> insert(std::uint64_t parent, std::uint64_t child,
                                                        std::optional<std::size_t> position);
  // The child taken out, if `parent` held it.
  std::optional<std::uint64_t> remove(std::uint64_t parent, std::uint64_t child);
  std::optional<std::uint64_t> remove_at(std::uint64_t parent, std::size_t position);
  // The first item with that id anywhere below `root`, depth first.
  std::optional<std::uint64_t> find_by_id(std::uint64_t root, std::string_view id) const;

  // What the shell shows for the menu `root`.
  std::vector<MenuEntry> entries(std::uint64_t root) const;
  // The user chose `rid`: a check item flips, and its page hears the item's
  // id. Nothing when the item is gone.
  void activate(std::uint64_t rid);

 private:
  bool holds(std::uint64_t ancestor, std::uint64_t rid) const;

  ImageResources& ids_;
  std::map<std::uint64_t, MenuNode> nodes_;
};

}  // namespace novra::shell
