/*
 * Plays an animation between a point on screen and a chip window's rectangle, drawn by a page in
 * one transparent overlay window. genie_play fits the overlay around both, puts the animation on
 * stage under a new id and sends the page its data. genie_finish or the watchdog timer later takes
 * it off the stage, which shows an opened window or destroys a closed one. The stage holds one
 * animation, so a new one first ends the old. Stage, closing marks and origins have a mutex each,
 * and finish_stage releases the stage before it touches windows.
 */
#include "novra-windows/genie.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/runtime.hpp"
#include "novra-log/logging.hpp"

namespace novra::windows {

namespace json = core::json;

namespace {

json::Result<GenieColors> read_genie_colors(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"bg", "bgRgb", "ink", "muted", "line"};
  auto r = TRY(json::Record::open(v, "GenieColors", kFields));
  GenieColors c;
  c.bg = TRY(r.required<std::string>("bg"));
  auto rgb = TRY(r.required<std::vector<std::uint8_t>>("bgRgb"));
  // The vector can come back with any length, so the count is checked before three elements are
  // read.
  if (rgb.size() != 3) return std::unexpected(json::Error{"bgRgb must hold exactly three numbers", 0, 0});
  c.bgRgb = {rgb[0], rgb[1], rgb[2]};
  c.ink = TRY(r.required<std::string>("ink"));
  c.muted = TRY(r.required<std::string>("muted"));
  c.line = TRY(r.required<std::string>("line"));
  return c;
}

// Truncates toward zero and saturates; not a number gives 0.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  // Both limits are exact as doubles, and converting a value outside them would be undefined. So
  // 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647.
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A timer on the app's runtime: its shutdown drops what has not fired. Before
// start-up attaches the runtime there is nothing to run it on.
void later(const GenieState& genie, std::chrono::milliseconds delay, std::function<void()> work) {
  if (genie.runtime) (void)genie.runtime->call_after(delay, std::move(work));
}

// Ends the animation on stage (that one only when check_id), showing its
// window or destroying a closed one; clear_after times the overlay's clear.
void finish_stage(const std::shared_ptr<GenieState>& genie, bool check_id, std::uint64_t id, bool clear_after);

}  // namespace

json::Result<GenieRequest> read_genie_request(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"x", "y", "viewWidth", "colors", "values"};
  auto r = TRY(json::Record::open(v, "GenieRequest", kFields));
  GenieRequest g;
  g.x = TRY(r.required<double>("x"));
  g.y = TRY(r.required<double>("y"));
  g.viewWidth = TRY(r.required<double>("viewWidth"));
  g.colors = TRY(r.required_with("colors", read_genie_colors));
  g.values = TRY(r.required<nlohmann::json>("values"));
  return g;
}

// bgRgb is not sent to the page; it serves as the native background when the chip window is
// created.
void write_json(json::Writer& w, const GeniePlay& p) {
  w.begin_object().member("id", p.id).member("closing", p.closing).member("title", p.title);
  w.key("source").begin_object().member("x", p.source.x).member("y", p.source.y).end_object();
  w.key("target")
      .begin_object()
      .member("x", p.target.x)
      .member("y", p.target.y)
      .member("width", p.target.width)
      .member("height", p.target.height)
      .end_object();
  w.key("colors")
      .begin_object()
      .member("bg", p.colors.bg)
      .member("ink", p.colors.ink)
      .member("muted", p.colors.muted)
      .member("line", p.colors.line)
      .end_object();
  w.key("values").free_value(p.values);
  w.end_object();
}

std::optional<PhysicalPoint> window_point_to_screen(WindowOps& windows, std::string_view label,
                                                    const GenieRequest& request) {
  auto visible = windows.is_visible(label);
  // An unknown visibility counts as hidden, while an unknown minimized state counts as not
  // minimized.
  if (!visible || !*visible) return std::nullopt;
  if (windows.is_minimized(label).value_or(false)) return std::nullopt;
  auto at = windows.inner_position(label);
  auto size = windows.inner_size(label);
  if (!at || !size) return std::nullopt;
  // Page units become physical pixels through the window's width: 1600 pixels over a viewWidth of
  // 800 is a ratio of 2, so x = 100 lands 200 pixels right of the inner edge. The same ratio
  // serves y. The lower bound of 1 avoids dividing by zero.
  const double ratio = static_cast<double>(size->width) / std::max(request.viewWidth, 1.0);
  return PhysicalPoint{at->x + to_i32(request.x * ratio), at->y + to_i32(request.y * ratio)};
}

