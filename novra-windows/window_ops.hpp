#pragma once
// What chip windows and the overlay ask of the desktop shell's windows.
// Queries give none when the shell cannot answer them; operations report
// whether they were carried out. Any thread; the implementation posts to the
// shell's main thread as it needs.
#include <cstdint>
#include <expected>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-plugins/plugin_error.hpp"
#include "shell/shell.hpp"

namespace novra::windows {

struct PhysicalPoint {
  std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};

struct AppWindowSpec {
  std::string label;
  std::string page;  // a page of the application, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool centred = true;
  bool resizable = true;
  bool visible = true;
  std::optional<shell::Rgba> background;  // window and web view
  std::vector<std::string> init_scripts;  // main frame, before the page's scripts
  // What the init script tells the page ({"plugin", "surface", "params"}),
  // for a shell that cannot run it: the page reads it from its address.
  nlohmann::json query;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool click_through = false;  // input passes to the windows below
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual bool exists(std::string_view label) = 0;
  [[nodiscard]] virtual std::expected<void, novra::plugins::PluginError> create(const AppWindowSpec& desc) = 0;
  // False where created windows never show a page (see Shell::shows_windows).
  virtual bool shows_windows() { return true; }

  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) = 0;
  virtual std::optional<PhysicalPoint> inner_position(std::string_view label) = 0;
  virtual std::optional<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual std::optional<PhysicalPoint> outer_position(std::string_view label) = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;

  virtual bool set_position(std::string_view label, PhysicalPoint at) = 0;
  virtual bool set_size(std::string_view label, PhysicalSize size) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool destroy(std::string_view label) = 0;
  virtual bool set_ignore_mouse(std::string_view label, bool ignore) = 0;
  // The handler runs on a close request and returns true to hold it.
  virtual void on_close_requested(std::string_view label, std::function<bool()> handler) = 0;
  virtual bool emit_to(std::string_view label, std::string_view event, std::string json_payload) = 0;
};

// Over the shell's interface, on the shell's main thread. A shell without a
// window system reports no geometry, so animations are declined there and
// windows open plainly.
class ShellWindowOps final : public WindowOps {
 public:
  // Made on the shell's main thread (the setup step), which it remembers;
  // made elsewhere, it learns the main thread from its first posted task.
  ShellWindowOps(shell::Shell& shell, bool on_main_thread);

  bool exists(std::string_view label) override;
  [[nodiscard]] std::expected<void, novra::plugins::PluginError> create(const AppWindowSpec& desc) override;
  bool shows_windows() override { return shell_.shows_windows(); }
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  std::optional<PhysicalPoint> inner_position(std::string_view label) override;
  std::optional<PhysicalSize> inner_size(std::string_view label) override;
  std::optional<PhysicalPoint> outer_position(std::string_view label) override;
  std::optional<PhysicalSize> outer_size(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  bool set_position(std::string_view label, PhysicalPoint at) override;
  bool set_size(std::string_view label, PhysicalSize size) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool destroy(std::string_view label) override;
  bool set_ignore_mouse(std::string_view label, bool ignore) override;
  void on_close_requested(std::string_view label, std::function<bool()> handler) override;
  bool emit_to(std::string_view label, std::string_view event, std::string json_payload) override;

 private:
  template <typename F>
  auto on_main(F work) -> decltype(work());
  std::optional<shell::WindowGeometry> geometry(std::string_view label);

  shell::Shell& shell_;
  std::shared_ptr<std::atomic<std::thread::id>> main_thread_ = std::make_shared<std::atomic<std::thread::id>>();
};

}  // namespace novra::windows
