// The window and web-view families. Every window holds one web view under
// the window's own label.
#include <cmath>

#include "shell/operations/operation_call.hpp"
#include "shell/shell.hpp"

namespace novra::shell {
namespace {

// These two fix the key names pages read; positions and sizes go out as whole physical pixels.
nlohmann::json position(int x, int y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Geometry answers, physical pixels.
template <typename F>
Operation geometry(F) {
  // The argument serves only to carry its type: F{} makes a fresh callable inside the handler.
  // That works for lambdas without captures, and one that captures would not compile.
  return [](OperationCall& c) {
    auto label = c.target_window();
    if (!label) return;
    auto g = c.shell.window_geometry(*label);
    // No geometry can mean a shell without a window system or a window that is not there; both are
    // answered as unsupported.
    if (!g) return c.unsupported();
    c.ok(F{}(*g));
  };
}

// Serves each query name registered below; what to ask is taken from the operation's own key
// rather than from an argument.
void state_query(OperationCall& c) {
  auto label = c.target_window();
  if (!label) return;
  // "plugin:window|is_maximized" gives "is_maximized". The names registered here must therefore be
  // spelled as window_state() expects them.
  const std::string_view query = std::string_view(c.key).substr(c.key.find('|') + 1);
  auto r = c.shell.window_state(*label, query);
  if (!r) return c.fail(r.error().text);
  // The shell answers in JSON text, parsed here so that the page gets a value and not a quoted
  // string. The last argument turns exceptions off, so malformed text yields a discarded value
  // instead of throwing.
  c.ok(nlohmann::json::parse(*r, nullptr, false));
}

}  // namespace

void add_window_operations(Operations& ops) {
  ops["plugin:window|get_all_windows"] = [](OperationCall& c) { c.ok(c.shell.window_labels()); };
  ops["plugin:window|close"] = [](OperationCall& c) {
    auto label = c.target_window();
    if (!label) return;
    // Answered first: the page asking may be the one that goes.
    c.ok(nullptr);
    // Runs after this handler has returned, so the label is copied in and `c` is left out; only
    // the shell is held by reference. The result is dropped because the page already has its
    // answer.
    c.shell.post_to_main([&shell = c.shell, l = *label] { (void)shell.close_window(l); });
  };
  ops["plugin:window|scale_factor"] = geometry([](const WindowGeometry& g) { return nlohmann::json(g.scale); });
  ops["plugin:window|inner_position"] =
      geometry([](const WindowGeometry& g) { return position(g.inner_x, g.inner_y); });
  ops["plugin:window|outer_position"] =
      geometry([](const WindowGeometry& g) { return position(g.outer_x, g.outer_y); });
  ops["plugin:window|inner_size"] =
      geometry([](const WindowGeometry& g) { return size(g.inner_width, g.inner_height); });
  ops["plugin:window|outer_size"] =
      geometry([](const WindowGeometry& g) { return size(g.outer_width, g.outer_height); });
  ops["plugin:window|is_visible"] = geometry([](const WindowGeometry& g) { return nlohmann::json(g.visible); });
  ops["plugin:window|is_minimized"] = geometry([](const WindowGeometry& g) { return nlohmann::json(g.minimized); });
  // Adding a name here is enough to offer another query, provided the shell's window_state() knows
  // it.
  for (const char* query :
       {"is_fullscreen", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_enabled", "is_always_on_top", "title", "theme", "current_monitor",
        "primary_monitor", "available_monitors", "cursor_position", "monitor_from_point"})
    ops[std::string("plugin:window|") + query] = state_query;
  ops["plugin:window|internal_toggle_maximize"] = [](OperationCall& c) {
    auto label = c.target_window();
    if (!label) return;
    if (auto r = c.shell.toggle_maximize(*label); !r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
}

void add_webview_operations(Operations& ops) {
  ops["plugin:webview|get_all_webviews"] = [](OperationCall& c) {
    nlohmann::json out = nlohmann::json::array();
    for (const std::string& l : c.shell.window_labels()) out.push_back({{"label", l}, {"windowLabel", l}});
    c.ok(out);
  };
  ops["plugin:webview|set_webview_zoom"] = [](OperationCall& c) {
    auto value = c.number("value");
    // The finite test is needed for NaN, which is neither <= 0 nor > 10 and would slip past both
    // comparisons. So 0.5 and 10 pass, while 0 and 10.5 are refused.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value > 10)
      return c.fail("`value` must be a zoom factor above 0 and at most 10");
    auto label = c.target_window();
    if (!label) return;
    if (auto r = c.shell.set_webview_zoom(*label, *value); !r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
  ops["plugin:webview|internal_toggle_devtools"] = [](OperationCall& c) {
    auto label = c.target_window();
    if (!label) return;
    if (auto r = c.shell.toggle_devtools(*label); !r) return c.fail(r.error().text);
    c.ok(nullptr);
  };
  // The web view fills its window's content area.
  ops["plugin:webview|webview_position"] = geometry([](const WindowGeometry&) { return position(0, 0); });
  // The same numbers as inner_size, in physical pixels; the position above is relative to the
  // window, not to the screen.
  ops["plugin:webview|webview_size"] =
      geometry([](const WindowGeometry& g) { return size(g.inner_width, g.inner_height); });
}

}  // namespace novra::shell
