// The tray family: tray icons that pages make, each a StatusNotifierItem
// of the desktop with an optional menu built by the menu family. Made with
// {options, handler} and answered [rid, id]; named by {rid} afterwards.
// The desktop's tray host shows the menu on a click and reports no clicks
// on the icon itself, so the menu's items are what a page hears from.
#include "shell/operations/menu_resources.hpp"
#include "shell/access/chip_window_rule.hpp"
#include "shell/operations/operation_call.hpp"
#include "shell/operations/tray_resources.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// `icon` as pages send it: an image's rid, a theme icon name, a path to an
// image file, or null for the program's own icon.
bool read_icon(OperationCall& c, const nlohmann::json* icon, TrayNode& t) {
  // An absent or null icon clears both fields. Each accepting branch leaves at most one of `icon`
  // and `icon_image` set, and push() relies on that when it hands both over.
  if (!icon || icon->is_null()) {
    t.icon.clear();
    t.icon_image.reset();
    return true;
  }
  // Only whole, non-negative numbers count as a rid; -1, 1.5 or an empty string falls through to
  // the failure at the end.
  if (icon->is_number_unsigned()) {
    if (!c.images.find(icon->get<std::uint64_t>())) return c.fail("no image with the rid given as `icon`"), false;
    // Reached only once the image is known to exist, so a refused rid leaves the node as it was.
    t.icon.clear();
    t.icon_image = icon->get<std::uint64_t>();
    return true;
  }
  if (icon->is_string() && !icon->get_ref<const std::string&>().empty()) {
    const std::string& text = icon->get_ref<const std::string&>();
    // A slash tells a path from a theme name: "mail-unread" is taken unchecked, "icons/a.png" is
    // refused as relative, and "/opt/a.png" must be an existing regular file.
    if (text.find('/') != std::string::npos) {
      // With an error code given, a file system error such as a denied folder reads as "no such
      // file" instead of throwing.
      std::error_code ec;
      if (!std::filesystem::path(text).is_absolute() || !std::filesystem::is_regular_file(text, ec))
        return c.fail("`icon` names no image file: " + text), false;
    }
    t.icon = text;
    t.icon_image.reset();
    return true;
  }
  return c.fail("`icon` must be an image's rid, an icon name or an image file's path"), false;
}

// `menu` as [rid, kind] (or the bare rid) of a menu or submenu, or null.
bool read_menu(OperationCall& c, const nlohmann::json* menu, TrayNode& t) {
  // Null takes the menu off the tray, which then goes to the shell with no menu at all rather than
  // an empty one.
  if (!menu || menu->is_null()) {
    t.menu.reset();
    return true;
  }
  // From [7, kind] only the 7 is used; the kind is judged from the node found under it, not from
  // what the page sent. An empty array stays as it is and then fails the number test below.
  const nlohmann::json* rid = menu->is_array() && !menu->empty() ? &(*menu)[0] : menu;
  const MenuNode* n = rid->is_number_unsigned() ? c.menus.find(rid->get<std::uint64_t>()) : nullptr;
  if (!n || (n->kind != MenuKind::menu && n->kind != MenuKind::submenu))
    return c.fail("`menu` must name a menu as [rid, kind]"), false;
  // Only the number is kept. The entries are read from the menu family at each push, so later
  // changes to the menu reach the tray when it is pushed again.
  t.menu = rid->get<std::uint64_t>();
  return true;
}

// `name` serves only the error text, so that one reader can speak for several fields.
bool read_text(OperationCall& c, const nlohmann::json* value, const char* name, std::string& out) {
  // Null clears the text and counts as success, which is how a page takes a tooltip or title away.
  if (!value || value->is_null()) return out.clear(), true;
  if (!value->is_string()) return c.fail("`" + std::string(name) + "` must be text, or null for none"), false;
  out = value->get<std::string>();
  return true;
}

bool read_temp_dir(OperationCall& c, const nlohmann::json* value, TrayNode& t) {
  if (!value || value->is_null()) return t.temp_dir.clear(), true;
  // Only the form of the path is checked here, not whether the folder exists.
  if (!value->is_string() || !std::filesystem::path(value->get<std::string>()).is_absolute())
    return c.fail("the icon folder must be an absolute path"), false;
  t.temp_dir = value->get<std::string>();
  return true;
}

