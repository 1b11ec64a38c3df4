#pragma once
// What the program asks of its desktop shell, whichever one runs it: the
// WebKitGTK window shell or the headless loopback shell. Calls marked "main
// thread" must come from the thread that runs the shell; the rest are safe
// from any thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"
#include "shell/shell_error.hpp"

namespace novra::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Physical pixels on the screen, as the window system counts them.
struct WindowGeometry {
  bool visible = false;
  bool minimized = false;
  int inner_x = 0, inner_y = 0;  // top-left corner of the content area
  int inner_width = 0, inner_height = 0;
  int outer_x = 0, outer_y = 0;  // top-left corner of the frame the window manager draws
  int outer_width = 0, outer_height = 0;
  double scale = 1.0;  // physical pixels per CSS pixel
};

struct WindowSpec {
  // Every member has a default, so designated initializers name only what they set.
  std::string label{};
  std::string url{};  // absolute, usually scheme_url(kAppScheme, "index.html")
  std::string title{};
  int width = 800, height = 600;
  std::optional<int> min_width{}, min_height{}, max_width{}, max_height{};
  Rgba background{11, 13, 17, 255};
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool click_through = false;  // input passes to what lies below
  bool centred = false;        // placed in the middle of the screen
  // Run in the main frame before the page's own scripts, after the shell's.
  std::vector<std::string> init_scripts{};
};

// A request on a custom scheme.
struct SchemeRequest {
  std::string url;
  std::string method;
  std::vector<Header> headers;  // names lower-cased
  std::vector<std::uint8_t> body;
  Caller caller;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<Header> headers;
  std::vector<std::uint8_t> body;
};

// One-shot, any thread; copies share one slot.
class SchemeResponder {
 public:
  using Deliver = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Deliver deliver);
  bool respond(SchemeResponse response);
  bool answered() const;

 private:
  struct Slot {
    std::atomic<bool> used{false};
    Deliver deliver;
  };
  std::shared_ptr<Slot> slot_;
};

// Called on the main thread; answers now or later through the responder.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

struct TrayItem {
  std::string id;
  std::string text;
};
struct TraySpec {
  std::string id;
  std::string icon;  // an icon name of the theme, or a path to an image file
  std::vector<TrayItem> items;
  std::function<void(const std::string& item_id)> on_menu;  // main thread
};

// A menu as the shell shows it (a tray's, or one popped up over a window),
// built from the menus pages made. `rid` is the number the activation
// callback hands back.
struct MenuEntry {
  enum class Kind { item, check, submenu, separator };
  std::uint64_t rid = 0;
  Kind kind = Kind::item;
  std::string text{};
  bool enabled = true;
  bool checked = false;
  std::string accelerator{};  // "CmdOrCtrl+Shift+N" and the like; empty for none
  std::vector<MenuEntry> children{};
};
// Main thread; the rid of the entry the user chose.
using MenuActivated = std::function<void(std::uint64_t rid)>;

// A tray icon a page made, as the shell should show it now.
struct PageTray {
  std::string id;
  // An icon name of the theme or a path to an image file; or, when
  // `icon_rgba` is set, those pixels (4 bytes a pixel, rows top to bottom).
  std::string icon{};
  std::vector<std::uint8_t> icon_rgba{};
  std::uint32_t icon_width = 0, icon_height = 0;
  // Where the shell writes icon files of its own; its private folder when empty.
  std::filesystem::path temp_dir{};
  std::string tooltip{};
  std::string title{};
  bool visible = true;
  std::optional<std::vector<MenuEntry>> menu{};
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

// Native file dialogs. Each call blocks until the dialog closes, so callers
// run it on a blocking thread, never on the main thread. Nothing chosen is
// an empty answer.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::filesystem::path>, ShellError> pick_file(
      const std::vector<FileFilter>& filters) = 0;
  [[nodiscard]] virtual std::expected<std::vector<std::filesystem::path>, ShellError> pick_files(
      const std::vector<FileFilter>& filters) = 0;
  [[nodiscard]] virtual std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder() = 0;
  // The same, opening at `start_folder` where the dialog can.
  [[nodiscard]] virtual std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder_from(
      const std::filesystem::path& start_folder) {
    (void)start_folder;
    return pick_folder();
  }
  // Where to save a new file: the dialog proposes `name` in `start_folder`
  // (the dialog's own choice without one) and asks before replacing a file.
  [[nodiscard]] virtual std::expected<std::optional<std::filesystem::path>, ShellError> pick_save_file(
      const std::string& name, const std::optional<std::filesystem::path>& start_folder) = 0;
};

