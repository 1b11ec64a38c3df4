// The menu family: menus, submenus and items that pages build and then show
// in a tray icon or pop up over a window. Each answers [rid, id] when made
// and is named by {rid, kind} afterwards.
#include "shell/access/chip_window_rule.hpp"
#include "shell/operations/menu_resources.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// Predefined items this desktop can carry out, with their text.
std::optional<std::string> predefined_text(std::string_view name) {
  // Empty text is still an answer: a separator is known and has no label, while nullopt makes the
  // caller refuse the name. This gives text and no behaviour, so a name added here also has to be
  // handled in activate_menu_item or MenuResources::entries.
  if (name == "Separator") return std::string();
  if (name == "Quit") return std::string("Quit");
  return std::nullopt;
}

// The node a call names with `rid` and `kind`, or fails the call. A chip
// window reaches only what its own page made.
MenuNode* node_of(OperationCall& c, const char* rid_member = "rid", const char* kind_member = "kind") {
  // The kind is settled first because the second message dereferences kind_text. A node is matched
  // by number and kind together: rid 7 made as a Check and asked for as a MenuItem counts as not
  // found.
  auto kind_text = c.text(kind_member);
  auto kind = kind_text ? menu_kind_named(*kind_text) : std::nullopt;
  if (!kind) {
    c.fail("`" + std::string(kind_member) + "` must be Menu, Submenu, MenuItem, Check, Icon or Predefined");
    return nullptr;
  }
  auto rid = c.count(rid_member);
  MenuNode* n = rid ? c.menus.find(*rid) : nullptr;
  // A chip caller asking for another owner's node gets the same message as for an unknown rid.
  // Callers that are not chips skip the owner test.
  if (!n || n->kind != *kind || (access::is_chip_caller(c.caller()) && n->owner != access::resource_owner(c.caller()))) {
    c.fail("no " + *kind_text + " with that `" + rid_member + "`");
    return nullptr;
  }
  return n;
}

// An item named as [rid, kind], the form pages send for items.
std::optional<std::uint64_t> item_ref(OperationCall& c, const nlohmann::json& ref) {
  // The shape is checked before the typed reads below, which throw on a wrong type. [7, "Check"]
  // passes; [-7, "Check"] and ["7", "Check"] do not.
  if (!ref.is_array() || ref.size() != 2 || !ref[0].is_number_unsigned() || !ref[1].is_string()) {
    c.fail("an item is named by [rid, kind]");
    return std::nullopt;
  }
  const std::uint64_t rid = ref[0].get<std::uint64_t>();
  const std::string kind_text = ref[1].get<std::string>();
  auto kind = menu_kind_named(kind_text);
  const MenuNode* n = c.menus.find(rid);
  // The same test as in node_of, so for an insertion the parent is checked there and the child
  // here.
  if (!kind || !n || n->kind != *kind ||
      (access::is_chip_caller(c.caller()) && n->owner != access::resource_owner(c.caller()))) {
    c.fail("no " + kind_text + " with the rid " + std::to_string(rid));
    return std::nullopt;
  }
  return rid;
}

// A rid that is gone gives JSON null instead of failing the call, so callers can hand on a
// lookup's result as it is.
nlohmann::json describe(const MenuResources& menus, std::uint64_t rid) {
  const MenuNode* n = menus.find(rid);
  if (!n) return nullptr;
  return {{"rid", rid}, {"id", n->id}, {"kind", menu_kind_name(n->kind)}};
}

// Inserts the call's `items` at `position` (the end when none), in order.
void insert_items(OperationCall& c, std::uint64_t parent_rid, std::optional<std::size_t> position) {
  const nlohmann::json* items = c.member("items");
  if (!items || !items->is_array()) return c.fail("`items` must list the items as [rid, kind]");
  // The whole list is resolved before the menu is touched, so a bad reference in third place does
  // not leave the first two inserted.
  std::vector<std::uint64_t> rids;
  for (const auto& ref : *items) {
    auto rid = item_ref(c, ref);
    if (!rid) return;
    rids.push_back(*rid);
  }
  for (std::size_t i = 0; i < rids.size(); ++i) {
    // Counting on from the start keeps the list's order: with position 2, three items go in at 2,
    // 3 and 4. With no position each goes to the current end, which keeps the order too.
    auto at = position ? std::optional<std::size_t>(*position + i) : std::nullopt;
    if (auto r = c.menus.insert(parent_rid, rids[i], at); !r) return c.fail(r.error().text);
  }
  refresh_page_trays(c);
  c.ok(nullptr);
}