// What only another desktop does: the flag is accepted where it asks for
// what this one does anyway.
bool read_template_flag(OperationCall& c, const nlohmann::json* value) {
  // Absent, null and false all pass without touching the node, as nothing about the flag is
  // stored; true is a valid value but still ends in a failure.
  if (!value || value->is_null() || (value->is_boolean() && !value->get<bool>())) return true;
  if (!value->is_boolean()) return c.fail("`asTemplate` must be true or false"), false;
  c.fail("template icons are " + std::string(Shell::kUnsupportedHere));
  return false;
}
bool read_left_click_flag(OperationCall& c, const nlohmann::json* value) {
  // The mirror image of the template flag: here true is what passes and false is what gets
  // refused.
  if (!value || value->is_null() || (value->is_boolean() && value->get<bool>())) return true;
  if (!value->is_boolean()) return c.fail("`onLeft` must be true or false"), false;
  c.fail("the desktop's tray decides what a left click does; keeping the menu off it is " +
         std::string(Shell::kUnsupportedHere));
  return false;
}

// Sends the whole state of the tray, not just what changed, under its id. It does not answer the
// call itself, so callers decide whether a failure reaches the page.
std::expected<void, ShellError> push(OperationCall& c, const TrayNode& t) {
  PageTray tray;
  tray.id = t.id;
  tray.icon = t.icon;
  if (t.icon_image) {
    // The image may have been released since it was set; the tray is then pushed without pixels
    // instead of failing.
    if (const RgbaImage* image = c.images.find(*t.icon_image)) {
      tray.icon_rgba = image->rgba;
      tray.icon_width = image->width;
      tray.icon_height = image->height;
    }
  }
  tray.temp_dir = t.temp_dir;
  tray.tooltip = t.tooltip;
  tray.title = t.title;
  tray.visible = t.visible;
  // Expands the menu as it stands now; the shell gets a snapshot, which is why
  // refresh_page_trays() exists.
  if (t.menu) tray.menu = c.menus.entries(*t.menu);
  // Runs long after this call has ended, when the user picks an item, so it captures the shell and
  // the menus by pointer and never `c`. Both have to outlive the tray.
  return c.shell.put_page_tray(tray, [shell = &c.shell, menus = &c.menus](std::uint64_t item) {
    activate_menu_item(*shell, *menus, item);
  });
}

// Has already answered with a failure when it returns null, so a caller must simply return.
TrayNode* tray_of(OperationCall& c) {
  auto rid = c.count("rid");
  TrayNode* t = rid ? c.trays.find(*rid) : nullptr;
  if (!t) c.fail("no tray icon with that `rid`");
  return t;
}

// Changes one tray icon by `change`, shows the change and answers it.
template <typename Change>
void update(OperationCall& c, Change change) {
  TrayNode* t = tray_of(c);
  if (!t) return;
  // The change is made on a copy and stored only after the shell has accepted it. If `change` or
  // push() fails, the stored node still matches what the desktop shows.
  TrayNode changed = *t;
  // A `change` that returns false must have answered the call itself, or the page would get no
  // answer from here.
  if (!change(changed)) return;
  if (auto r = push(c, changed); !r) return c.fail(r.error().text);
  *t = std::move(changed);
  c.ok(nullptr);
}

}  // namespace

// Sends each tray that has a menu again, so that it shows the menu's present entries. One failing
// does not stop the others, and nothing is answered on `c`, which still belongs to the operation
// that called this.
void refresh_page_trays(OperationCall& c) {
  for (auto& [_, t] : c.trays.trays)
    if (t.menu) (void)push(c, t);
}