// One desktop notification as the notifier shows it.
struct Notification {
  std::int32_t id = 0;  // the page's number for it; 0 when the program shows it
  std::string title{};
  std::string body{};
  std::string icon{};   // a theme icon name or an image file; the desktop's default when empty
  std::string sound{};  // a sound name of the theme; empty for the desktop's default
  bool silent = false;
  enum class Urgency { low, normal, critical };
  Urgency urgency = Urgency::normal;
  struct Action {
    std::string id;
    std::string title;
  };
  std::vector<Action> actions{};
};

// What becomes of a shown notification, reported on the main thread.
struct NotificationEvents {
  std::function<void()> closed{};                           // dismissed, expired or closed
  std::function<void(const std::string& action_id)> action{};  // the user chose one of its actions
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  [[nodiscard]] virtual std::expected<void, ShellError> notify(const std::string& title, const std::string& body) = 0;
  // Main thread. A notifier that cannot follow what becomes of a
  // notification never reports; it stays shown until it is closed.
  [[nodiscard]] virtual std::expected<void, ShellError> show(const Notification& n, NotificationEvents events) {
    (void)events;
    return notify(n.title, n.body);
  }
  // Takes a notification shown with that id off the screen; main thread.
  virtual void close(std::int32_t id) { (void)id; }
};

struct ShellAccess;  // shell/operations/shell_access.hpp

// What run() gives when the event loop ended for a restart: the program
// finishes its orderly shutdown and then starts itself again.
inline constexpr int kRestartCode = 0x7e57;

class Shell : public EventSink {
 public:
  // Main thread, before run().
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  virtual void set_ipc_handler(IpcHandler handler) = 0;
  // Tried first, on the thread a call arrives on, for the program's own
  // commands from its own pages; false leaves the call to the handler above
  // on the main thread. It must answer only calls that need nothing of the
  // main thread. A shell that receives calls on the main thread ignores it.
  virtual void set_any_thread_ipc_handler(IpcHandler handler) { (void)handler; }
  // Main thread, before run(): how much body each command may bring. Without
  // it every command takes the shell's own largest body.
  virtual void set_body_limits(BodyLimits limits) = 0;
  // The grants the shell decides its own operations ("plugin:...") by, and
  // the identity the application family answers. Until it is given, every
  // such operation is refused.
  virtual void set_access(std::shared_ptr<const ShellAccess> access) = 0;

  // The absolute URL under which pages of this shell reach `path` of a
  // custom scheme (scheme_url() in the window shell).
  virtual std::string url_for(std::string_view scheme, std::string_view path) const = 0;

  // False for a shell that only keeps a record of the windows it is asked
  // to create (the headless one): no page ever shows in them. Any thread.
  virtual bool shows_windows() const { return true; }

  // The proxy every web view's network requests go through ("socks5://..."),
  // or none; loopback destinations always go direct. Any thread. A shell
  // without web views of its own ignores it.
  virtual void set_network_proxy(std::optional<std::string> proxy_url) { (void)proxy_url; }

