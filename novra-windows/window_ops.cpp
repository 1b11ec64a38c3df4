/*
 * Carries out window operations on the shell's main thread, whichever thread asks. Operations on a
 * window go through on_main, which runs the work directly when already on that thread, and
 * otherwise posts it and blocks the caller until it has run; emit_to alone calls the shell
 * straight from the caller's thread. The state queries each take a geometry snapshot and pick
 * their value out of it. Once the main loop has ended, callers get the failure value from not_run
 * instead of waiting.
 */
#include "novra-windows/window_ops.hpp"

#include <climits>
#include <cstdint>
#include <future>

#include "novra-core/percent_coding.hpp"
#include "shell/scheme_url.hpp"

namespace novra::windows {

ShellWindowOps::ShellWindowOps(shell::Shell& shell, bool on_main_thread) : shell_(shell) {
  // The posted task holds its own reference to the stored id, so it may run after this object is
  // gone. Until it runs, the id is the default one, which equals no running thread, so calls are
  // posted.
  if (on_main_thread) main_thread_->store(std::this_thread::get_id());
  else shell_.post_to_main([main = main_thread_] { main->store(std::this_thread::get_id()); });
}

namespace {

// What a window operation answers when the main loop has ended before it ran.
template <typename R>
R not_run() {
  // Picked by result type: false for bool, none for optionals, and an error for an expected, whose
  // text create passes on to its caller.
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_same_v<R, bool>) return false;
  else if constexpr (requires { R(std::nullopt); }) return std::nullopt;
  else return R(std::unexpect, shell::ShellError{"the window loop has ended"});
}

}  // namespace