// Checks the node's own settings on a local MenuNode first, so a bad option leaves nothing behind
// in the menus. Children can be linked only once the node has a rid, so that part comes after the
// add and must undo it on failure.
void make(OperationCall& c) {
  auto kind_text = c.text("kind");
  auto kind = kind_text ? menu_kind_named(*kind_text) : std::nullopt;
  if (!kind) return c.fail("`kind` must be Menu, Submenu, MenuItem, Check, Icon or Predefined");
  const nlohmann::json* given = c.member("options");
  if (given && !given->is_null() && !given->is_object()) return c.fail("`options` must be an object");
  // Missing and null options both become an empty object, so the lookups below need no case for
  // them.
  const nlohmann::json options = given && given->is_object() ? *given : nlohmann::json::object();
  MenuNode n;
  n.kind = *kind;
  n.owner = access::resource_owner(c.caller());
  n.port = c.request.channels;
  // Port and handler together let MenuResources::activate report a choice. Without a handler the
  // node can still be made and shown, but choosing it sends the page nothing.
  if (auto h = c.count("handler")) n.handler = *h;
  // True means the option was good, absent or null, and in the last two cases the node keeps its
  // default. False means the call has already been failed, so the caller must return without
  // answering again.
  auto text_of = [&](const char* name, std::string& out) {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return true;
    if (!it->is_string()) return c.fail("`options." + std::string(name) + "` must be text"), false;
    out = it->get<std::string>();
    return true;
  };
  auto flag_of = [&](const char* name, bool& out) {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return true;
    if (!it->is_boolean()) return c.fail("`options." + std::string(name) + "` must be true or false"), false;
    out = it->get<bool>();
    return true;
  };
  // The chain stops at the first bad option, so the call is failed once.
  if (!text_of("id", n.id) || !text_of("text", n.text) || !text_of("accelerator", n.accelerator) ||
      !flag_of("enabled", n.enabled) || !flag_of("checked", n.checked))
    return;
  if (*kind == MenuKind::icon) {
    auto it = options.find("icon");
    if (it != options.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || !c.images.find(it->get<std::uint64_t>()))
        return c.fail("`options.icon` must be the rid of an image");
      n.icon = it->get<std::uint64_t>();
    }
  }
  if (*kind == MenuKind::predefined) {
    auto it = options.find("item");
    // {"item": "Quit"}, or {"item": {"About": ...}} for the ones with settings.
    std::string name;
    // Both forms reduce to a name: "Quit" gives Quit, and {"About": {...}} gives About, with its
    // settings unread. About is then refused below, because predefined_text does not know it.
    if (it != options.end() && it->is_string()) name = it->get<std::string>();
    else if (it != options.end() && it->is_object() && it->size() == 1) name = it->begin().key();
    else return c.fail("`options.item` must name the predefined item");
    auto text = predefined_text(name);
    if (!text) return c.fail("the predefined item " + name + " is unsupported on this platform");
    n.predefined = name;
    // Text the page gave wins over the default, so a Quit item can carry a label of its own.
    if (n.text.empty()) n.text = *text;
  }
  // The node is moved into the menus, so from here it is reached by rid, and each failure has to
  // close it again.
  const std::uint64_t rid = c.menus.add(std::move(n));
  // Items given at once go in as with "append".
  if (auto it = options.find("items"); it != options.end() && !it->is_null()) {
    for (const auto& ref : *it) {
      auto child = item_ref(c, ref);
      // item_ref has already failed the call, so this just takes back the new node. Children
      // linked before the bad one live on, since closing a menu does not close what it held.
      if (!child) return (void)c.menus.close(rid);
      if (auto r = c.menus.insert(rid, *child, std::nullopt); !r) {
        (void)c.menus.close(rid);
        return c.fail(r.error().text);
      }
    }
  }
  // The id is read back from the stored node because add makes one up when the page gave none.
  c.ok(nlohmann::json::array({rid, c.menus.find(rid)->id}));
}

// The menu this desktop offers when a page asks for the default one: the
// window's own items, as the other desktops' defaults have them.
void make_default(OperationCall& c) {
  // Built from the inside out, since insert needs the rids of both ends: Quit goes into File, then
  // File into the menu. None of the three gets a port or handler; Quit needs neither, as
  // activate_menu_item carries it out.
  MenuNode quit;
  quit.kind = MenuKind::predefined;
  quit.predefined = "Quit";
  quit.text = "Quit";
  // All three nodes get the caller as owner. Without that, a chip page could not name the submenu
  // or the item inside its own default menu.
  quit.owner = access::resource_owner(c.caller());
  const std::uint64_t quit_rid = c.menus.add(std::move(quit));
  MenuNode file;
  file.kind = MenuKind::submenu;
  file.text = "File";
  file.owner = access::resource_owner(c.caller());
  const std::uint64_t file_rid = c.menus.add(std::move(file));
  (void)c.menus.insert(file_rid, quit_rid, std::nullopt);
  MenuNode menu;
  menu.kind = MenuKind::menu;
  menu.owner = access::resource_owner(c.caller());
  const std::uint64_t rid = c.menus.add(std::move(menu));
  (void)c.menus.insert(rid, file_rid, std::nullopt);
  c.ok(nlohmann::json::array({rid, c.menus.find(rid)->id}));
}