// False means that no animation started and the caller must show or close the window itself. True
// means that the window is left to finish_stage.
bool genie_play(const std::shared_ptr<GenieState>& genie, std::string_view chip_label, PhysicalPoint start,
                std::string_view title, const GenieColors& colors, const nlohmann::json& values, bool closing) {
  WindowOps& windows = *genie->windows;
  if (!genie->ready.load() || !windows.exists(kGenieLabel)) return false;
  // Measured before the stage is touched, so that a window without a readable place leaves the
  // running animation alone.
  auto outer_at = windows.outer_position(chip_label);
  auto outer_size = windows.outer_size(chip_label);
  if (!outer_at || !outer_size) return false;
  // The animation on stage ends here without a clear of its own: this one
  // takes the overlay, and a clear timed for the old one could land after
  // this one started.
  finish_stage(genie, false, 0, false);

  const double cx = outer_at->x, cy = outer_at->y, cw = outer_size->width, ch = outer_size->height;
  const double sx = start.x, sy = start.y;
  // The overlay covers window and point with 60 pixels to spare on each side. For a 400 by 300
  // window at (300, 200) and a start of (100, 500), it sits at (40, 140) and measures 720 by 420.
  const double left = std::min(cx, sx) - 60, top = std::min(cy, sy) - 60;
  const double width = std::max(cx + cw, sx) - std::min(cx, sx) + 120;
  const double height = std::max(cy + ch, sy) - std::min(cy, sy) + 120;
  if (!windows.set_position(kGenieLabel, {to_i32(left), to_i32(top)}) ||
      !windows.set_size(kGenieLabel, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})) {
    // The previous animation was ended without a timed clear, so an overlay that cannot be placed
    // has to be cleared here.
    genie_clear(*genie);
    return false;
  }
  // Read after the move, because the scale can differ between monitors. Dividing by it turns
  // physical pixels into the page's own units.
  const double s = windows.scale_factor(kGenieLabel).value_or(1.0);

  // A new id for each animation lets a late finish or watchdog of an earlier one be told apart and
  // ignored.
  const std::uint64_t id = genie->counter.fetch_add(1) + 1;
  {
    // On stage before the page hears of it, so that even an immediate finish finds its entry.
    std::lock_guard lock(genie->stage.mutex);
    genie->stage.value = GenieOnStage{std::string(chip_label), id, closing};
  }
  windows.show(kGenieLabel);
  GeniePlay play{id,
                 closing,
                 std::string(title),
                 {(sx - left) / s, (sy - top) / s},
                 {(cx - left) / s, (cy - top) / s, cw / s, ch / s},
                 colors,
                 values};
  auto text = json::to_text(play, json::Style::Compact);
  if (!text || !windows.emit_to(kGenieLabel, "genie-play", std::move(*text))) {
    // A page that cannot be told would never report the end, so the animation ends at once. The
    // result is still true, because the window has been dealt with.
    genie_finish(genie, true, id);
    return true;
  }
  // Ends the animation if the page does not report back in time. If it is already over, the id no
  // longer matches and nothing happens.
  later(*genie, genie->timings.watchdog, [genie, id] { genie_finish(genie, true, id); });
  return true;
}

void genie_finish(const std::shared_ptr<GenieState>& genie, bool check_id, std::uint64_t id) {
  finish_stage(genie, check_id, id, true);
}

namespace {

void finish_stage(const std::shared_ptr<GenieState>& genie, bool check_id, std::uint64_t id, bool clear_after) {
  std::optional<GenieOnStage> done;
  {
    std::lock_guard lock(genie->stage.mutex);
    // Checking and taking happen under one lock, so when the page's report and the watchdog meet,
    // only one of them gets the animation.
    if (check_id && (!genie->stage.value || genie->stage.value->id != id)) return;
    done = std::exchange(genie->stage.value, std::nullopt);
  }
  if (!done) return;
  WindowOps& windows = *genie->windows;
  if (done->closing) {
    {
      std::lock_guard lock(genie->closing.mutex);
      genie->closing.value.erase(done->label);
    }
    {
      std::lock_guard lock(genie->origins.mutex);
      genie->origins.value.erase(done->label);
    }
    if (windows.exists(done->label)) windows.destroy(done->label);
    // A closing animation clears the overlay at once, whatever clear_after says; when genie_play
    // is the caller, it shows the overlay again afterwards.
    genie_clear(*genie);
    return;
  }
  windows.show(done->label);
  windows.focus(done->label);
  if (!clear_after) return;
  // The chip window is shown first and the overlay goes a little later. By then another animation
  // may be on stage, and clearing would hide it, hence the second look.
  later(*genie, genie->timings.clear_delay, [genie] {
    bool empty;
    {
      std::lock_guard lock(genie->stage.mutex);
      empty = !genie->stage.value.has_value();
    }
    if (empty) genie_clear(*genie);
  });
}

}  // namespace

