/*
 * Opens chip windows and capability windows, or brings forward the one that already has the label.
 * Both open functions refuse without a window system, work out label, size and page query, and
 * leave the rest to chip_window_build. That function records the owner and binds the window before
 * creating it; if a genie request came along, it then tries the opening animation and otherwise
 * shows the window plainly. The label ties everything together: owners, closing marks, the
 * animation on stage and the origins are all looked up by it.
 */
#include "novra-windows/chip_windows.hpp"


namespace novra::windows {

std::string window_label_sanitize(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The lead byte tells how many bytes the character takes, so "é" (C3 A9) is skipped as a whole
    // and gives one "_" rather than two. The unsigned type matters, since isalnum is undefined for
    // negative values.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    const bool keep = len == 1 && (std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
    // The minimum keeps a sequence cut off at the end from stepping past the text: a final F0
    // advances by 1, not 4.
    i += std::min(len, text.size() - i);
  }
  return out;
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw.
std::string chip_window_init_script(const nlohmann::json& query) {
  return "window.__novraPluginWin = " + query.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

std::expected<void, core::ApiError> chip_window_build(ChipWindowList list, const std::shared_ptr<GenieState>& genie,
                                                      const ChipWindowSpec& desc, const BindChipWindow& bind) {
  WindowOps& windows = list.windows;
  const std::string chip_id = desc.query.value("plugin", std::string());
  // An open window is reused as it is: the size, title and query in desc are not applied to it.
  if (windows.exists(desc.label)) {
    bool was_closing;
    {
      std::lock_guard lock(genie->closing.mutex);
      // erase both tests for the mark and removes it under one lock, which takes back a close
      // whose animation is still running.
      was_closing = genie->closing.value.erase(desc.label) > 0;
    }
    if (was_closing) {
      bool on_stage;
      {
        std::lock_guard lock(genie->stage.mutex);
        // Only this window's animation is taken off the stage. With the stage empty, a finish that
        // arrives later finds nothing to do and does not destroy the window being reopened.
        on_stage = genie->stage.value && genie->stage.value->label == desc.label;
        if (on_stage) genie->stage.value.reset();
      }
      if (on_stage) genie_clear(*genie);
    }
    windows.unminimize(desc.label);
    windows.show(desc.label);
    windows.focus(desc.label);
    return {};
  }

  AppWindowSpec w;
  w.label = desc.label;
  w.page = "index.html";
  w.title = desc.title;
  w.width = desc.width;
  w.height = desc.height;
  w.min_width = desc.min_width;
  w.min_height = desc.min_height;
  w.init_scripts = {chip_window_init_script(desc.query)};
  w.query = desc.query;
  if (desc.genie) {
    // Created hidden, so that the window does not appear before its animation has played.
    w.visible = false;
    const auto& rgb = desc.genie->request.colors.bgRgb;
    w.background = shell::Rgba{rgb[0], rgb[1], rgb[2], 255};
  }
  {
    // The owner and the binding are in place before create, so that they already hold when the
    // page starts. A failed create takes the owner entry out again.
    std::lock_guard lock(list.owners.mutex);
    list.owners.value[desc.label] = chip_id;
  }
  if (bind) bind(desc.label, chip_id);
  if (auto made = windows.create(w); !made) {
    std::lock_guard lock(list.owners.mutex);
    list.owners.value.erase(desc.label);
    return std::unexpected(core::api_error_internal("failed to open window: " + made.error().text));
  }
  if (!desc.genie) return {};

  // The window was created hidden, so each path that plays no animation has to show it, or it
  // would stay invisible.
  auto show_plainly = [&] {
    windows.show(desc.label);
    windows.focus(desc.label);
  };
  // There is no start point when the calling window is hidden, minimized or cannot be measured.
  auto start = window_point_to_screen(windows, desc.genie->from, desc.genie->request);
  if (!start) {
    show_plainly();
    return {};
  }
  const auto& request = desc.genie->request;
  // After a success the window is still hidden; the end of the animation shows and focuses it.
  if (!genie_play(genie, desc.label, *start, desc.title, request.colors, request.values, false)) {
    show_plainly();
    return {};
  }
  {
    // Kept for the way back: genie_close_handler needs this entry to animate the close, and
    // without it the window closes plainly.
    std::lock_guard lock(genie->origins.mutex);
    genie->origins.value[desc.label] = GenieOrigin{desc.genie->from, desc.title, request};
  }
  // The window list holds the handler and the overlay state holds the
  // window list, so the handler must not keep the overlay state alive.
  windows.on_close_requested(desc.label, [weak = std::weak_ptr<GenieState>(genie), label = desc.label] {
    auto genie = weak.lock();
    return genie && genie_close_handler(genie, label);
  });
  return {};
}

namespace {

// Without a window system nothing would open: the caller hears so and the
// page shows the chip inline instead of waiting for a window.
std::expected<void, core::ApiError> windows_can_open(ChipWindowList list) {
  if (list.windows.shows_windows()) return {};
  return std::unexpected(core::api_error_invalid_state("chip windows cannot open without a window system"));
}

}  // namespace

std::expected<void, core::ApiError> chip_window_open(ChipWindowList list, const std::shared_ptr<GenieState>& genie,
                                                     const std::string& from, const std::string& chip_id,
                                                     const std::string& title, std::optional<std::string> route,
                                                     std::optional<GenieRequest> request, const BindChipWindow& bind) {
  if (auto shown = windows_can_open(list); !shown) return shown;
  const std::string label = window_label_sanitize("pluginwin-" + chip_id + "-chip");
  // An unusable route is dropped and the window opens anyway: 500 bytes pass, 501 do not.
  if (route && (route->empty() || route->size() > 500)) route.reset();
  // A window that is already open does not get the new query, so the route reaches its page as an
  // event. A new window finds it under "params" instead.
  if (route && list.windows.exists(label)) {
    nlohmann::json payload = {{"chipId", chip_id}, {"route", *route}};
    list.windows.emit_to(label, "novra-chip-route", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  ChipWindowSpec desc;
  if (request) desc.genie = ChipWindowGenie{from, std::move(*request)};
  desc.label = label;
  desc.title = title;
  desc.query = {{"plugin", chip_id},
                {"surface", "chip"},
                {"params", route ? nlohmann::json{{"route", *route}} : nlohmann::json::object()}};
  desc.width = 1200;
  desc.height = 800;
  desc.min_width = 640;
  desc.min_height = 480;
  return chip_window_build(list, genie, desc, bind);
}

std::expected<void, core::ApiError> caps_window_open(ChipWindowList list, const std::shared_ptr<GenieState>& genie,
                                                     const std::string& chip_id, const nlohmann::json& req,
                                                     const BindChipWindow& bind) {
  if (auto shown = windows_can_open(list); !shown) return shown;
  // A member of the wrong type counts as missing, and so does every member when req is not an
  // object: a "title" of 5 gives the fallback.
  auto text_member = [&](const char* key, std::string fallback) {
    if (req.is_object()) {
      auto it = req.find(key);
      if (it != req.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
  };
  auto number_member = [&](const char* key, double fallback) {
    if (req.is_object()) {
      auto it = req.find(key);
      if (it != req.end() && it->is_number()) return it->get<double>();
    }
    return fallback;
  };
  // "params" is passed on whatever its JSON type; only a missing one becomes an empty object.
  nlohmann::json params = nlohmann::json::object();
  if (req.is_object()) {
    if (auto it = req.find("params"); it != req.end()) params = *it;
  }
  ChipWindowSpec desc;
  // Calling again with the same key brings the open window forward. Chip "a.b" with key "x y" gets
  // the label "pluginwin-a_b-x_y".
  desc.label = window_label_sanitize("pluginwin-" + chip_id + "-" + text_member("key", "main"));
  desc.title = text_member("title", "Novra");
  desc.query = {{"plugin", chip_id}, {"surface", text_member("surface", "main")}, {"params", params}};
  desc.width = number_member("width", 560);
  desc.height = number_member("height", 640);
  desc.min_width = 360;
  desc.min_height = 420;
  return chip_window_build(list, genie, desc, bind);
}

}  // namespace novra::windows
