/*
 * Runs the program's windows, trays, dialogs and notifications on GTK and WebKitGTK; widget calls
 * belong to the thread that made the shell. WebKit hands custom scheme requests to scheme_request,
 * which works out the caller, reads the body within its limit and passes it to ipc_request or a
 * registered handler. The answer goes back through the main loop to finish. Events and channel
 * messages reach pages as scripts. Work from other threads is queued with post_main_loop, and the
 * shared alive_ flag tells queued jobs that the shell is going away.
 */
#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "platform/find_program.hpp"
#include "platform/private_files.hpp"
#include "shell/content_policy.hpp"
#include "shell/gtk_file_drop.hpp"
#include "shell/gtk_menu.hpp"
#include "shell/headless/core.hpp"
#include "shell/ipc_entry_script.hpp"
#include "shell/operations/shell_operations.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell {
namespace {

// Runs `work` on the GTK main loop, queued behind what is already waiting.
void post_main_loop(std::function<void()> work) {
  // GLib carries only a plain pointer, so the function moves to the heap. The destroy notify
  // deletes it when the source goes, whether the work returned or threw.
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        // An exception must not unwind through GLib's C frames, so it ends here as a line on
        // stderr. Whoever posted the work does not hear of it.
        try {
          (*fn)();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[novra-shell] main-thread work failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Work posted to the main thread, held until its idle source runs it. Once
// the loop has ended, what is held and whatever comes later is dropped
// unrun, which breaks the promise of a caller waiting on it.
class PostedWork {
 public:
  // Gives the id under which take finds the work, or nothing once close has run.
  std::optional<std::uint64_t> hold(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      // Destroying what `work` captured may post again, and this mutex cannot be locked twice by
      // one thread.
      lock.unlock();
      return std::nullopt;  // `work` is dropped here, outside the lock
    }
    held_.emplace(next_, std::move(work));
    return next_++;
  }
  // Removes the job as it hands it over, so a job runs at most once. An id that close has already
  // swept gives a null function, which the caller must test before calling.
  std::function<void()> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto node = held_.extract(id);
    return node ? std::move(node.mapped()) : nullptr;
  }
  void close() {
    // Destroyed after the lock is released: a dropped job may post again.
    std::map<std::uint64_t, std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      // Setting the flag and emptying the map under one lock leaves no gap in which hold could add
      // a job that nobody would drop.
      closed_ = true;
      dropped.swap(held_);
    }
  }

 private:
  std::mutex mutex_;  // guards closed_, next_, held_
  bool closed_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> held_;
};

// Nothing when the stream holds more than `limit` bytes: what is past it is
// never read.
std::optional<std::vector<std::uint8_t>> read_stream(GInputStream* stream, std::uint64_t limit) {
  std::vector<std::uint8_t> out;
  // A request without a body has no stream. That counts as an empty body, which is not the same as
  // the refusal below.
  if (!stream) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    // `out` never grows past the limit, so the subtraction cannot wrap. With a limit of 100000, a
    // first read of 65536 bytes fits and leaves 34464; a second of 40000 is too much, and the body
    // is refused.
    if (static_cast<std::uint64_t>(n) > limit - out.size()) return std::nullopt;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// The command a request of the ipc scheme names.
std::string ipc_command_of(std::string_view url) {
  // After the scheme's prefix, "save%20file?x=1" gives the command "save file". The query is cut
  // before decoding, so an encoded "?" stays in the name. An address without the prefix gives an
  // empty command.
  const std::string prefix = scheme_url(kIpcScheme, "");
  std::string_view path = url.starts_with(prefix) ? url.substr(prefix.size()) : std::string_view{};
  return core::percent_decode(path.substr(0, path.find_first_of("?#")));
}

// Names are put in lower case here so that later code can compare them exactly:
// declared_length_over looks for "content-length", caller_of for "origin" and serve_asset_request
// for "range".
std::vector<Header> request_headers(WebKitURISchemeRequest* request) {
  std::vector<Header> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<std::vector<Header>*>(data)->push_back({core::ascii_lower(name), value});
      },
      &out);
  return out;
}

// A request whose stated length is already past the command's limit.
bool declared_length_over(const std::vector<Header>& headers, const std::optional<BodyLimit>& limit) {
  // Lets scheme_request refuse a body before reading any of it. Without a limit nothing is too
  // long.
  if (!limit) return false;
  for (const auto& h : headers) {
    if (h.name != "content-length") continue;
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), length);
    // A number too large for 64 bits counts as over, and a length equal to the limit passes. Text
    // that is not a number leaves the decision to the byte count in read_stream.
    return ec == std::errc::result_out_of_range || (ec == std::errc() && length > limit->bytes);
  }
  return false;
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  // g_bytes_new copies the body, so WebKit can go on reading the stream after r is gone.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type is given both as the response's content type and in the header list, where a page's
  // fetch can read it.
  if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  for (const auto& h : r.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  // The response takes over the headers object, so it is not released here, unlike the three
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Looks for a render node such as /dev/dri/renderD128. A missing or unreadable folder sets ec and
// counts as none, which makes create_window turn accelerated painting off.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// An empty input shape lets every click through to the windows below; GTK
// keeps the shape with the widget and sets it again whenever the window is
// realized.
void apply_click_through(GtkWidget* window, bool ignore) {
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, empty);
    cairo_region_destroy(empty);
  } else {
    // A null region removes the shape, so the whole window takes input again.
    gtk_widget_input_shape_combine_region(window, nullptr);
  }
}

// One open window. windows_ holds it by unique_ptr, so the raw pointer given to the signal
// handlers stays valid while the map changes.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool click_through = false;
  // Returns true to keep the window open.
  std::function<bool()> on_close;
  // Each runs once, at the next finished load, and is then dropped.
  std::vector<std::function<void(const std::string&)>> on_loaded;
  // Filled by start_drag and read later by the "drag-data-get" handler, so the URIs have to
  // outlive the call that starts the drag.
  std::vector<std::string> drag_uris;
  GtkWidget* popup = nullptr;  // the menu last popped up over it
};

class GtkShellImpl;

// User data of one registered scheme. WebKit calls back with a single pointer, and this one names
// both the shell and the scheme.
struct SchemeSlot {
  GtkShellImpl* shell;
  std::string scheme;
};

// Carries a command's channel messages to the window that called it. It may outlive both window
// and shell, so it keeps a label instead of a Window, and the shell pointer is followed only on
// the main thread after the alive flag has been checked.
class WindowChannels : public ChannelPort {
 public:
  WindowChannels(std::weak_ptr<bool> alive, GtkShellImpl* shell, std::string label)
      : alive_(std::move(alive)), shell_(shell), label_(std::move(label)) {}
  void send(std::uint64_t channel_id, std::string json_text) override;

 private:
  std::weak_ptr<bool> alive_;
  GtkShellImpl* shell_;
  std::string label_;
};

// The pickers are thin readings of choose, whose empty list means that the user cancelled. The
// single pickers turn it into an empty optional; pick_files passes the empty list on.
class GtkDialogs : public FileDialogs {
 public:
  explicit GtkDialogs(GtkShellImpl* shell) : shell_(shell) {}
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_file(
      const std::vector<FileFilter>& filters) override {
    auto r = choose(GTK_FILE_CHOOSER_ACTION_OPEN, false, filters);
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }
  std::expected<std::vector<std::filesystem::path>, ShellError> pick_files(
      const std::vector<FileFilter>& filters) override {
    return choose(GTK_FILE_CHOOSER_ACTION_OPEN, true, filters);
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_save_file(
      const std::string& name, const std::optional<std::filesystem::path>& start_folder) override {
    auto r = choose(GTK_FILE_CHOOSER_ACTION_SAVE, false, {}, name, start_folder);
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder() override {
    auto r = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {});
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder_from(
      const std::filesystem::path& start_folder) override {
    auto r = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, {}, {}, start_folder);
    if (!r) return std::unexpected(ShellError{r.error()});
    if (r->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(r->front());
  }

 private:
  std::expected<std::vector<std::filesystem::path>, ShellError> choose(
      GtkFileChooserAction action, bool many, const std::vector<FileFilter>& filters, std::string save_name = {},
      std::optional<std::filesystem::path> start_folder = std::nullopt);
  GtkShellImpl* shell_;
};

// Notifications through the desktop's notification server (the freedesktop
// interface, by libnotify). Each page notification is kept by its id while
// it is on the screen, so that it can be closed and its end reported.
class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app) : app_(std::move(app)) {}
  ~LibnotifyNotifier() override {
    // The signal and action data point at this object, so they are disconnected before it goes.
    for (auto& [_, shown] : shown_) forget(shown);
  }

