/*
 * Stands in for the window system by keeping windows in a map and logging what is done to them.
 * Getters go through query() and most changes through act(), which share one mutex with the
 * helpers tests use to seed, inspect and await state. Callbacks given to those helpers run under
 * that mutex, which isn't recursive, so they must not call back into this class.
 */
#pragma once
// Windows kept in memory, with the geometry a test gives them, recording
// every operation asked of them.
#include <condition_variable>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "novra-windows/window_ops.hpp"

namespace novra::app::plugins::testing {

using namespace novra::windows;

class FakeWindows final : public WindowOps {
 public:
  struct Window {
    AppWindowSpec desc;
    bool visible = true;
    bool minimized = false;
    bool ignore_mouse = false;
    // Inner and outer differ on purpose-built defaults: the frame is offset by 10 and 30 and adds
    // 20 by 40, so code that mixes up the two gets visibly different numbers.
    PhysicalPoint inner_at{100, 100}, outer_at{90, 70};
    PhysicalSize inner{1000, 700}, outer{1020, 740};
    double scale = 1.0;
    std::function<bool()> on_close;
    // Grows in step with texts: the same index holds the parsed and the raw form of one event.
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> texts;  // the payloads as sent
  };

  std::mutex mutex;
  // Notified by act() and destroy() once they have changed the map.
  std::condition_variable changed;
  // The transparent comparison lets a string_view label be looked up without building a string.
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> log;  // "<operation> <label>"
  bool refuse_create = false;
  bool shows = true;  // false: a shell without a window system

  // Seeds a window without a log entry, unlike create(), so a test's log starts with the
  // operations under test. Adding a label again keeps the window's state.
  void add(const std::string& label) {
    std::lock_guard lock(mutex);
    windows[label].desc.label = label;
  }
  // The label must name an existing window, as the lookup result is used directly.
  template <typename F>
  auto with(std::string_view label, F f) {
    std::lock_guard lock(mutex);
    return f(windows.find(label)->second);
  }
  // Waits for `pred` (under the lock), up to a generous limit.
  template <typename P>
  bool wait_for(P pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return pred(); });
  }
  // What a close request does: the handler, then the shell closes unless held.
  bool request_close(const std::string& label) {
    std::function<bool()> handler;
    {
      std::lock_guard lock(mutex);
      // Copied out so that it runs without the lock; a handler that hides or destroys its window
      // would otherwise deadlock on the mutex.
      handler = windows.at(label).on_close;
    }
    // True from the handler holds the window open. With no handler, or false, the window is
    // destroyed.
    bool held = handler && handler();
    if (!held) destroy(label);
    return held;
  }

  bool shows_windows() override { return shows; }
  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex);
    return windows.contains(label);
  }
  std::expected<void, novra::plugins::PluginError> create(const AppWindowSpec& desc) override {
    std::lock_guard lock(mutex);
    // Logged before the refusal, so a failed attempt still shows in the log.
    note("create", desc.label);
    if (refuse_create) return std::unexpected(novra::plugins::PluginError{"no display"});
    Window w;
    w.desc = desc;
    w.visible = desc.visible;
    // An existing window with this label is replaced, losing its events, geometry and close
    // handler.
    windows[desc.label] = w;
    return {};
  }
  // An unknown label gives nullopt, which callers can tell apart from a real false or zero.
  template <typename T, typename G>
  std::optional<T> query(std::string_view label, G get) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return get(it->second);
  }
  std::optional<bool> is_visible(std::string_view l) override { return query<bool>(l, [](Window& w) { return w.visible; }); }
  std::optional<bool> is_minimized(std::string_view l) override { return query<bool>(l, [](Window& w) { return w.minimized; }); }
  std::optional<PhysicalPoint> inner_position(std::string_view l) override { return query<PhysicalPoint>(l, [](Window& w) { return w.inner_at; }); }
  std::optional<PhysicalSize> inner_size(std::string_view l) override { return query<PhysicalSize>(l, [](Window& w) { return w.inner; }); }
  std::optional<PhysicalPoint> outer_position(std::string_view l) override { return query<PhysicalPoint>(l, [](Window& w) { return w.outer_at; }); }
  std::optional<PhysicalSize> outer_size(std::string_view l) override { return query<PhysicalSize>(l, [](Window& w) { return w.outer; }); }
  std::optional<double> scale_factor(std::string_view l) override { return query<double>(l, [](Window& w) { return w.scale; }); }

  // Logs first and looks up second, so an operation on a missing window is recorded even though it
  // returns false and changes nothing.
  bool act(std::string_view op, std::string_view label, const std::function<void(Window&)>& f) {
    std::lock_guard lock(mutex);
    note(op, label);
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    f(it->second);
    changed.notify_all();
    return true;
  }
  // Moves both corners to the same point, so the default frame offset is gone afterwards;
  // set_size() does the same to both sizes.
  bool set_position(std::string_view l, PhysicalPoint at) override { return act("position", l, [&](Window& w) { w.outer_at = w.inner_at = at; }); }
  bool set_size(std::string_view l, PhysicalSize s) override { return act("size", l, [&](Window& w) { w.outer = w.inner = s; }); }
  bool show(std::string_view l) override { return act("show", l, [](Window& w) { w.visible = true; }); }
  bool hide(std::string_view l) override { return act("hide", l, [](Window& w) { w.visible = false; }); }
  // Changes no field, so the log entry is the only trace of a focus.
  bool focus(std::string_view l) override { return act("focus", l, [](Window&) {}); }
  bool unminimize(std::string_view l) override { return act("unminimize", l, [](Window& w) { w.minimized = false; }); }
  bool destroy(std::string_view l) override {
    std::lock_guard lock(mutex);
    note("destroy", l);
    // False when the window was already gone, though the attempt is logged either way.
    bool had = windows.erase(std::string(l)) > 0;
    changed.notify_all();
    return had;
  }
  bool set_ignore_mouse(std::string_view l, bool ignore) override { return act("ignore-mouse", l, [&](Window& w) { w.ignore_mouse = ignore; }); }
  void on_close_requested(std::string_view l, std::function<bool()> handler) override {
    // For an unknown label the handler is dropped, and only the log shows the call.
    act("close-handler", l, [&](Window& w) { w.on_close = std::move(handler); });
  }
  bool emit_to(std::string_view l, std::string_view event, std::string payload) override {
    // The event name becomes part of the operation: "moved" sent to "main" logs "event:moved
    // main".
    return act("event:" + std::string(event), l,
               [&](Window& w) {
                 // Parsing throws on invalid JSON before either list grows, which keeps the two
                 // aligned.
                 w.events.emplace_back(std::string(event), nlohmann::json::parse(payload));
                 w.texts.push_back(payload);
               });
  }

 private:
  // The caller must already hold the mutex, since this appends to the shared log without locking.
  void note(std::string_view op, std::string_view label) { log.push_back(std::string(op) + " " + std::string(label)); }
};

}  // namespace novra::app::plugins::testing