// Runs `work` on the shell's main thread and waits for it; at once when
// called there (close handlers run on it). The shell drops work posted after
// its loop ended, which breaks the promise: the caller hears at once.
template <typename F>
auto ShellWindowOps::on_main(F work) -> decltype(work()) {
  using R = decltype(work());
  // Posting from the main thread and then waiting would deadlock, because the thread that has to
  // run the task would be the one blocked.
  if (main_thread_->load() == std::this_thread::get_id()) return work();
  shell::Shell& shell = shell_;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  // The callers' lambdas capture by reference, which holds only because this function does not
  // return while the task can still run.
  shell.post_to_main([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  // Leaves the posted task as the promise's only owner. With a reference kept here, a dropped task
  // would not break the promise and get() would wait forever.
  promise.reset();
  try {
    // Blocks until the main thread reaches the task, so the caller must not hold a lock that the
    // main thread may need first.
    return future.get();
  } catch (const std::future_error&) {
    return not_run<R>();
  }
}

bool ShellWindowOps::exists(std::string_view label) {
  return on_main([&] { return shell_.has_window(label); });
}

std::expected<void, novra::plugins::PluginError> ShellWindowOps::create(const AppWindowSpec& desc) {
  shell::WindowSpec w;
  w.label = desc.label;
  std::string page = desc.page;
  // The page learns its chip, surface and parameters from the initialization
  // script, and from its address too for shells that run no such scripts.
  w.init_scripts = desc.init_scripts;
  if (desc.query.is_object()) {
    // Only the first key found gets "?", the later ones "&". With plugin "clock", no surface and
    // params {"n":1}, the page gains "?plugin=clock&params=" and the encoded JSON.
    std::string sep = "?";
    for (const char* key : {"plugin", "surface", "params"}) {
      auto it = desc.query.find(key);
      if (it == desc.query.end()) continue;
      // Strings go in without JSON quotes, anything else as compact JSON. Invalid UTF-8 is
      // replaced, as dump would otherwise throw.
      std::string value = it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      page += sep + key + "=" + core::percent_encode(value);
      sep = "&";
    }
  }
  w.url = shell_.url_for(shell::kAppScheme, page);
  w.title = desc.title;
  // The casts drop the fraction, so 800.9 becomes 800.
  w.width = static_cast<int>(desc.width);
  w.height = static_cast<int>(desc.height);
  // Zero or less means no minimum was asked for, and the shell spec keeps its own default.
  if (desc.min_width > 0) w.min_width = static_cast<int>(desc.min_width);
  if (desc.min_height > 0) w.min_height = static_cast<int>(desc.min_height);
  if (desc.background) w.background = *desc.background;
  w.resizable = desc.resizable;
  w.decorations = desc.decorations;
  w.visible = desc.visible;
  w.focus = desc.focus;
  w.transparent = desc.transparent;
  w.always_on_top = desc.always_on_top;
  w.skip_taskbar = desc.skip_taskbar;
  w.click_through = desc.click_through;
  w.centred = desc.centred;
  auto made = on_main([&] { return shell_.create_window(w); });
  if (!made) return std::unexpected(novra::plugins::PluginError{std::move(made).error().text});
  return {};
}

// Each call is a new trip to the main thread, so a position and a size asked for separately may
// belong to different moments.
std::optional<shell::WindowGeometry> ShellWindowOps::geometry(std::string_view label) {
  return on_main([&] { return shell_.window_geometry(label); });
}
std::optional<bool> ShellWindowOps::is_visible(std::string_view label) {
  auto g = geometry(label);
  return g ? std::optional<bool>(g->visible) : std::nullopt;
}
std::optional<bool> ShellWindowOps::is_minimized(std::string_view label) {
  auto g = geometry(label);
  return g ? std::optional<bool>(g->minimized) : std::nullopt;
}

namespace {
std::optional<PhysicalSize> size_of(int width, int height) {
  // A negative length would wrap in the unsigned cast, -1 to 4294967295, so it counts as no
  // answer.
  if (width < 0 || height < 0) return std::nullopt;
  return PhysicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}
}  // namespace

std::optional<PhysicalPoint> ShellWindowOps::inner_position(std::string_view label) {
  auto g = geometry(label);
  return g ? std::optional<PhysicalPoint>(PhysicalPoint{g->inner_x, g->inner_y}) : std::nullopt;
}
std::optional<PhysicalSize> ShellWindowOps::inner_size(std::string_view label) {
  auto g = geometry(label);
  return g ? size_of(g->inner_width, g->inner_height) : std::nullopt;
}
std::optional<PhysicalPoint> ShellWindowOps::outer_position(std::string_view label) {
  auto g = geometry(label);
  return g ? std::optional<PhysicalPoint>(PhysicalPoint{g->outer_x, g->outer_y}) : std::nullopt;
}
std::optional<PhysicalSize> ShellWindowOps::outer_size(std::string_view label) {
  auto g = geometry(label);
  return g ? size_of(g->outer_width, g->outer_height) : std::nullopt;
}
std::optional<double> ShellWindowOps::scale_factor(std::string_view label) {
  auto g = geometry(label);
  return g ? std::optional<double>(g->scale) : std::nullopt;
}
bool ShellWindowOps::set_position(std::string_view label, PhysicalPoint at) {
  return on_main([&] { return shell_.move_window(label, at.x, at.y); });
}
bool ShellWindowOps::set_size(std::string_view label, PhysicalSize size) {
  // Larger values would turn negative in the casts to int below; they are refused before anything
  // is posted.
  if (size.width > static_cast<std::uint32_t>(INT32_MAX) || size.height > static_cast<std::uint32_t>(INT32_MAX))
    return false;
  return on_main([&] {
    return shell_.resize_window(label, static_cast<int>(size.width), static_cast<int>(size.height));
  });
}
bool ShellWindowOps::set_ignore_mouse(std::string_view label, bool ignore) {
  return on_main([&] { return shell_.set_click_through(label, ignore); });
}

bool ShellWindowOps::show(std::string_view label) {
  return on_main([&] { return shell_.show_window(label); });
}
bool ShellWindowOps::hide(std::string_view label) {
  return on_main([&] { return shell_.hide_window(label); });
}
bool ShellWindowOps::focus(std::string_view label) {
  return on_main([&] { return shell_.focus_window(label); });
}
bool ShellWindowOps::unminimize(std::string_view label) { return show(label); }
bool ShellWindowOps::destroy(std::string_view label) {
  return on_main([&] { return shell_.destroy_window(label); });
}
void ShellWindowOps::on_close_requested(std::string_view label, std::function<bool()> handler) {
  on_main([&] { shell_.on_close_requested(label, std::move(handler)); });
}
bool ShellWindowOps::emit_to(std::string_view label, std::string_view event, std::string json_payload) {
  const std::string labels[] = {std::string(label)};
  // Not posted through on_main, so there is no result to wait for: true means handed to the shell,
  // not received by the page.
  shell_.emit_to(labels, event, std::move(json_payload));
  return true;
}

}  // namespace novra::windows