  // A one-off notification: no id or events are kept, and the reference is dropped right after
  // showing.
  std::expected<void, ShellError> notify(const std::string& title, const std::string& body) override {
    if (!ready()) return std::unexpected(ShellError{"notifications are unavailable"});
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    auto r = present(n);
    g_object_unref(n);
    return r;
  }

  // Shows a new note or, for an id still in shown_, updates the one on the screen. If presenting
  // fails the entry is taken out again, and the caller gets the error but no `closed` event.
  std::expected<void, ShellError> show(const Notification& note, NotificationEvents events) override {
    if (!ready()) return std::unexpected(ShellError{"notifications are unavailable"});
    auto it = shown_.find(note.id);
    NotifyNotification* n = nullptr;
    if (it != shown_.end()) {
      // The same id again replaces what is on the screen.
      n = it->second.n;
      notify_notification_update(n, note.title.c_str(), note.body.c_str(), note.icon.empty() ? nullptr : note.icon.c_str());
      // What the earlier note set would otherwise stay on the object; actions and hints are added
      // afresh below.
      notify_notification_clear_actions(n);
      notify_notification_clear_hints(n);
    } else {
      n = notify_notification_new(note.title.c_str(), note.body.c_str(), note.icon.empty() ? nullptr : note.icon.c_str());
      // The "closed" signal is connected only when the object is made, so an update does not make
      // it report twice. The Ref holds an id, not a map iterator, so a signal for a removed entry
      // finds nothing and ends there.
      auto* ref = new Ref{this, note.id};
      g_signal_connect_data(n, "closed", G_CALLBACK(+[](NotifyNotification*, gpointer data) {
                              auto* r = static_cast<Ref*>(data);
                              r->self->closed(r->id);
                            }),
                            ref, [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags{});
      it = shown_.emplace(note.id, Shown{n, {}}).first;
    }
    // The events of an updated note replace the earlier ones without calling them, so closing
    // reports to the latest caller only.
    it->second.events = std::move(events);
    notify_notification_set_urgency(n, note.urgency == Notification::Urgency::low        ? NOTIFY_URGENCY_LOW
                                       : note.urgency == Notification::Urgency::critical ? NOTIFY_URGENCY_CRITICAL
                                                                                         : NOTIFY_URGENCY_NORMAL);
    // Silence wins: a note that is silent and names a sound gets only the "suppress-sound" hint.
    if (!note.sound.empty() && !note.silent)
      notify_notification_set_hint(n, "sound-name", g_variant_new_string(note.sound.c_str()));
    if (note.silent) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    for (const auto& a : note.actions) {
      // Every action has a Ref of its own, which libnotify deletes when the actions are cleared or
      // the notification is freed.
      notify_notification_add_action(
          n, a.id.c_str(), a.title.c_str(),
          +[](NotifyNotification*, char* action, gpointer data) {
            auto* r = static_cast<Ref*>(data);
            r->self->acted(r->id, action ? action : "");
          },
          new Ref{this, note.id}, [](gpointer data) { delete static_cast<Ref*>(data); });
    }
    auto r = present(n);
    if (!r) {
      forget(it->second);
      shown_.erase(it);
    }
    return r;
  }

  // Closing from the program's side is not reported back: forget disconnects the handler, so a
  // "closed" signal that comes in later reaches nobody. An unknown id is ignored, and so is a
  // failed close.
  void close(std::int32_t id) override {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    (void)notify_notification_close(it->second.n, nullptr);
    forget(it->second);
    shown_.erase(it);
  }

 private:
  struct Ref {
    LibnotifyNotifier* self;
    std::int32_t id;
  };
  struct Shown {
    NotifyNotification* n;
    NotificationEvents events;
  };

  // Starts libnotify at first use. If that fails, only this notification fails, and the next one
  // tries again.
  bool ready() { return notify_is_initted() || notify_init(app_.c_str()); }

  static std::expected<void, ShellError> present(NotifyNotification* n) {
    GError* error = nullptr;
    if (notify_notification_show(n, &error)) return {};
    // The message is copied before the error that owns it is freed.
    std::string text = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    return std::unexpected(ShellError{text});
  }

  void closed(std::int32_t id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    // The callback is moved out and the entry erased before it runs. It may therefore show the
    // same id again and get a new notification rather than an update of the one that has just
    // closed.
    auto report = std::move(it->second.events.closed);
    forget(it->second);
    shown_.erase(it);
    if (report) report();
  }
  void acted(std::int32_t id, const std::string& action) {
    // A press on an id that is no longer kept, or on a note without an action event, is ignored.
    auto it = shown_.find(id);
    if (it != shown_.end() && it->second.events.action) it->second.events.action(action);
  }
  // Its signals and actions say nothing more once it is forgotten.
  static void forget(Shown& shown) {
    // Matching on the signal alone removes every "closed" handler of this notification, and with
    // it the Ref it owns. The unref below gives back the reference from notify_notification_new.
    g_signal_handlers_disconnect_matched(shown.n, G_SIGNAL_MATCH_ID, g_signal_lookup("closed", NOTIFY_TYPE_NOTIFICATION),
                                         0, nullptr, nullptr, nullptr);
    notify_notification_clear_actions(shown.n);
    g_object_unref(shown.n);
  }

  std::string app_;
  std::map<std::int32_t, Shown> shown_;
};

// A tray icon a page made: its indicator, and the icon files written for it.
struct PageTrayIcon {
  AppIndicator* indicator = nullptr;
  std::filesystem::path icon_file;
  int icon_serial = 0;
};

class GtkShellImpl final : public GtkShell {
 public:
  // The web context, page key and entry script have to exist before the first window, because
  // create_window uses them. The thread that runs this becomes the main thread.
  explicit GtkShellImpl(GtkShellOptions options)
      : options_(std::move(options)), dialogs_(this), notifier_(options_.app_name),
        operations_(std::make_unique<ShellOperations>(*this)) {
    main_thread_ = std::this_thread::get_id();
    // With a data_dir, browsing data goes to its "data" and "cache" folders; without one, WebKit
    // uses its default locations.
    if (!options_.data_dir.empty()) {
      std::string data = (options_.data_dir / "data").string();
      std::string cache = (options_.data_dir / "cache").string();
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    } else {
      context_ = webkit_web_context_new();
    }
    page_key_ = headless::random_token();
    // Page requests are checked against this key in ipc_request, so the shell does not start
    // without one. make_gtk_shell turns the exception into an error.
    if (page_key_.empty()) throw std::runtime_error("no random source for the page key");
    entry_script_ = ipc_entry_script({scheme_url(kIpcScheme, ""), "", "scheme", true, page_key_});
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (std::string_view s : {kAppScheme, kIpcScheme, kPluginScheme, kFileScheme, kAssetScheme}) {
      // Registered as secure, the schemes are not treated as mixed content when one loads from
      // another. With CORS enabled, fetches between them are decided by the Access-Control headers
      // that the answers carry.
      webkit_security_manager_register_uri_scheme_as_secure(security, std::string(s).c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(s).c_str());
    }
    // The ipc scheme needs no entry in schemes_, since scheme_request passes it to ipc_request
    // directly.
    install_scheme(std::string(kIpcScheme));
  }