// The page is told to clear before the overlay is hidden; "null" is the event's JSON payload.
void genie_clear(GenieState& genie) {
  WindowOps& windows = *genie.windows;
  if (!windows.exists(kGenieLabel)) return;
  windows.emit_to(kGenieLabel, "genie-clear", "null");
  windows.hide(kGenieLabel);
}

// True means that the animation has taken over the close: the window is hidden here and destroyed
// when the animation ends. False leaves the close to go ahead plainly, as when the window has no
// origin or the origin's window is gone or out of sight.
bool genie_close_handler(const std::shared_ptr<GenieState>& genie, const std::string& label) {
  {
    std::lock_guard lock(genie->closing.mutex);
    // A window already marked is not animated a second time.
    if (genie->closing.value.contains(label)) return false;
  }
  std::optional<PhysicalPoint> point;
  GenieOrigin origin;
  {
    std::lock_guard lock(genie->origins.mutex);
    auto it = genie->origins.value.find(label);
    if (it == genie->origins.value.end()) return false;
    if (!genie->windows->exists(it->second.from)) return false;
    point = window_point_to_screen(*genie->windows, it->second.from, it->second.request);
    if (!point) return false;
    // Copied so that the lock is free before genie_play runs, since finish_stage takes the same
    // lock when it ends a closing animation.
    origin = it->second;
  }
  {
    std::lock_guard lock(genie->closing.mutex);
    // Marked before playing, so that chip_window_build can recognise and take back a close under
    // way and finish_stage can remove the mark.
    genie->closing.value.insert(label);
  }
  if (genie_play(genie, label, *point, origin.title, origin.request.colors, origin.request.values, true)) {
    genie->windows->hide(label);
    return true;
  }
  std::lock_guard lock(genie->closing.mutex);
  // Left in place, the mark would make later close requests skip the animation.
  genie->closing.value.erase(label);
  return false;
}

// The overlay lies above other windows, so it takes neither focus nor clicks, and it stays hidden
// until genie_play shows it.
AppWindowSpec genie_overlay_spec() {
  AppWindowSpec desc;
  desc.label = std::string(kGenieLabel);
  desc.page = "genie.html";
  desc.title = "Novra";
  desc.centred = false;
  desc.visible = false;
  desc.transparent = true;
  desc.decorations = false;
  desc.shadow = false;
  desc.always_on_top = true;
  desc.resizable = false;
  desc.skip_taskbar = true;
  desc.focus = false;
  desc.click_through = true;
  desc.background = shell::Rgba{0, 0, 0, 0};
  return desc;
}

// Can be called again: an existing overlay counts as success. A failure is only logged, since
// genie_play then returns false and chips open without animation. The ready flag that genie_play
// also checks is not set here.
bool genie_create_overlay(GenieState& genie) {
  if (genie.windows->exists(kGenieLabel)) return true;
  auto made = genie.windows->create(genie_overlay_spec());
  if (!made) {
    log::log_event(log::LogLevel::warn, "genie", "overlay not created, chips open plainly: " + made.error().text);
    return false;
  }
  genie.windows->set_ignore_mouse(kGenieLabel, true);
  return true;
}

// True means that the creation was handed to the timer, not that the overlay exists yet.
bool genie_start_overlay_thread(std::shared_ptr<GenieState> genie) {
  // Without a window system there is nothing to animate over (headless).
  if (!genie->windows || !genie->windows->shows_windows()) return false;
  later(*genie, genie->timings.overlay_delay, [genie] { genie_create_overlay(*genie); });
  return true;
}

}  // namespace novra::windows
