/*
 * Opens chip windows, or brings an open one back to the front. chip_window_open and
 * caps_window_open each turn their arguments into a ChipWindowSpec, and chip_window_build does the
 * rest for both. The window label is the identity: the same label means the same window, and it is
 * also the key in windows_of_chips and in the genie state's closing, stage and origins. The genie
 * state's locks are taken one after another, never nested.
 */
#include "src/plugins/chip_windows.hpp"

#include "src/plugins/chips_state.hpp"

namespace novra::app::plugins {

// Each character outside ASCII letters, digits and "-/:_" becomes one underscore, however many
// bytes it takes. The lead byte gives the length: "é" is C3 A9, so len is 2 and the result is a
// single "_"; "a b" gives "a_b".
std::string window_label_sanitize(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    const bool keep = len == 1 && (std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
    // A character cut off at the end of the text would step past it; the step is held to the bytes
    // left.
    i += std::min(len, text.size() - i);
  }
  return out;
}

std::string chip_window_init_script(const nlohmann::json& query) {
  return "window.__novraPluginWin = " + query.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

std::expected<void, core::ApiError> chip_window_build(ChipsState& chips, const std::shared_ptr<GenieState>& genie,
                                                      const ChipWindowSpec& spec, const BindChipWindow& bind) {
  WindowOps& windows = *chips.windows;
  const std::string chip_id = spec.query.value("plugin", std::string());
  if (windows.exists(spec.label)) {
    bool was_closing;
    {
      // Erasing the label calls off a close that is still under way, since the window is wanted
      // again. The result tells whether there was one.
      std::lock_guard lock(genie->closing.mutex);
      was_closing = genie->closing.value.erase(spec.label) > 0;
    }
    if (was_closing) {
      bool on_stage;
      {
        std::lock_guard lock(genie->stage.mutex);
        // The stage may by now belong to another window's animation, so it is cleared only if it
        // still holds this label.
        on_stage = genie->stage.value && genie->stage.value->label == spec.label;
        if (on_stage) genie->stage.value.reset();
      }
      // Called after the stage lock is released.
      if (on_stage) genie_clear(*genie);
    }
    windows.unminimize(spec.label);
    windows.show(spec.label);
    windows.focus(spec.label);
    return {};
  }

  AppWindowSpec w;
  w.label = spec.label;
  w.page = "index.html";
  w.title = spec.title;
  w.width = spec.width;
  w.height = spec.height;
  w.min_width = spec.min_width;
  w.min_height = spec.min_height;
  w.init_scripts = {chip_window_init_script(spec.query)};
  w.query = spec.query;
  if (spec.genie) {
    // The window is created hidden because the genie animation leads up to it. Each way out below
    // that plays no animation must therefore show it itself, or it would stay invisible.
    w.visible = false;
    const auto& rgb = spec.genie->request.colors.bgRgb;
    w.background = shell::Rgba{rgb[0], rgb[1], rgb[2], 255};
  }
  {
    // Recorded before the window exists, so that events for the chip already include this label
    // when its page starts. A failed creation takes the entry out again.
    std::lock_guard lock(chips.windows_of_chips.mutex);
    chips.windows_of_chips.value[spec.label] = chip_id;
  }
  if (bind) bind(spec.label, chip_id);
  if (auto made = windows.create(w); !made) {
    std::lock_guard lock(chips.windows_of_chips.mutex);
    chips.windows_of_chips.value.erase(spec.label);
    return std::unexpected(core::api_error_internal_text("failed to open window: " + made.error()));
  }
  if (!spec.genie) return {};

  auto show_plainly = [&] {
    windows.show(spec.label);
    windows.focus(spec.label);
  };
  auto start = window_point_to_screen(windows, spec.genie->from, spec.genie->request);
  if (!start) {
    show_plainly();
    return {};
  }
  const auto& request = spec.genie->request;
  if (!genie_play(genie, spec.label, *start, spec.title, request.colors, request.values, false)) {
    show_plainly();
    return {};
  }
  {
    // Kept only once the animation has started. A window shown plainly gets neither an origin nor
    // the close handler below.
    std::lock_guard lock(genie->origins.mutex);
    genie->origins.value[spec.label] = GenieOrigin{spec.genie->from, spec.title, request};
  }
  // The handler runs after this function has returned, so it holds the genie state by shared
  // pointer and its own copy of the label.
  windows.on_close_requested(spec.label, [genie, label = spec.label] { return genie_close_handler(genie, label); });
  return {};
}

std::expected<void, core::ApiError> chip_window_open(ChipsState& chips, const std::shared_ptr<GenieState>& genie,
                                                     const std::string& from, const std::string& chip_id,
                                                     const std::string& title, std::optional<std::string> route,
                                                     std::optional<GenieRequest> request, const BindChipWindow& bind) {
  const std::string label = window_label_sanitize("pluginwin-" + chip_id + "-chip");
  // An empty route or one of more than 500 bytes counts as none; the window still opens.
  if (route && (route->empty() || route->size() > 500)) route.reset();
  // An open window is not created again and so never sees the new query; the route reaches its
  // page as an event instead. A new window finds it in the query's params.
  if (route && chips.windows->exists(label)) {
    nlohmann::json payload = {{"chipId", chip_id}, {"route", *route}};
    chips.windows->emit_to(label, "novra-chip-route", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  ChipWindowSpec spec;
  if (request) spec.genie = ChipWindowGenie{from, std::move(*request)};
  spec.label = label;
  spec.title = title;
  spec.query = {{"plugin", chip_id},
                {"surface", "chip"},
                {"params", route ? nlohmann::json{{"route", *route}} : nlohmann::json::object()}};
  spec.width = 1200;
  spec.height = 800;
  spec.min_width = 640;
  spec.min_height = 480;
  return chip_window_build(chips, genie, spec, bind);
}

std::expected<void, core::ApiError> caps_window_open(ChipsState& chips, const std::shared_ptr<GenieState>& genie,
                                                     const std::string& chip_id, const nlohmann::json& req,
                                                     const BindChipWindow& bind) {
  // The gate comes before any reading of the request. The borrowed lookup is enough, as it is used
  // up within this statement.
  if (auto allowed = caps::caps_gate_check(chip_grants_of(chips),
                                           chip_id, "window:open");
      !allowed)
    return std::unexpected(std::move(allowed).error());
  auto text_member = [&](const char* key, std::string fallback) {
    if (req.is_object()) {
      auto it = req.find(key);
      if (it != req.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
  };
  // A member of the wrong type counts as missing: a width of "900" in quotes gives 560, while 900
  // gives 900.
  auto number_member = [&](const char* key, double fallback) {
    if (req.is_object()) {
      auto it = req.find(key);
      if (it != req.end() && it->is_number()) return it->get<double>();
    }
    return fallback;
  };
  nlohmann::json params = nlohmann::json::object();
  if (req.is_object()) {
    if (auto it = req.find("params"); it != req.end()) params = *it;
  }
  ChipWindowSpec spec;
  // For chip "notes" without a key the label is "pluginwin-notes-main"; another key gives the chip
  // a further window.
  spec.label = window_label_sanitize("pluginwin-" + chip_id + "-" + text_member("key", "main"));
  spec.title = text_member("title", "Novra");
  spec.query = {{"plugin", chip_id}, {"surface", text_member("surface", "main")}, {"params", params}};
  spec.width = number_member("width", 560);
  spec.height = number_member("height", 640);
  spec.min_width = 360;
  spec.min_height = 420;
  return chip_window_build(chips, genie, spec, bind);
}

}  // namespace novra::app::plugins
