#pragma once
// The overlay animation: a transparent, click-through window "novra-genie"
// over the area between the clicked point and a chip window, which plays one
// animation at a time. The chip window stays hidden (opening) or alive
// (closing) until the overlay page reports the end or the watchdog fires.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/guarded.hpp"
#include "novra-windows/window_ops.hpp"

namespace novra::platform {
class Runtime;
}

namespace novra::windows {

inline constexpr std::string_view kGenieLabel = "novra-genie";

struct GenieColors {
  std::string bg, ink, muted, line;
  std::array<std::uint8_t, 3> bgRgb{};
};

struct GenieRequest {
  double x = 0, y = 0, viewWidth = 0;
  GenieColors colors;
  nlohmann::json values;
};
[[nodiscard]] core::json::Result<GenieRequest> read_genie_request(core::json::ValueRef v);

struct GeniePoint {
  double x = 0, y = 0;
};
struct GenieRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct GeniePlay {
  std::uint64_t id = 0;
  bool closing = false;
  std::string title;
  GeniePoint source;
  GenieRect target;
  GenieColors colors;
  nlohmann::json values;
};
void write_json(core::json::Writer& w, const GeniePlay& play);

struct GenieOrigin {
  std::string from;
  std::string title;
  GenieRequest request;
};

struct GenieOnStage {
  std::string label;
  std::uint64_t id = 0;
  bool closing = false;
};

struct GenieTimings {
  std::chrono::milliseconds overlay_delay{3000};
  std::chrono::milliseconds watchdog{2500};
  std::chrono::milliseconds clear_delay{80};
};

// Never holds two of its locks at once.
struct GenieState {
  std::shared_ptr<WindowOps> windows;
  // Where its timers run: the app's runtime, set with the windows; the
  // fallback runtime while none is set.
  platform::Runtime* runtime = nullptr;
  GenieTimings timings;
  core::Guarded<std::optional<GenieOnStage>> stage;
  std::atomic<std::uint64_t> counter{0};
  core::Guarded<std::map<std::string, GenieOrigin>> origins;
  core::Guarded<std::set<std::string>> closing;
  std::atomic<bool> ready{false};
};

// The request's point in physical screen pixels, or none when the window is
// hidden, minimised or cannot report its inner geometry.
std::optional<PhysicalPoint> window_point_to_screen(WindowOps& windows, std::string_view label,
                                                    const GenieRequest& request);

bool genie_play(const std::shared_ptr<GenieState>& genie, std::string_view chip_label, PhysicalPoint start,
                std::string_view title, const GenieColors& colors, const nlohmann::json& values, bool closing);
void genie_finish(const std::shared_ptr<GenieState>& genie, bool check_id, std::uint64_t id);
void genie_clear(GenieState& genie);
// On a chip window's close request; true holds the request.
bool genie_close_handler(const std::shared_ptr<GenieState>& genie, const std::string& label);

// The overlay window as the overlay creation thread builds it.
AppWindowSpec genie_overlay_spec();
// Waits, then creates the overlay once; a failure is logged, not retried.
// False, and nothing started, where windows never show (headless).
bool genie_start_overlay_thread(std::shared_ptr<GenieState> genie);
bool genie_create_overlay(GenieState& genie);

}  // namespace novra::windows
