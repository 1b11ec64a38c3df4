#pragma once
// Chip windows (one per chip) and a chip's capability windows (one per key):
// each loads the application's main page, told by an initialization script
// which chip, surface and parameters to show.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-windows/genie.hpp"

namespace novra::windows {

// The shell's windows and which of them belong to which chip (label -> chip
// id): a chip's page events reach only its own windows and the main window.
struct ChipWindowList {
  WindowOps& windows;
  core::Guarded<std::map<std::string, std::string>>& owners;
};

// Keeps ASCII letters, digits, "-", "/", ":" and "_"; every other character
// (each non-ASCII scalar value too) becomes one "_".
std::string window_label_sanitize(std::string_view text);

struct ChipWindowGenie {
  std::string from;  // the calling window
  GenieRequest request;
};

struct ChipWindowSpec {
  std::optional<ChipWindowGenie> genie;
  std::string label;
  std::string title;
  nlohmann::json query;  // {"plugin", "surface", "params"}
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
};

// "window.__novraPluginWin = <query>;"
std::string chip_window_init_script(const nlohmann::json& query);

// Binds the window to its chip, so that the chip's page events reach it and
// its page counts as the chip's.
using BindChipWindow = std::function<void(const std::string& label, const std::string& chip_id)>;

[[nodiscard]] std::expected<void, core::ApiError> chip_window_build(ChipWindowList list, const std::shared_ptr<GenieState>& genie,
                                                      const ChipWindowSpec& desc, const BindChipWindow& bind);

// The two commands' bodies, for a caller window `from`, after the caller's
// gate check. A chip window is refused where windows never show (the page
// then shows the chip inline).
[[nodiscard]] std::expected<void, core::ApiError> chip_window_open(ChipWindowList list, const std::shared_ptr<GenieState>& genie,
                                                     const std::string& from, const std::string& chip_id,
                                                     const std::string& title, std::optional<std::string> route,
                                                     std::optional<GenieRequest> request, const BindChipWindow& bind);
[[nodiscard]] std::expected<void, core::ApiError> caps_window_open(ChipWindowList list, const std::shared_ptr<GenieState>& genie,
                                                     const std::string& chip_id, const nlohmann::json& req,
                                                     const BindChipWindow& bind);

}  // namespace novra::windows