  ~GtkShellImpl() override {
    *alive_ = false;
    // Refuses further posted work before the widgets go. Jobs already in GLib's queue see the flag
    // cleared above and return without touching the shell.
    posted_->close();
    // Destroying a window erases it from windows_ (window_destroyed), which
    // would pull the map from under the loop: the loop walks a map of its own
    // that keeps each Window alive until every widget is gone.
    auto windows = std::move(windows_);
    // A moved-from map is only promised to be valid, not empty. Clearing it makes sure that
    // window_destroyed finds no entry to erase.
    windows_.clear();
    for (auto& [_, w] : windows) {
      // The pointer is cleared before the call, so window_destroyed does not destroy the same menu
      // a second time.
      if (w->popup) gtk_widget_destroy(std::exchange(w->popup, nullptr));
      if (w->window) gtk_widget_destroy(w->window);
    }
    if (indicator_) g_object_unref(indicator_);
    for (auto& [_, t] : page_trays_) drop_page_tray(t);
    if (session_bus_) g_object_unref(session_bus_);
    // Only the folder made by write_tray_icon is removed here. Icon files in a folder that a tray
    // named itself have just been deleted one by one by drop_page_tray.
    if (!tray_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(tray_dir_, ignored);
    }
    // The context goes after the windows, whose views were made from it.
    g_object_unref(context_);
  }

  // Shell
  void register_scheme(std::string scheme, SchemeHandler handler) override {
    // WebKit is told of a scheme only the first time. A second call just swaps the handler, which
    // scheme_request looks up anew for each request.
    const bool fresh = !schemes_.contains(scheme);
    schemes_[scheme] = std::move(handler);
    if (fresh) install_scheme(scheme);
  }
  void set_ipc_handler(IpcHandler handler) override { ipc_ = std::move(handler); }
  void set_body_limits(BodyLimits limits) override { body_limits_ = std::move(limits); }
  void set_access(std::shared_ptr<const ShellAccess> access) override { operations_->set_access(std::move(access)); }
  std::string url_for(std::string_view scheme, std::string_view path) const override {
    return scheme_url(scheme, path);
  }