  // Windows; main thread.
  [[nodiscard]] virtual std::expected<void, ShellError> create_window(const WindowSpec& desc) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Un-minimise, show, focus; each step's failure ignored. False without such a window.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool close_window(std::string_view label) = 0;
  // Geometry; none for a shell without a window system (and without such a window).
  virtual std::optional<WindowGeometry> window_geometry(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // Moves the window's frame to (x, y), physical pixels.
  virtual bool move_window(std::string_view label, int x, int y) {
    (void)label, (void)x, (void)y;
    return false;
  }
  // Sets the content area's size, physical pixels.
  virtual bool resize_window(std::string_view label, int width, int height) {
    (void)label, (void)width, (void)height;
    return false;
  }
  virtual bool set_click_through(std::string_view label, bool ignore) {
    (void)label, (void)ignore;
    return false;
  }
  // Gives the window the keyboard focus (and raises it); false without such a window.
  virtual bool focus_window(std::string_view label) { return show_window(label); }
  // Closes the window without asking its close handler.
  virtual bool destroy_window(std::string_view label) { return close_window(label); }
  // `handler` returns true to cancel the close.
  virtual void on_close_requested(std::string_view label, std::function<bool()> handler) = 0;
  // Starts dragging `paths` out of the window to other programs.
  [[nodiscard]] virtual std::expected<void, ShellError> start_drag(std::string_view label,
                                                      const std::vector<std::filesystem::path>& paths) = 0;

  // What the shell's own operations ask of the implementation, main thread.
  // Each answers "unsupported on this platform" where the shell has no way.
  // The version of the shell itself (its web engine).
  virtual std::string shell_version() const { return {}; }
  [[nodiscard]] virtual std::expected<void, ShellError> set_webview_zoom(std::string_view label, double zoom) {
    (void)label, (void)zoom;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  virtual std::optional<double> webview_zoom(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // One state query of a window ("is_maximized", "title", "theme", ...) as
  // JSON text.
  [[nodiscard]] virtual std::expected<std::string, ShellError> window_state(std::string_view label,
                                                                             std::string_view query) const {
    (void)label, (void)query;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  [[nodiscard]] virtual std::expected<void, ShellError> toggle_maximize(std::string_view label) {
    (void)label;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // Starts dropping all browsing data of the window's web view (storage,
  // cookies, caches); the clearing itself finishes in the background.
  [[nodiscard]] virtual std::expected<void, ShellError> clear_browsing_data(std::string_view label) {
    (void)label;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // Opens the web view's developer tools, or closes them when open.
  [[nodiscard]] virtual std::expected<void, ShellError> toggle_devtools(std::string_view label) {
    (void)label;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // Whether pages may show desktop notifications.
  virtual bool notifications_allowed() const { return true; }
  // Hands a URL, or a file's folder with the file selected, to the desktop.
  [[nodiscard]] virtual std::expected<void, ShellError> open_url(const std::string& url) {
    (void)url;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  [[nodiscard]] virtual std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) {
    (void)path;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // Hands `target` (a URL or a path) to the program named `program` (found
  // on PATH, or a path to it) as its one argument, without a shell between.
  [[nodiscard]] virtual std::expected<void, ShellError> open_with(const std::string& target,
                                                                   const std::string& program) {
    (void)target, (void)program;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // Trays and menus that pages make. put_page_tray makes the tray icon
  // `tray.id` or brings it up to date; `activated` gets the menu's choices.
  [[nodiscard]] virtual std::expected<void, ShellError> put_page_tray(const PageTray& tray, MenuActivated activated) {
    (void)tray, (void)activated;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  virtual void remove_page_tray(std::string_view id) { (void)id; }
  // Shows `menu` over the window, at (x, y) of its content area in
  // physical pixels or at the pointer.
  [[nodiscard]] virtual std::expected<void, ShellError> popup_menu(std::string_view label,
                                                                    const std::vector<MenuEntry>& menu,
                                                                    std::optional<std::pair<int, int>> at,
                                                                    MenuActivated activated) {
    (void)label, (void)menu, (void)at, (void)activated;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // Ends the event loop with kRestartCode: the program shuts down in
  // order and its start-up then runs it again.
  [[nodiscard]] virtual std::expected<void, ShellError> restart() {
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  // A message dialog over the main window; true when the user accepted it
  // (OK or Yes). Runs until the dialog closes. With ok_cancel, a non-empty
  // `accept_label` names the accepting button in place of "OK" (the other
  // one stays "Cancel").
  enum class MessageButtons { ok, ok_cancel, yes_no };
  [[nodiscard]] virtual std::expected<bool, ShellError> message_dialog(const std::string& title,
                                                                        const std::string& message,
                                                                        std::string_view kind, MessageButtons buttons,
                                                                        std::string_view accept_label) {
    (void)title, (void)message, (void)kind, (void)buttons, (void)accept_label;
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  static constexpr std::string_view kUnsupportedHere = "unsupported on this platform";

  [[nodiscard]] virtual std::expected<void, ShellError> create_tray(TraySpec desc) = 0;
  virtual FileDialogs& dialogs() = 0;
  virtual Notifier& notifier() = 0;

  // Main thread: runs `setup` once, then the event loop until exit(); gives the exit code.
  virtual int run(std::function<void()> setup) = 0;
  // Any thread: ends the event loop with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace novra::shell