// {rid, kind, <member>: true or false}
void set_flag(OperationCall& c, const char* member, bool MenuNode::*flag) {
  // The kind is not looked at, so `checked` can be set on an item that is not a Check; entries
  // reads it for check items alone.
  MenuNode* n = node_of(c);
  if (!n) return;
  const nlohmann::json* value = c.member(member);
  if (!value || !value->is_boolean()) return c.fail("`" + std::string(member) + "` must be true or false");
  n->*flag = value->get<bool>();
  refresh_page_trays(c);
  c.ok(nullptr);
}

}  // namespace

// Quit is caught before MenuResources::activate, so the page's handler is not told of it. A rid
// that is gone falls through to activate, which ignores it.
void activate_menu_item(Shell& shell, MenuResources& menus, std::uint64_t rid) {
  const MenuNode* n = menus.find(rid);
  if (n && n->kind == MenuKind::predefined && n->predefined == "Quit") return shell.exit(0);
  menus.activate(rid);
}

// Fills the table that maps a command's name to its handler. Handlers that change an existing menu
// call refresh_page_trays before they answer, and a new one of that sort needs the same call.
void add_menu_operations(Operations& ops) {
  ops["plugin:menu|new"] = make;
  ops["plugin:menu|create_default"] = make_default;
  ops["plugin:menu|append"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    // node_of succeeds only when the same `rid` member holds a number, so *rid has a value here.
    // The handlers below that read rid first rely on this too.
    if (node_of(c)) insert_items(c, *rid, std::nullopt);
  };
  ops["plugin:menu|prepend"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    // Prepending [a, b] to a menu holding [x] gives [a, b, x], because insert_items moves the
    // position on for each item.
    if (node_of(c)) insert_items(c, *rid, 0);
  };
  ops["plugin:menu|insert"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    if (!node_of(c)) return;
    auto position = c.count("position");
    if (!position) return c.fail("`position` must be a whole number");
    // The range is checked in MenuResources::insert, where a position equal to the number of items
    // still counts as the end.
    insert_items(c, *rid, static_cast<std::size_t>(*position));
  };
  ops["plugin:menu|remove"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    if (!node_of(c)) return;
    const nlohmann::json* item = c.member("item");
    // With no `item` the comma expression fails the call and yields nullopt; with a bad one
    // item_ref fails it. Either way the call is answered, hence the bare return.
    auto child = item ? item_ref(c, *item) : (c.fail("`item` must name the item as [rid, kind]"), std::nullopt);
    if (!child) return;
    // This unlinks the item without closing it, so its rid stays good and it can be inserted
    // again.
    if (!c.menus.remove(*rid, *child)) return c.fail("the menu does not hold that item");
    refresh_page_trays(c);
    c.ok(nullptr);
  };
  ops["plugin:menu|remove_at"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    if (!node_of(c)) return;
    auto position = c.count("position");
    if (!position) return c.fail("`position` must be a whole number");
    auto removed = c.menus.remove_at(*rid, static_cast<std::size_t>(*position));
    if (removed) refresh_page_trays(c);
    // A position past the end answers null instead of failing. A removed item can still be
    // described, since its node remains in the menus.
    c.ok(removed ? describe(c.menus, *removed) : nlohmann::json(nullptr));
  };
  ops["plugin:menu|items"] = [](OperationCall& c) {
    MenuNode* n = node_of(c);
    if (!n) return;
    nlohmann::json out = nlohmann::json::array();
    // Lists direct children alone; what a submenu holds takes another call with the submenu's rid.
    // `get` below does search the deeper levels.
    for (std::uint64_t child : n->items) out.push_back(describe(c.menus, child));
    c.ok(out);
  };
  ops["plugin:menu|get"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    if (!node_of(c)) return;
    auto id = c.text("id");
    if (!id) return c.fail("missing `id`");
    auto found = c.menus.find_by_id(*rid, *id);
    c.ok(found ? describe(c.menus, *found) : nlohmann::json(nullptr));
  };
  ops["plugin:menu|text"] = [](OperationCall& c) {
    if (MenuNode* n = node_of(c)) c.ok(n->text);
  };
  ops["plugin:menu|set_text"] = [](OperationCall& c) {
    MenuNode* n = node_of(c);
    if (!n) return;
    auto text = c.text("text");
    if (!text) return c.fail("`text` must be text");
    n->text = *text;
    refresh_page_trays(c);
    c.ok(nullptr);
  };
  ops["plugin:menu|is_enabled"] = [](OperationCall& c) {
    if (MenuNode* n = node_of(c)) c.ok(n->enabled);
  };
  ops["plugin:menu|set_enabled"] = [](OperationCall& c) { set_flag(c, "enabled", &MenuNode::enabled); };
  ops["plugin:menu|is_checked"] = [](OperationCall& c) {
    if (MenuNode* n = node_of(c)) c.ok(n->checked);
  };
  ops["plugin:menu|set_checked"] = [](OperationCall& c) { set_flag(c, "checked", &MenuNode::checked); };
  ops["plugin:menu|set_accelerator"] = [](OperationCall& c) {
    MenuNode* n = node_of(c);
    if (!n) return;
    const nlohmann::json* accelerator = c.member("accelerator");
    if (!accelerator || !(accelerator->is_string() || accelerator->is_null()))
      return c.fail("`accelerator` must be text, or null for none");
    // Empty text stands for no accelerator, so null and "" end the same.
    n->accelerator = accelerator->is_string() ? accelerator->get<std::string>() : "";
    refresh_page_trays(c);
    c.ok(nullptr);
  };
  ops["plugin:menu|set_icon"] = [](OperationCall& c) {
    MenuNode* n = node_of(c);
    if (!n) return;
    if (n->kind != MenuKind::icon) return c.fail("only an Icon item has an icon");
    const nlohmann::json* icon = c.member("icon");
    // Clearing takes an explicit null; a missing `icon` member ends in the failure below.
    if (icon && icon->is_null()) n->icon.reset();
    else if (icon && icon->is_number_unsigned() && c.images.find(icon->get<std::uint64_t>()))
      n->icon = icon->get<std::uint64_t>();
    else return c.fail("`icon` must be the rid of an image, or null for none");
    refresh_page_trays(c);
    c.ok(nullptr);
  };
  // {rid, kind, window?, at?}: over the caller's own window unless it names
  // another; `at` as {x, y} in physical pixels, or {"Logical": {x, y}}.
  ops["plugin:menu|popup"] = [](OperationCall& c) {
    auto rid = c.count("rid");
    MenuNode* n = node_of(c);
    if (!n) return;
    if (n->kind != MenuKind::menu && n->kind != MenuKind::submenu) return c.fail("only a menu or a submenu pops up");
    if (!c.shell.shows_windows()) return c.unsupported();
    // A chip's frame has no window of its own to show a menu over.
    if (!c.caller().frame_chip.empty() && !c.member("window")) return c.refuse();
    std::optional<std::string> label = c.member("window") ? c.target_window("window") : c.caller().window_label;
    if (!label) return;
    if (!c.shell.has_window(*label)) return c.fail("no window labelled " + *label);
    std::optional<std::pair<int, int>> at;
    if (const nlohmann::json* a = c.member("at"); a && !a->is_null()) {
      double scale = 1;
      const nlohmann::json* point = a;
      if (a->is_object() && a->contains("Logical")) {
        point = &(*a)["Logical"];
        // If the window has no geometry to give, the scale stays 1 and logical units are taken as
        // pixels.
        if (auto g = c.shell.window_geometry(*label)) scale = g->scale;
      } else if (a->is_object() && a->contains("Physical")) {
        point = &(*a)["Physical"];
      }
      if (!point->is_object() || !(*point)["x"].is_number() || !(*point)["y"].is_number())
        return c.fail("`at` must be a point {x, y}");
      // The cast cuts towards zero: a logical {100, 41} at scale 1.5 becomes 150 and 61, from
      // 61.5. Bare and Physical points keep scale 1.
      at = std::pair<int, int>(static_cast<int>((*point)["x"].get<double>() * scale),
                               static_cast<int>((*point)["y"].get<double>() * scale));
    }
    // The entries are built now, so the list passed on reflects the menu at this moment. The
    // callback holds the shell and the menus instead of the call, and both must outlive the
    // pop-up.
    auto r = c.shell.popup_menu(*label, c.menus.entries(*rid), at,
                                [shell = &c.shell, menus = &c.menus](std::uint64_t item) {
                                  activate_menu_item(*shell, *menus, item);
                                });
    if (!r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
  // A desktop of this kind has no menu bar of the application's, and the
  // windows hold only their page.
  for (const char* command : {"set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                              "set_as_help_menu_for_nsapp"})
    ops[std::string("plugin:menu|") + command] = [](OperationCall& c) {
      // The menu is still looked up first, so a wrong rid gets its own message and not the
      // unsupported answer.
      if (node_of(c)) c.unsupported();
    };
}

}  // namespace novra::shell