  // Sets the window up in the order GTK and WebKit need: the visual before the window is realized,
  // the scripts before the view, the signals before the load. A label in use is refused, because
  // commands, events and callers find their window by label.
  std::expected<void, ShellError> create_window(const WindowSpec& desc) override {
    if (windows_.contains(desc.label)) return std::unexpected(ShellError{"a window labelled " + desc.label + " exists"});
    auto w = std::make_unique<Window>();
    w->label = desc.label;
    w->click_through = desc.click_through;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, desc.title.c_str());
    gtk_window_set_default_size(win, desc.width, desc.height);
    gtk_window_set_resizable(win, desc.resizable);
    gtk_window_set_decorated(win, desc.decorations);
    gtk_window_set_keep_above(win, desc.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, desc.skip_taskbar);
    // Only a window that is click-through and asks for no focus refuses it for good. One that
    // merely asks for no focus is kept from taking it when mapped and can be focused later.
    gtk_window_set_accept_focus(win, desc.focus || !desc.click_through);
    if (!desc.focus) gtk_window_set_focus_on_map(win, FALSE);
    if (desc.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (!options_.icon.empty()) {
      // An icon that names an existing file is loaded from it; otherwise the text is taken as a
      // themed icon name.
      if (std::filesystem::exists(options_.icon)) gtk_window_set_icon_from_file(win, options_.icon.c_str(), nullptr);
      else gtk_window_set_icon_name(win, options_.icon.c_str());
    }
    GdkGeometry geometry{};
    int hints = 0;
    if (desc.min_width || desc.min_height) {
      // A size hint always has two sides, so the one left out gets a neutral value: a minimum
      // width of 400 alone becomes 400 by 0. For the maximum the neutral value is G_MAXSHORT,
      // 32767.
      geometry.min_width = desc.min_width.value_or(0);
      geometry.min_height = desc.min_height.value_or(0);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (desc.max_width || desc.max_height) {
      geometry.max_width = desc.max_width.value_or(G_MAXSHORT);
      geometry.max_height = desc.max_height.value_or(G_MAXSHORT);
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    // An alpha channel needs an RGBA visual, chosen before the window is realized. app_paintable
    // keeps GTK from painting the theme's background, and the view gets a background with alpha 0
    // below.
    if (desc.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(w->window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
      gtk_widget_set_app_paintable(w->window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Top frame only, because the script carries the page key, which frames inside the page must
    // not get. It runs at document start, so the page's own scripts find it already in place.
    WebKitUserScript* script =
        webkit_user_script_new(entry_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Added after the entry script and so run after it; they too are kept to the top frame.
    for (const std::string& extra : desc.init_scripts) {
      WebKitUserScript* s = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, s);
      webkit_user_script_unref(s);
    }
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                           content, nullptr));
    // The view holds its own reference to the content manager, so this one is given back.
    g_object_unref(content);
    if (!has_render_node()) {
      // Without a GPU the accelerated path is emulated in software, which is
      // slower than painting in software directly.
      WebKitSettings* settings = webkit_web_view_get_settings(w->view);
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // GDK takes colour channels from 0 to 1, so 51 becomes 0.2. A transparent window ignores the
    // alpha it was given and uses 0.
    GdkRGBA bg{desc.background.r / 255.0, desc.background.g / 255.0, desc.background.b / 255.0,
               desc.transparent ? 0.0 : desc.background.a / 255.0};
    webkit_web_view_set_background_color(w->view, &bg);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    // The handlers get the address of the Window itself, which does not change when the unique_ptr
    // moves into windows_ at the end.
    Window* raw = w.get();
    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       // TRUE stops GTK from destroying the window. With no handler, or one that
                       // returns false, the destruction goes on and ends in window_destroyed.
                       return win->on_close && win->on_close() ? TRUE : FALSE;
                     }),
                     raw);
    // The handlers' one data pointer is taken by the Window, so the shell travels on the widget.
    g_object_set_data(G_OBJECT(w->window), "novra-shell", this);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       auto* self = static_cast<GtkShellImpl*>(g_object_get_data(G_OBJECT(widget), "novra-shell"));
                       self->window_destroyed(static_cast<Window*>(data));
                     }),
                     raw);
    g_signal_connect(w->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       // A new document: the listeners of the one before are gone with it.
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         auto* self = static_cast<GtkShellImpl*>(g_object_get_data(G_OBJECT(win->window), "novra-shell"));
                         // Done at the commit and not at the finish, because the new document's
                         // scripts may add listeners while it is still loading.
                         if (self) self->operations_->forget_window(win->label);
                       }
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       // The list is moved out before the calls. A callback that registers another
                       // one thus sets it up for the next load and does not change the list being
                       // walked.
                       auto callbacks = std::move(win->on_loaded);
                       win->on_loaded.clear();
                       const char* uri = webkit_web_view_get_uri(view);
                       for (auto& cb : callbacks) cb(uri ? uri : "");
                     }),
                     raw);
    g_signal_connect(w->view, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
                       auto* win = static_cast<Window*>(user);
                       std::vector<gchar*> uris;
                       for (auto& u : win->drag_uris) uris.push_back(u.data());
                       // GTK expects an array that ends in a null pointer and copies the strings,
                       // so the pointers into drag_uris need to last only for this call.
                       uris.push_back(nullptr);
                       gtk_selection_data_set_uris(data, uris.data());
                     }),
                     raw);
    accept_file_drops(GTK_WIDGET(w->view), [this, alive = std::weak_ptr<bool>(alive_), label = desc.label](
                                               std::string payload) {
      if (auto a = alive.lock(); !a || !*a) return;
      // The payload goes to the page of this window alone. The label is captured instead of the
      // Window, and emit_to looks it up when the script is due.
      const std::string labels[] = {label};
      emit_to(labels, kDragDropEvent, std::move(payload));
    });
    if (desc.click_through) apply_click_through(w->window, true);
    webkit_web_view_load_uri(w->view, desc.url.c_str());
    if (desc.visible) {
      gtk_widget_show_all(w->window);
      if (desc.focus) gtk_window_present(win);
    } else {
      // Only the view is marked visible; the window stays off the screen until show_window, while
      // its page already loads.
      gtk_widget_show(GTK_WIDGET(w->view));
    }
    // Requests of the new page are handled from the main loop, after this call has returned, so
    // caller_of finds the view in the map.
    windows_[desc.label] = std::move(w);
    return {};
  }

  bool has_window(std::string_view label) const override { return windows_.contains(std::string(label)); }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [l, _] : windows_) out.push_back(l);
    return out;
  }
  bool show_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return false;
    // A minimised window would stay minimised if it were only shown, so it is restored first.
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
  }
  bool hide_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return false;
    gtk_widget_hide(w->window);
    return true;
  }
  bool close_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return false;
    // The result says that the window was found, not that it closed: the handler may have kept it
    // open. destroy_window does not ask the handler.
    if (w->on_close && w->on_close()) return true;
    gtk_widget_destroy(w->window);
    return true;
  }
  bool destroy_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return false;
    gtk_widget_destroy(w->window);
    return true;
  }
  bool focus_window(std::string_view label) override {
    Window* w = find(label);
    if (!w) return false;
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
  }

  // GTK counts in application pixels; the program's geometry is physical.
  std::optional<WindowGeometry> window_geometry(std::string_view label) const override {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GtkWindow* win = GTK_WINDOW(w->window);
    // At a scale of 2, a window 800 application pixels wide is reported as 1600. move_window and
    // resize_window divide by the same factor, so a geometry read here can be handed back to them.
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    WindowGeometry g;
    g.scale = scale;
    g.visible = gtk_widget_get_visible(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // Only a mapped window has a real place on the screen. The inner values are those of the
    // window's own area, the outer ones those of the frame around it.
    if (gdk && gtk_widget_get_mapped(w->window)) {
      g.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      g.inner_x = x * scale;
      g.inner_y = y * scale;
      g.inner_width = gdk_window_get_width(gdk) * scale;
      g.inner_height = gdk_window_get_height(gdk) * scale;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      g.outer_x = frame.x * scale;
      g.outer_y = frame.y * scale;
      g.outer_width = frame.width * scale;
      g.outer_height = frame.height * scale;
    } else {
      // Not on screen yet: where and how large it will be when shown, as
      // far as GTK knows before the window manager adds a frame.
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(win, &x, &y);
      gtk_window_get_size(win, &width, &height);
      g.inner_x = g.outer_x = x * scale;
      g.inner_y = g.outer_y = y * scale;
      g.inner_width = g.outer_width = width * scale;
      g.inner_height = g.outer_height = height * scale;
    }
    return g;
  }
  bool move_window(std::string_view label, int x, int y) override {
    Window* w = find(label);
    if (!w) return false;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    // Integer division drops the remainder: at scale 2, x = 301 becomes 150, which is 300 physical
    // pixels.
    gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
    return true;
  }
  bool resize_window(std::string_view label, int width, int height) override {
    Window* w = find(label);
    if (!w || width <= 0 || height <= 0) return false;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    // A small size may divide down to 0, which is no valid window size. At scale 2, a width of 1
    // gives 0 and is raised to 1.
    const int cw = std::max(1, width / scale), ch = std::max(1, height / scale);
    GtkWindow* win = GTK_WINDOW(w->window);
    if (!gtk_window_get_resizable(win)) {
      // A fixed-size window takes the size its content asks for.
      gtk_widget_set_size_request(GTK_WIDGET(w->view), cw, ch);
    }
    gtk_window_resize(win, cw, ch);
    return true;
  }
  bool set_click_through(std::string_view label, bool ignore) override {
    Window* w = find(label);
    if (!w) return false;
    w->click_through = ignore;
    apply_click_through(w->window, ignore);
    return true;
  }

  void on_close_requested(std::string_view label, std::function<bool()> handler) override {
    // A window has one handler, so a later one replaces it. With an unknown label the handler is
    // dropped.
    if (Window* w = find(label)) w->on_close = std::move(handler);
  }
  std::expected<void, ShellError> start_drag(std::string_view label,
                                              const std::vector<std::filesystem::path>& paths) override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    if (paths.empty()) return std::unexpected(ShellError{"nothing to drag"});
    w->drag_uris.clear();
    for (const auto& p : paths) {
      // A URI needs an absolute path, so a relative one is resolved against the working directory.
      // One path that cannot be converted ends the whole drag.
      gchar* uri = g_filename_to_uri(std::filesystem::absolute(p).c_str(), nullptr, nullptr);
      if (!uri) return std::unexpected(ShellError{"not a local path: " + p.string()});
      w->drag_uris.emplace_back(uri);
      g_free(uri);
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // A copy of the event being handled, which has to be freed, or null when there is none.
    GdkEvent* event = gtk_get_current_event();
    // Starts a copy-only drag for mouse button 1; -1, -1 leaves the starting point to GTK. The
    // file URIs are not handed over here but asked for later through "drag-data-get".
    GdkDragContext* drag = gtk_drag_begin_with_coordinates(GTK_WIDGET(w->view), targets, GDK_ACTION_COPY, 1,
                                                           event, -1, -1);
    if (event) gdk_event_free(event);
    gtk_target_list_unref(targets);
    if (!drag) return std::unexpected(ShellError{"the drag could not start"});
    return {};
  }

  std::string shell_version() const override {
    return fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                       webkit_get_micro_version());
  }
  std::expected<void, ShellError> set_webview_zoom(std::string_view label, double zoom) override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    webkit_web_view_set_zoom_level(w->view, zoom);
    return {};
  }
  std::expected<void, ShellError> clear_browsing_data(std::string_view label) override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    // All windows are made from the same context, so the label only serves to reach the shared
    // manager: the data of the other windows' pages is cleared too.
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(w->view);
    if (!manager) return std::unexpected(ShellError{"the web view keeps no browsing data"});
    // A timespan of 0 covers data of any age. The call returns before the work is done, so success
    // means only that it was started; a later failure is not reported.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
            g_error_free(error);
        },
        nullptr);
    return {};
  }
  std::optional<double> webview_zoom(std::string_view label) const override {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return webkit_web_view_get_zoom_level(w->view);
  }
  // Answers with JSON text: true or false, a quoted string, or an object or array for monitors and
  // positions. A query that is not known here ends in the kUnsupportedHere error.
  std::expected<std::string, ShellError> window_state(std::string_view label, std::string_view query) const override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    GtkWindow* win = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // A window that is not realized has no GdkWindow and so no state bits, which makes full
    // screen, maximised and always on top read as false.
    const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    if (query == "is_fullscreen") return flag(st & GDK_WINDOW_STATE_FULLSCREEN);
    if (query == "is_maximized") return flag(st & GDK_WINDOW_STATE_MAXIMIZED);
    if (query == "is_focused") return flag(gtk_window_is_active(win));
    if (query == "is_decorated") return flag(gtk_window_get_decorated(win));
    if (query == "is_resizable" || query == "is_maximizable") return flag(gtk_window_get_resizable(win));
    if (query == "is_minimizable") return flag(true);
    if (query == "is_closable") return flag(gtk_window_get_deletable(win));
    if (query == "is_enabled") return flag(gtk_widget_get_sensitive(w->window));
    if (query == "is_always_on_top") return flag(st & GDK_WINDOW_STATE_ABOVE);
    if (query == "title") {
      const char* t = gtk_window_get_title(win);
      // Bytes that are not valid UTF-8 are replaced, where the library's default would throw.
      return nlohmann::json(t ? t : "").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (query == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return std::string(dark ? "\"dark\"" : "\"light\"");
    }
    GdkDisplay* display = gtk_widget_get_display(w->window);
    auto monitor_json = [](GdkMonitor* m) -> nlohmann::json {
      // No monitor gives JSON null. Position and size are turned into physical pixels with the
      // monitor's own scale, which may differ from one monitor to the next.
      if (!m) return nullptr;
      GdkRectangle r{};
      gdk_monitor_get_geometry(m, &r);
      const int scale = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      return {{"name", model ? model : ""},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"scaleFactor", scale}};
    };
    auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    if (query == "current_monitor")
      return dump(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
    if (query == "primary_monitor") return dump(monitor_json(gdk_display_get_primary_monitor(display)));
    if (query == "available_monitors") {
      nlohmann::json all = nlohmann::json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      return dump(all);
    }
    if (query == "cursor_position") {
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return std::unexpected(ShellError{"no pointer"});
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
      return dump({{"x", x * scale}, {"y", y * scale}});
    }
    return std::unexpected(ShellError{std::string(kUnsupportedHere)});
  }
  std::expected<void, ShellError> toggle_maximize(std::string_view label) override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // An unrealized window has no state to read and is therefore asked to maximise.
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(GTK_WINDOW(w->window));
    else gtk_window_maximize(GTK_WINDOW(w->window));
    return {};
  }
  std::expected<void, ShellError> toggle_devtools(std::string_view label) override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    // The inspector works only with developer extras on. They are switched on at the first use and
    // stay on after the inspector closes.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w->view), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return {};
  }
  std::expected<void, ShellError> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "the desktop could not open it";
    if (error) g_error_free(error);
    return std::unexpected(ShellError{text});
  }
  // The folder holding the item, opened in the desktop's file manager.
  std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) override {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::unexpected(ShellError{"no such file or folder: " + path.string()});
    gchar* uri = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
    if (!uri) return std::unexpected(ShellError{"not a local path: " + path.string()});
    auto r = open_url(uri);
    g_free(uri);
    return r;
  }
  std::expected<bool, ShellError> message_dialog(const std::string& title, const std::string& message,
                                                 std::string_view kind, MessageButtons buttons,
                                                 std::string_view accept_label) override {
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
    // GTK's ready-made button sets have fixed texts, so a label of the caller's own means starting
    // with no buttons and adding both by hand. They keep the usual OK and CANCEL responses, so the
    // answer is read the same way.
    const bool labelled = buttons == MessageButtons::ok_cancel && !accept_label.empty();
    const GtkButtonsType shown = labelled                               ? GTK_BUTTONS_NONE
                                 : buttons == MessageButtons::yes_no    ? GTK_BUTTONS_YES_NO
                                 : buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                        : GTK_BUTTONS_OK;
    // The message passes through "%s", so a percent sign in it is not taken for a format.
    GtkWidget* dialog = gtk_message_dialog_new(main_gtk_window(), GTK_DIALOG_MODAL, type, shown, "%s", message.c_str());
    if (labelled) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(accept_label).c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // This runs a nested main loop: posted work and page requests go on while the dialog is open.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog without pressing a button gives another response and counts as no.
    return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  }
  std::expected<void, ShellError> restart() override {
    // exit only queues the quit, so this returns while the loop is still running. run then hands
    // kRestartCode to its caller, unless another exit was asked for first.
    exit(kRestartCode);
    return {};
  }

  std::expected<void, ShellError> open_with(const std::string& target, const std::string& program) override {
    auto found = platform::find_program(program);
    if (!found) return std::unexpected(ShellError{"no program " + program + " to open it with"});
    const std::string path = found->string();
    // No command shell is involved, so the target stays one argument even with spaces in it. The
    // casts fit GLib's signature; the strings are not changed.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(target.c_str()), nullptr};
    GError* error = nullptr;
    // The opened program belongs to the user, not to this one: GLib starts
    // it detached from this process, so it neither waits to be reaped nor
    // ends with it.
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &error))
      return {};
    std::string text = error ? error->message : "the program did not start";
    if (error) g_error_free(error);
    return std::unexpected(ShellError{text});
  }

  std::expected<void, ShellError> put_page_tray(const PageTray& tray, MenuActivated activated) override {
    // This makes an empty entry for a new id, so a failure before the indicator exists has to
    // erase it again. A tray that already shows stays as it was when a new icon cannot be written.
    PageTrayIcon& t = page_trays_[tray.id];
    // The tray's own icon comes first, then the program's, then a themed stock name. Raw pixels,
    // when given, override all three.
    std::string icon = !tray.icon.empty() ? tray.icon : !options_.icon.empty() ? options_.icon : "applications-graphics";
    std::string theme_path;
    if (!tray.icon_rgba.empty()) {
      auto written = write_tray_icon(tray, t);
      if (!written) {
        if (!t.indicator) page_trays_.erase(tray.id);
        return std::unexpected(ShellError{written.error()});
      }
      // The file just written is named by folder and stem: "/tmp/t/novra-tray-a-1.png" becomes the
      // theme path "/tmp/t" and the icon "novra-tray-a-1".
      theme_path = t.icon_file.parent_path().string();
      icon = t.icon_file.stem().string();
    } else if (icon.find('/') != std::string::npos) {
      // The tray takes icon names; a file is named by its folder and stem.
      theme_path = std::filesystem::path(icon).parent_path().string();
      icon = std::filesystem::path(icon).stem().string();
    }
    if (!t.indicator) {
      // Has to come before app_indicator_new, because the tray library asks for the bus as the
      // icon is made.
      hold_session_bus();
      t.indicator = app_indicator_new(tray.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (!t.indicator) {
        page_trays_.erase(tray.id);
        return std::unexpected(ShellError{"the tray icon could not be made"});
      }
    }
    // Set before the icon name, so that the name is looked up in the right folder.
    if (!theme_path.empty()) app_indicator_set_icon_theme_path(t.indicator, theme_path.c_str());
    app_indicator_set_icon_full(t.indicator, icon.c_str(), tray.tooltip.c_str());
    // The item's title is what trays show on hovering; the label sits beside the icon.
    app_indicator_set_title(t.indicator, tray.tooltip.empty() ? options_.app_name.c_str() : tray.tooltip.c_str());
    app_indicator_set_label(t.indicator, tray.title.c_str(), tray.title.c_str());
    // Every update builds a new menu, an empty one when the tray has none. The indicator takes the
    // new menu and lets go of the one before, whose callbacks end with it.
    app_indicator_set_menu(t.indicator,
                           GTK_MENU(build_gtk_menu(tray.menu.value_or(std::vector<MenuEntry>{}), std::move(activated))));
    app_indicator_set_status(t.indicator, tray.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
  void remove_page_tray(std::string_view id) override {
    auto it = page_trays_.find(std::string(id));
    if (it == page_trays_.end()) return;
    drop_page_tray(it->second);
    page_trays_.erase(it);
  }
  std::expected<void, ShellError> popup_menu(std::string_view label, const std::vector<MenuEntry>& menu,
                                              std::optional<std::pair<int, int>> at, MenuActivated activated) override {
    Window* w = find(label);
    if (!w) return std::unexpected(ShellError{"no window labelled " + std::string(label)});
    GtkWidget* popup = build_gtk_menu(menu, std::move(activated));
    // The window keeps the menu it shows last; showing another drops it.
    if (w->popup) gtk_widget_destroy(w->popup);
    w->popup = popup;
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(w->view), nullptr);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->view));
    // The point is in physical pixels of the view: at scale 2, (200, 100) becomes (100, 50).
    // Without a point, or before the view has a window of its own, the menu opens at the pointer.
    if (at && gdk) {
      const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
      GdkRectangle rect{at->first / scale, at->second / scale, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
    return {};
  }

  std::expected<void, ShellError> create_tray(TraySpec desc) override {
    // The program has one tray icon of its own, kept apart from those in page_trays_. A second
    // call fails and leaves the first icon as it is.
    if (indicator_) return std::unexpected(ShellError{"the tray icon exists"});
    std::string icon = !desc.icon.empty() ? desc.icon : !options_.icon.empty() ? options_.icon : "applications-graphics";
    hold_session_bus();
    indicator_ = app_indicator_new(desc.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return std::unexpected(ShellError{"the tray icon could not be made"});
    GtkWidget* menu = gtk_menu_new();
    tray_handler_ = std::move(desc.on_menu);
    for (const auto& item : desc.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      // The id is copied onto the widget and freed with it, since desc is gone by the time an item
      // is clicked. One handler serves all the items and tells them apart by this id.
      g_object_set_data_full(G_OBJECT(entry), "novra-item", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                         auto* self = static_cast<GtkShellImpl*>(data);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "novra-item"));
                         if (self->tray_handler_) self->tray_handler_(id ? id : "");
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  FileDialogs& dialogs() override { return dialogs_; }
  Notifier& notifier() override { return notifier_; }

  int run(std::function<void()> setup) override {
    if (setup) setup();
    // setup may already have led to a quit, for instance when a dialog's nested loop ran the job
    // that exit queued. gtk_main would then wait for a quit that has been and gone.
    if (!quit_requested_) gtk_main();
    // Nothing runs the idle sources any more: whoever waits on posted work
    // hears at once that it will not run.
    posted_->close();
    return exit_code_;
  }
  void exit(int code) override {
    // Queued and not done at once, so it can be called from other threads and from inside signal
    // handlers.
    post_main_loop([this, code, alive = std::weak_ptr<bool>(alive_)] {
      if (auto a = alive.lock(); !a || !*a) return;
      // The first request wins. When the last window goes after a restart was asked for, the
      // exit(0) from window_destroyed does not replace kRestartCode.
      if (quit_requested_) return;
      quit_requested_ = true;
      exit_code_ = code;
      // gtk_main_quit may only be called inside gtk_main. Before that, the flag alone tells run
      // not to start the loop.
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  // EventSink
  void emit(std::string_view event_name, std::string json_payload) override {
    // operations_ hears of the event at once, on the calling thread. The pages get it later, as a
    // script run from the main loop.
    operations_->deliver(event_name, json_payload);
    post_main_loop([this, alive = std::weak_ptr<bool>(alive_),
                    script = event_dispatch_script(event_name, json_payload)] {
      if (auto a = alive.lock(); !a || !*a) return;
      // The map is read when the job runs, so a window opened since the event was sent gets it
      // too, and one closed since does not.
      for (auto& [_, w] : windows_) evaluate(w->view, script);
    });
  }
  void emit_to(std::span<const std::string> labels, std::string_view event_name, std::string json_payload) override {
    for (const auto& l : labels) operations_->deliver_to(l, event_name, json_payload);
    post_main_loop([this, alive = std::weak_ptr<bool>(alive_), targets = std::vector<std::string>(labels.begin(), labels.end()),
                    script = event_dispatch_script(event_name, json_payload)] {
      if (auto a = alive.lock(); !a || !*a) return;
      for (const auto& l : targets) {
        // A window that closed in the meantime is skipped; the other targets still get the event.
        if (Window* w = find(l)) evaluate(w->view, script);
      }
    });
  }
  void post_to_main(std::function<void()> work) override {
    // GLib's queue carries only the id, while the work stays in posted_, where close can drop it.
    // The shared pointer lets a late idle source call take even after the shell is gone.
    const auto id = posted_->hold(std::move(work));
    if (!id) return;
    post_main_loop([alive = std::weak_ptr<bool>(alive_), posted = posted_, id = *id] {
      // Taken before the flag is looked at, so the work leaves the map and is destroyed here even
      // when it may no longer run.
      std::function<void()> held = posted->take(id);
      if (auto a = alive.lock(); a && *a && held) held();
    });
  }
  void set_network_proxy(std::optional<std::string> proxy_url) override {
    auto apply = [this, url = std::move(proxy_url)] {
      WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context_);
      // No address means connecting directly, not falling back to the desktop's proxy settings.
      if (!url) {
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        return;
      }
      // Requests to this machine itself are not sent to the proxy.
      const char* direct[] = {"localhost", "127.0.0.1", "::1", "*.localhost", nullptr};
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(url->c_str(), direct);
      webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      webkit_network_proxy_settings_free(settings);
    };
    // The context may be touched only on the main thread. From another thread the change is posted
    // and so takes effect some time after this returns.
    if (std::this_thread::get_id() == main_thread_) apply();
    else post_to_main(std::move(apply));
  }

  // GtkShell
  void on_load_finished(std::string_view label, std::function<void(const std::string&)> done) override {
    // The callback waits for the next load that finishes. With an unknown label it is dropped
    // without being called.
    if (Window* w = find(label)) w->on_loaded.push_back(std::move(done));
  }
  // The text is run as the body of an async function, so it hands back its result with "return".
  // An unknown label is answered at once; otherwise `done` is called later from the main loop.
  void run_page_script(std::string_view label, std::string body,
                       std::function<void(std::expected<std::string, ShellError>)> done) override {
    Window* w = find(label);
    if (!w) return done(std::unexpected(ShellError{"no window labelled " + std::string(label)}));
    // Put on the heap to travel through WebKit's data pointer. The unique_ptr in the callback
    // takes it back and frees it on every way out.
    auto* cb = new std::function<void(std::expected<std::string, ShellError>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(std::expected<std::string, ShellError>)>> fn(
              static_cast<std::function<void(std::expected<std::string, ShellError>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string text = error ? error->message : "script failed";
            if (error) g_error_free(error);
            return (*fn)(std::unexpected(ShellError{text}));
          }
          char* json = jsc_value_to_json(value, 0);
          // A value that JSON has no form for, such as undefined, comes back as a null pointer and
          // is reported as "null".
          std::string out = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*fn)(out);
        },
        cb);
  }
  void snapshot_png(std::string_view label, std::filesystem::path file,
                    std::function<void(std::expected<void, ShellError>)> done) override {
    Window* w = find(label);
    if (!w) return done(std::unexpected(ShellError{"no window labelled " + std::string(label)}));
    struct Job {
      std::filesystem::path file;
      std::function<void(std::expected<void, ShellError>)> done;
    };
    // Carries the file name and the callback to the completion function, which owns and frees it.
    // Only the visible part of the page is drawn.
    auto* job = new Job{std::move(file), std::move(done)};
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Job> j(static_cast<Job*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            std::string text = error ? error->message : "snapshot failed";
            if (error) g_error_free(error);
            return j->done(std::unexpected(ShellError{text}));
          }
          cairo_status_t status = cairo_surface_write_to_png(surface, j->file.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) return j->done(std::unexpected(ShellError{cairo_status_to_string(status)}));
          j->done({});
        },
        job);
  }

  // Used by the helpers above.
  Window* find(std::string_view label) const {
    // Null for an unknown label, which callers must test. The pointer lasts only until the window
    // is destroyed, so posted jobs carry the label and look it up again.
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  GtkWindow* main_gtk_window() const {
    // The parent of dialogs. Without a window labelled "main" they open with no parent.
    Window* w = find("main");
    return w ? GTK_WINDOW(w->window) : nullptr;
  }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  std::weak_ptr<bool> alive() const { return alive_; }
  void evaluate(WebKitWebView* view, const std::string& script) {
    // No completion callback is given, so an error in the script is not reported.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  // A fresh file name for every change, since trays cache icons by name.
  std::expected<void, ShellError> write_tray_icon(const PageTray& tray, PageTrayIcon& t) {
    // The pixels must be exactly width x height x 4 bytes, 4096 for a 32 x 32 icon, because the
    // pixbuf reads them through a bare pointer. The product is taken in size_t so that large sides
    // do not wrap in a narrower type.
    if (tray.icon_width == 0 || tray.icon_height == 0 ||
        tray.icon_rgba.size() != std::size_t{tray.icon_width} * tray.icon_height * 4)
      return std::unexpected(ShellError{"the icon's pixels do not fill its size"});
    std::filesystem::path dir = tray.temp_dir;
    if (dir.empty()) {
      // Made for the first icon that needs it, shared by later ones and removed by the destructor.
      if (tray_dir_.empty()) {
        auto made = platform::make_private_temp_dir("novra-tray-");
        if (!made) return std::unexpected(ShellError{"no folder for the tray icon"});
        tray_dir_ = *made;
      }
      dir = tray_dir_;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string safe;
    // A slash in the id would otherwise change the path: "a/b" gives "a_b".
    for (char c : tray.id) safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::filesystem::path file = dir / ("novra-tray-" + safe + "-" + std::to_string(++t.icon_serial) + ".png");
    // The pixbuf borrows the pixels instead of copying them, so it has to be saved and released
    // before this method returns. Rows are width * 4 bytes, without padding.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(tray.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(tray.icon_width), static_cast<int>(tray.icon_height),
                                                 static_cast<int>(tray.icon_width * 4), nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error ? error->message : "the tray icon could not be written";
      if (error) g_error_free(error);
      return std::unexpected(ShellError{text});
    }
    // The old file goes only after the new one is written, so a failed save leaves the icon in use
    // on the disk.
    if (!t.icon_file.empty()) std::filesystem::remove(t.icon_file, ec);
    t.icon_file = file;
    return {};
  }
  // A tray icon asks for the session bus twice as it is made: once for its
  // own connection, once to watch for the desktop's tray host. Should the
  // watch answer first, the tray library links the icon to the host with no
  // connection and never tries again, so the icon never shows; that happens
  // when the connection is slow to come up, the first time this process
  // asks for it. Made here first, it is at hand for both asks.
  void hold_session_bus() {
    // Once made, the connection is kept until the destructor. A failed attempt leaves the pointer
    // null, so the next tray icon asks again.
    if (session_bus_) return;
    GError* error = nullptr;
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a bus the tray library says so itself as the icon is made.
    if (error) g_error_free(error);
  }
  // Releases the indicator and deletes its icon file. Taking the entry out of page_trays_ is left
  // to the caller.
  static void drop_page_tray(PageTrayIcon& t) {
    if (t.indicator) g_object_unref(t.indicator);
    t.indicator = nullptr;
    std::error_code ec;
    if (!t.icon_file.empty()) std::filesystem::remove(t.icon_file, ec);
  }

  void install_scheme(const std::string& scheme) {
    // Owned by the web context, which deletes it through the last argument below.
    auto* slot = new SchemeSlot{this, scheme};
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
          auto* s = static_cast<SchemeSlot*>(data);
          s->shell->scheme_request(s->scheme, request);
        },
        slot, +[](gpointer data) { delete static_cast<SchemeSlot*>(data); });
  }

  // `own` is set when the request names the page's own origin, or none.
  Caller caller_of(WebKitURISchemeRequest* request, const std::vector<Header>& headers, bool* own = nullptr) const {
    // Starts from the page that the view shows, then lets the Origin header override it, so that a
    // frame does not get the page's rights. The window label is the same in both cases; a request
    // without a view has an empty one.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::string label;
    for (const auto& [l, w] : windows_) {
      if (w->view == view) label = l;
    }
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    Caller c = caller_from_page(label, page ? page : "");
    if (own) *own = true;
    // A frame from elsewhere inside the page fetches with its own Origin,
    // which the page cannot forge: it is that frame calling, not the page.
    for (const auto& h : headers) {
      if (h.name == "origin" && h.value != c.origin) {
        // The added "/" turns the origin into an address, which caller_from_page can read like
        // that of a page.
        Caller framed = caller_from_page(label, h.value + "/");
        // A chip origin that names no chip cannot be tied to any chip's grants, so it counts as
        // Remote; serve_asset_request, for one, answers those with 404.
        if (framed.kind == OriginKind::Chip && framed.chip_id.empty()) framed.kind = OriginKind::Remote;
        // The header's text may differ from c.origin and still mean the same origin once it is
        // parsed. Only a real difference makes the caller a frame.
        if (framed.origin != c.origin) {
          if (own) *own = false;
          return framed;
        }
      }
    }
    return c;
  }

  void scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    // Whatever is needed from WebKit's request is read here on the main thread, because the
    // handler may do its work on another.
    std::vector<Header> headers = request_headers(request);
    bool own_origin = false;
    Caller caller = caller_of(request, headers, &own_origin);
    const char* m = webkit_uri_scheme_request_get_http_method(request);
    std::string method = m ? m : "GET";
    std::string url = webkit_uri_scheme_request_get_uri(request);
    std::optional<BodyLimit> limit;
    // Only commands have limits; for the other schemes the whole body is read.
    if (scheme == kIpcScheme && body_limits_) limit = body_limits_(ipc_command_of(url));
    GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
    // An empty optional means over the limit, not an empty body. A stated length over the limit
    // saves the reading; otherwise read_stream counts the bytes that really come.
    std::optional<std::vector<std::uint8_t>> body = declared_length_over(headers, limit)
                                                        ? std::nullopt
                                                        : read_stream(body_stream, limit ? limit->bytes : UINT64_MAX);
    if (body_stream) g_object_unref(body_stream);

    // The extra reference keeps the request until the last copy of `deliver` is gone. It is given
    // back through the main loop, because that last copy may die on a handler's thread.
    g_object_ref(request);
    auto release = std::shared_ptr<WebKitURISchemeRequest>(request, [](WebKitURISchemeRequest* r) {
      post_main_loop([r] { g_object_unref(r); });
    });
    // Chip frames (opaque origins) load the interface's own scripts, styles
    // and fonts, which they fetch with CORS; the web view keeps one copy of
    // each for every page, so the answer is the same whoever asks first.
    const std::string allow_origin = scheme == kAppScheme ? "*" : caller.origin;
    // The pages chip code runs in carry their content policy.
    PolicySources sources{scheme_origin(kAppScheme), scheme_url(kPluginScheme, kBoundFilesPrefix)};
    // A chip frame page gets the frame policy, widened by the files of the chip that its address
    // names. Whatever the plugin scheme serves gets the sandboxed policy, and the rest gets none
    // here.
    std::string policy;
    if (scheme == kAppScheme && is_chip_frame_page(url)) {
      if (auto chip = chip_of_frame_page(url); !chip.empty()) sources.own_chip_files = scheme_url(kPluginScheme, chip + "/");
      policy = chip_frame_policy(sources);
    }
    else if (scheme == kPluginScheme) policy = chip_page_policy(sources);
    auto deliver = [release, allow_origin, policy, alive = std::weak_ptr<bool>(alive_)](SchemeResponse r) {
      // A handler that names the origins it serves keeps its own answer.
      bool own = false;
      // Header names ignore case, so the handler's spelling is compared that way. A second
      // Allow-Origin header would make the web view reject the answer.
      for (const auto& h : r.headers) own = own || g_ascii_strcasecmp(h.name.c_str(), "Access-Control-Allow-Origin") == 0;
      if (!own) r.headers.push_back({"Access-Control-Allow-Origin", allow_origin});
      if (!policy.empty()) r.headers.push_back({"Content-Security-Policy", policy});
      // The handler may answer on any thread, but WebKit has to be answered on the main one.
      post_main_loop([release, r = std::move(r), alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        finish(release.get(), r);
      });
    };

    // Only a command with a limit gets here: without one the bound is UINT64_MAX, which a body
    // cannot pass. So `limit` holds a value.
    if (!body) {
      // Past the command's limit: its own failure, as the command answers it.
      SchemeResponse r;
      r.status = 400;
      r.content_type = "application/json";
      r.body.assign(limit->refusal.begin(), limit->refusal.end());
      return deliver(std::move(r));
    }
    if (scheme == kIpcScheme)
      return ipc_request(std::move(url), std::move(method), std::move(headers), std::move(*body), std::move(caller),
                         own_origin, deliver);
    auto it = schemes_.find(scheme);
    if (it == schemes_.end()) {
      SchemeResponse r;
      r.status = 404;
      r.content_type = "text/plain";
      return deliver(std::move(r));
    }
    SchemeRequest sr{std::move(url), std::move(method), std::move(headers), std::move(*body), std::move(caller)};
    // The handler may answer now or later; `deliver` holds the request and the headers it will
    // need.
    it->second(std::move(sr), SchemeResponder(deliver));
  }

  // `own_origin`: the request names the page's origin, or none.
  void ipc_request(std::string url, std::string method, std::vector<Header> headers, std::vector<std::uint8_t> body,
                   Caller caller, bool own_origin, std::function<void(SchemeResponse)> deliver) {
    // A CORS preflight carries no page key, so it is answered before the check that asks for one.
    if (method == "OPTIONS") {
      SchemeResponse r;
      r.status = 204;
      r.headers = {{"Access-Control-Allow-Methods", "POST"}, {"Access-Control-Allow-Headers", "*"}};
      return deliver(std::move(r));
    }
    // Checked before the request is built, so a refused call reaches neither operations_ nor the
    // program's handler.
    if (auto refusal = scheme_call_refusal(method, headers, body.size(), own_origin, page_key_)) {
      SchemeResponse r;
      r.status = refusal->status;
      r.content_type = "application/json";
      // dump makes a JSON string with its quotes, to match the content type.
      const std::string json = nlohmann::json(refusal->text).dump();
      r.body.assign(json.begin(), json.end());
      return deliver(std::move(r));
    }
    IpcRequest req;
    req.command = ipc_command_of(url);
    req.headers = std::move(headers);
    std::string_view type = req.header("content-type").value_or("");
    // Bytes stay bytes. Another type, or none, is passed on as JSON text that is not parsed here.
    if (type.starts_with("application/octet-stream")) req.body = RawBody{std::move(body)};
    else req.body = JsonBody{std::string(body.begin(), body.end())};
    req.caller = caller;
    req.channels = std::make_shared<WindowChannels>(alive_, this, caller.window_label);
    // Turns the three kinds of answer into a response: JSON and bytes keep the default status, and
    // an error becomes 400 with its JSON text as the body.
    req.responder = Responder([deliver](IpcAnswer answer) {
      SchemeResponse r;
      if (auto* j = std::get_if<JsonAnswer>(&answer)) {
        r.content_type = "application/json";
        r.body.assign(j->text.begin(), j->text.end());
      } else if (auto* b = std::get_if<BytesAnswer>(&answer)) {
        r.content_type = "application/octet-stream";
        r.body = std::move(b->bytes);
      } else {
        const auto& e = std::get<ErrorAnswer>(answer).json_text;
        r.status = 400;
        r.content_type = "application/json";
        r.body.assign(e.begin(), e.end());
      }
      deliver(std::move(r));
    });
    // Copied before the handlers see req, so that an exception or an unknown command can still be
    // answered, and by name, whatever they did with it.
    Responder responder = req.responder;
    const std::string name = req.command;
    bool handled = false;
    try {
      // The shell's own operations come first; the program's handler gets only the commands that
      // they do not take.
      if (operations_->handle(req)) return;
      handled = ipc_ && ipc_(req);
    } catch (const std::exception& e) {
      // A command that throws becomes an error for the page instead of unwinding into WebKit's C
      // code.
      responder.error_message(std::string("command failed: ") + e.what());
      return;
    }
    if (!handled) responder.error(unknown_command_error(name));
  }

  // Runs from the "destroy" signal, whichever way the window was closed. The erase below frees w,
  // so its label is used before that and w is not touched after it.
  void window_destroyed(Window* w) {
    // A menu still up over the window would keep its grab on the display.
    if (w->popup) gtk_widget_destroy(std::exchange(w->popup, nullptr));
    operations_->forget_window(w->label);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      // Found by address. While the destructor runs the map is empty, so nothing matches, and the
      // Window lives on in the destructor's own map.
      if (it->second.get() == w) {
        it->second->window = nullptr;
        windows_.erase(it);
        break;
      }
    }
    // The ordinary course: the program ends with its last window.
    if (windows_.empty() && *alive_) exit(0);
  }

  // Members are built in this order and destroyed in reverse. options_ comes before notifier_,
  // which reads the program's name from it, and operations_, which refers to the whole shell, is
  // built last and goes first.
  GtkShellOptions options_;
  // Cleared as the destructor starts. Queued jobs hold it weakly and check both that it exists and
  // that it is true, because it still exists while the destructor runs.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Shared with queued idle sources, which may outlive the shell.
  std::shared_ptr<PostedWork> posted_ = std::make_shared<PostedWork>();
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::string entry_script_;
  std::string page_key_;  // the top frames' key, see made_by_page
  std::map<std::string, SchemeHandler> schemes_;
  IpcHandler ipc_;
  BodyLimits body_limits_;
  // Read and changed without a lock, so on the main thread only. Other threads go through
  // post_main_loop.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  AppIndicator* indicator_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;  // held once a tray icon is made
  std::function<void(const std::string&)> tray_handler_;
  std::map<std::string, PageTrayIcon> page_trays_;
  std::filesystem::path tray_dir_;  // icon files of page trays that name no folder of their own
  GtkDialogs dialogs_;
  LibnotifyNotifier notifier_;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::unique_ptr<ShellOperations> operations_;
};

