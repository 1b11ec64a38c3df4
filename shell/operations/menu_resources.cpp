/*
 * Keeps menus as a flat map from rid to node, in which a menu or submenu lists its children by
 * rid. Nodes are added first and linked afterwards by insert; entries then turns a tree into the
 * values the shell shows, and the rid in an entry comes back to activate when the user chooses it.
 * insert refuses a link that would close a loop, and the recursive walks in holds, find_by_id and
 * entries depend on that to end.
 */
#include "shell/operations/menu_resources.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace novra::shell {
namespace {

// Read in both directions, so a new kind needs a row here: without one pages cannot name it, and
// menu_kind_name falls back to "MenuItem".
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames = {{
    {MenuKind::menu, "Menu"},
    {MenuKind::submenu, "Submenu"},
    {MenuKind::item, "MenuItem"},
    {MenuKind::check, "Check"},
    {MenuKind::icon, "Icon"},
    {MenuKind::predefined, "Predefined"},
}};

bool holds_items(MenuKind kind) { return kind == MenuKind::menu || kind == MenuKind::submenu; }

}  // namespace

std::optional<MenuKind> menu_kind_named(std::string_view name) {
  for (const auto& [kind, text] : kKindNames)
    if (text == name) return kind;
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [k, text] : kKindNames)
    if (k == kind) return text;
  return "MenuItem";
}

std::uint64_t MenuResources::add(MenuNode node) {
  const std::uint64_t rid = ids_.next_rid();
  // A node without an id gets one from its number: rid 7 becomes "menu-7".
  if (node.id.empty()) node.id = "menu-" + std::to_string(rid);
  nodes_.emplace(rid, std::move(node));
  return rid;
}

MenuNode* MenuResources::find(std::uint64_t rid) {
  auto it = nodes_.find(rid);
  // The pointer stays good while other nodes are added, because std::map does not move its
  // elements; closing this rid ends it.
  return it == nodes_.end() ? nullptr : &it->second;
}

const MenuNode* MenuResources::find(std::uint64_t rid) const {
  auto it = nodes_.find(rid);
  return it == nodes_.end() ? nullptr : &it->second;
}

bool MenuResources::close(std::uint64_t rid) {
  // Children of the closed node stay in the map under their own rids; just the links to the closed
  // node are cleared.
  if (nodes_.erase(rid) != 1) return false;
  // What held it no longer shows it.
  for (auto& [_, n] : nodes_) std::erase(n.items, rid);
  return true;
}

bool MenuResources::holds(std::uint64_t ancestor, std::uint64_t rid) const {
  const MenuNode* n = find(ancestor);
  if (!n) return false;
  // Looks through all levels below `ancestor`, not just its direct children.
  for (std::uint64_t child : n->items)
    if (child == rid || holds(child, rid)) return true;
  return false;
}

std::expected<void, ShellError> MenuResources::insert(std::uint64_t parent, std::uint64_t child,
                                                       std::optional<std::size_t> position) {
  MenuNode* p = find(parent);
  const MenuNode* c = find(child);
  if (!p || !holds_items(p->kind)) return std::unexpected(ShellError{"only a menu or a submenu holds items"});
  if (!c) return std::unexpected(ShellError{"no menu item with the rid " + std::to_string(child)});
  if (c->kind == MenuKind::menu) return std::unexpected(ShellError{"a menu cannot be an item of another menu"});
  // If File holds Recent, putting File into Recent is refused, since holds(File, Recent) is true.
  if (child == parent || holds(child, parent))
    return std::unexpected(ShellError{"a submenu cannot hold itself or a menu that holds it"});
  // With 3 items, positions 0 to 3 are accepted and 3 appends. The child is not taken out of a
  // menu that already lists it.
  const std::size_t at = position.value_or(p->items.size());
  if (at > p->items.size())
    return std::unexpected(ShellError{"`position` " + std::to_string(at) + " is past the end of the menu's " +
                           std::to_string(p->items.size()) + " items"});
  p->items.insert(p->items.begin() + static_cast<std::ptrdiff_t>(at), child);
  return {};
}

std::optional<std::uint64_t> MenuResources::remove(std::uint64_t parent, std::uint64_t child) {
  MenuNode* p = find(parent);
  if (!p) return std::nullopt;
  // Takes out the first match, so an item listed twice stays once.
  auto it = std::find(p->items.begin(), p->items.end(), child);
  if (it == p->items.end()) return std::nullopt;
  p->items.erase(it);
  return child;
}

std::optional<std::uint64_t> MenuResources::remove_at(std::uint64_t parent, std::size_t position) {
  MenuNode* p = find(parent);
  if (!p || position >= p->items.size()) return std::nullopt;
  const std::uint64_t child = p->items[position];
  p->items.erase(p->items.begin() + static_cast<std::ptrdiff_t>(position));
  return child;
}

std::optional<std::uint64_t> MenuResources::find_by_id(std::uint64_t root, std::string_view id) const {
  const MenuNode* n = find(root);
  if (!n) return std::nullopt;
  for (std::uint64_t child : n->items) {
    const MenuNode* c = find(child);
    if (!c) continue;
    // An item is compared before what lies below it, and the root's own id is not compared at all.
    if (c->id == id) return child;
    if (auto below = find_by_id(child, id)) return below;
  }
  return std::nullopt;
}

std::vector<MenuEntry> MenuResources::entries(std::uint64_t root) const {
  std::vector<MenuEntry> out;
  const MenuNode* n = find(root);
  if (!n) return out;
  for (std::uint64_t child : n->items) {
    const MenuNode* c = find(child);
    if (!c) continue;
    MenuEntry e;
    e.rid = child;
    e.text = c->text;
    e.enabled = c->enabled;
    e.accelerator = c->accelerator;
    switch (c->kind) {
      case MenuKind::submenu:
        e.kind = MenuEntry::Kind::submenu;
        e.children = entries(child);
        break;
      case MenuKind::check:
        e.kind = MenuEntry::Kind::check;
        e.checked = c->checked;
        break;
      case MenuKind::predefined:
        // Quit goes out as an ordinary item; its effect comes from activate_menu_item.
        e.kind = c->predefined == "Separator" ? MenuEntry::Kind::separator : MenuEntry::Kind::item;
        break;
      default:
        e.kind = MenuEntry::Kind::item;
    }
    out.push_back(std::move(e));
  }
  return out;
}

void MenuResources::activate(std::uint64_t rid) {
  MenuNode* n = find(rid);
  if (!n) return;
  // Flipped before the message goes out, so a page that asks is_checked in reply sees the new
  // state.
  if (n->kind == MenuKind::check) n->checked = !n->checked;
  // The id is sent as JSON text, so save travels with its quotes. Nodes with no port or handler
  // stay silent.
  if (n->port && n->handler) n->port->send(*n->handler, nlohmann::json(n->id).dump());
}

}  // namespace novra::shell