void add_tray_operations(Operations& ops) {
  ops["plugin:tray|new"] = [](OperationCall& c) {
    const nlohmann::json* given = c.member("options");
    if (given && !given->is_null() && !given->is_object()) return c.fail("`options` must be an object");
    // Missing or null options become an empty object, so each lookup below finds nothing and the
    // readers fall back to their defaults.
    const nlohmann::json o = given && given->is_object() ? *given : nlohmann::json::object();
    auto at = [&o](const char* name) -> const nlohmann::json* {
      auto it = o.find(name);
      return it == o.end() ? nullptr : &*it;
    };
    TrayNode t;
    t.owner = access::resource_owner(c.caller());
    t.port = c.request.channels;
    if (auto h = c.count("handler")) t.handler = *h;
    // The first reader to fail has already answered, and || stops there, so the page gets a single
    // answer. Nothing has been shown or stored by this point.
    if (!read_text(c, at("id"), "options.id", t.id) || !read_icon(c, at("icon"), t) || !read_menu(c, at("menu"), t) ||
        !read_text(c, at("tooltip"), "options.tooltip", t.tooltip) ||
        !read_text(c, at("title"), "options.title", t.title) || !read_temp_dir(c, at("tempDirPath"), t) ||
        !read_template_flag(c, at("iconAsTemplate")) || !read_left_click_flag(c, at("menuOnLeftClick")) ||
        !read_left_click_flag(c, at("showMenuOnLeftClick")))
      return;
    // The number is drawn from the image table's counter. It also makes the default id: rid 12
    // without a given id becomes "tray-12".
    const std::uint64_t rid = c.images.next_rid();
    if (t.id.empty()) t.id = "tray-" + std::to_string(rid);
    // Must come before the push: the shell goes by id, so a second tray under a taken id would
    // overwrite the one on show instead of adding another.
    if (c.trays.rid_of(t.id)) return c.fail("a tray icon with the id " + t.id + " exists");
    // Shown first and stored after, so a tray the shell refuses leaves no entry behind.
    if (auto r = push(c, t); !r) return c.fail(r.error().text);
    // Copied because the node is moved into the map before the answer is built.
    const std::string id = t.id;
    c.trays.trays.emplace(rid, std::move(t));
    c.ok(nlohmann::json::array({rid, id}));
  };
  ops["plugin:tray|get_by_id"] = [](OperationCall& c) {
    auto id = c.text("id");
    if (!id) return c.fail("missing `id`");
    auto rid = c.trays.rid_of(*id);
    // An unknown id is an ordinary answer of null here, while remove_by_id treats it as a failure.
    c.ok(rid ? nlohmann::json(*rid) : nlohmann::json(nullptr));
  };
  ops["plugin:tray|remove_by_id"] = [](OperationCall& c) {
    auto id = c.text("id");
    if (!id) return c.fail("missing `id`");
    auto rid = c.trays.rid_of(*id);
    if (!rid) return c.fail("no tray icon with the id " + *id);
    c.shell.remove_page_tray(*id);
    c.trays.trays.erase(*rid);
    c.ok(nullptr);
  };
  ops["plugin:tray|set_icon"] = [](OperationCall& c) {
    update(c, [&c](TrayNode& t) { return read_icon(c, c.member("icon"), t); });
  };
  ops["plugin:tray|set_icon_with_as_template"] = [](OperationCall& c) {
    // The flag is read first, so a request for a template icon is refused before its icon is
    // looked at.
    update(c, [&c](TrayNode& t) { return read_template_flag(c, c.member("asTemplate")) && read_icon(c, c.member("icon"), t); });
  };
  ops["plugin:tray|set_icon_as_template"] = [](OperationCall& c) {
    update(c, [&c](TrayNode&) {
      // The flag is this operation's only argument, so null or none is an error here although
      // read_template_flag() would let it pass. A false leaves the node unchanged, and update()
      // pushes it again as it is.
      const nlohmann::json* flag = c.member("asTemplate");
      if (!flag || !flag->is_boolean()) return c.fail("`asTemplate` must be true or false"), false;
      return read_template_flag(c, flag);
    });
  };
  ops["plugin:tray|set_menu"] = [](OperationCall& c) {
    update(c, [&c](TrayNode& t) { return read_menu(c, c.member("menu"), t); });
  };
  ops["plugin:tray|set_tooltip"] = [](OperationCall& c) {
    update(c, [&c](TrayNode& t) { return read_text(c, c.member("tooltip"), "tooltip", t.tooltip); });
  };
  ops["plugin:tray|set_title"] = [](OperationCall& c) {
    update(c, [&c](TrayNode& t) { return read_text(c, c.member("title"), "title", t.title); });
  };
  ops["plugin:tray|set_visible"] = [](OperationCall& c) {
    update(c, [&c](TrayNode& t) {
      const nlohmann::json* visible = c.member("visible");
      if (!visible || !visible->is_boolean()) return c.fail("`visible` must be true or false"), false;
      t.visible = visible->get<bool>();
      return true;
    });
  };
  ops["plugin:tray|set_temp_dir_path"] = [](OperationCall& c) {
    update(c, [&c](TrayNode& t) { return read_temp_dir(c, c.member("path"), t); });
  };
  ops["plugin:tray|set_show_menu_on_left_click"] = [](OperationCall& c) {
    update(c, [&c](TrayNode&) {
      // Must be given explicitly, as in set_icon_as_template; true then succeeds without changing
      // the node.
      const nlohmann::json* flag = c.member("onLeft");
      if (!flag || !flag->is_boolean()) return c.fail("`onLeft` must be true or false"), false;
      return read_left_click_flag(c, flag);
    });
  };
}

}  // namespace novra::shell