void WindowChannels::send(std::uint64_t channel_id, std::string json_text) {
  // The script is built on the calling thread, but the window is looked up only when the job runs,
  // so a message for a window that has closed is dropped. Messages sent from one thread arrive in
  // the order they were sent.
  post_main_loop([alive = alive_, shell = shell_, label = label_, script = channel_message_script(channel_id, json_text)] {
    if (auto a = alive.lock(); !a || !*a) return;
    if (Window* w = shell->find(label)) shell->evaluate(w->view, script);
  });
}

// Shows the file chooser and waits for the user; an empty list means cancelled. On the main thread
// `show` is called directly, because waiting there would block the very loop that has to run it.
// From another thread it is posted, and the result comes back through a promise.
std::expected<std::vector<std::filesystem::path>, ShellError> GtkDialogs::choose(
    GtkFileChooserAction action, bool many, const std::vector<FileFilter>& filters, std::string save_name,
    std::optional<std::filesystem::path> start_folder) {
  using Result = std::expected<std::vector<std::filesystem::path>, ShellError>;
  // Everything is captured by value, so the posted job does not depend on the arguments of a
  // caller that may have stopped waiting.
  auto show = [this, action, many, filters, save_name, start_folder]() -> Result {
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        saving ? "Save" : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "Choose a folder" : "Open",
        shell_->main_gtk_window(), action, saving ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, many);
    if (saving) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!save_name.empty()) gtk_file_chooser_set_current_name(chooser, save_name.c_str());
    }
    if (start_folder) gtk_file_chooser_set_current_folder(chooser, start_folder->c_str());
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Extensions match in any case, as on the other desktops.
        std::string pattern = "*.";
        // "mp4" becomes "*.[mM][pP]4": a letter turns into a set of its two cases, and other
        // characters are copied as they are.
        for (char c : ext) {
          unsigned char u = static_cast<unsigned char>(c);
          if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      // The chooser takes over the filter, so it is not released here.
      gtk_file_chooser_add_filter(chooser, filter);
    }
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    Result out = std::vector<std::filesystem::path>{};
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* l = files; l; l = l->next) {
        char* path = g_file_get_path(G_FILE(l->data));
        // Some places in the chooser, such as remote ones, have no local path. The error then
        // replaces the whole result, with the paths already gathered.
        if (!path) {
          out = std::unexpected(ShellError{"the chosen item has no local path"});
          break;
        }
        out->push_back(path);
        g_free(path);
      }
      // Frees the list and its file references, after the early break as well.
      g_slist_free_full(files, g_object_unref);
    }
    g_object_unref(dialog);
    return out;
  };
  if (shell_->on_main_thread()) return show();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  shell_->post_to_main([promise, show] { promise->set_value(show()); });
  // The wait ends after a day even if the dialog is still open. The promise is shared with the
  // posted job, so a late result still has somewhere to go.
  if (future.wait_for(std::chrono::hours(24)) != std::future_status::ready)
    return std::unexpected(ShellError{"the dialog did not close"});
  return future.get();
}

}  // namespace

std::expected<std::unique_ptr<GtkShell>, ShellError> make_gtk_shell(GtkShellOptions options) {
  // Both parts of every window's class; GTK would make the class from the
  // program's file name, capitalised.
  g_set_prgname(options.app_id.c_str());
  // gtk_init_check reports a missing display to the caller, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(ShellError{"cannot open a display for the window shell"});
  gdk_set_program_class(options.app_id.c_str());
  g_set_application_name(options.app_name.c_str());
  try {
    // The options are moved from only here, after their names have been used above. The calling
    // thread becomes the shell's main thread.
    return std::unique_ptr<GtkShell>(new GtkShellImpl(std::move(options)));
  } catch (const std::exception& e) {
    return std::unexpected(ShellError{std::string("cannot start the window shell: ") + e.what()});
  }
}

}  // namespace novra::shell
