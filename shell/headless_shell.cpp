/*
 * Runs the shell without a display: a loopback HTTP endpoint stands in for windows, and Core holds
 * the state the parts share. make_headless_shell builds the object and calls start(), which fills
 * in Core's token and addresses before an I/O thread exists; accept() then deals connections to
 * two I/O contexts. The program's main thread sits in run(), taking queued work until exit() sets
 * a code. Windows are just labels and URLs in Core, events and notifications go out through
 * Core::broadcast, and file dialogs fail unless a test script supplies answers. The handler and
 * window tables are guarded by handlers_mutex, the main queue by main_mutex.
 */
#include "platform/accept_limits.hpp"
#include "shell/headless_shell.hpp"

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include <deque>
#include <fstream>
#include <mutex>

#include "platform/private_files.hpp"
#include "shell/headless/core.hpp"
#include "shell/headless/http_session.hpp"
#include "shell/ipc_entry_script.hpp"
#include "shell/operations/shell_operations.hpp"
#include "shell/scheme_url.hpp"

namespace novra::shell {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using headless::Core;
using headless::as_json;

// Each dialog fails with an error instead of returning an empty result, because an empty result
// means that the person cancelled.
class NoDisplayDialogs : public FileDialogs {
 public:
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_file(const std::vector<FileFilter>&) override {
    return std::unexpected(ShellError{"file dialogs need a display; the program runs headless"});
  }
  std::expected<std::vector<std::filesystem::path>, ShellError> pick_files(const std::vector<FileFilter>&) override {
    return std::unexpected(ShellError{"file dialogs need a display; the program runs headless"});
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder() override {
    return std::unexpected(ShellError{"file dialogs need a display; the program runs headless"});
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_save_file(
      const std::string&, const std::optional<std::filesystem::path>&) override {
    return std::unexpected(ShellError{"file dialogs need a display; the program runs headless"});
  }
};

// The answers of a test's script, given in turn; each dialog shown is
// recorded beside the script. No answer left: the dialog fails.
class ScriptedDialogs : public FileDialogs {
 public:
  std::expected<void, ShellError> load(const std::filesystem::path& script) {
    std::ifstream in(script);
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line turns into an error.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!in || doc.is_discarded() || !doc.is_object()) return std::unexpected(ShellError{"cannot read the dialog script " + script.string()});
    std::lock_guard lock(mutex_);
    // An entry that is not an array still takes its place in the queue, as an empty list. With
    // "files": [["/a", "/b"], [], 5], three pick_file calls give "/a", then a cancel, then another
    // cancel.
    for (const auto& f : doc.value("files", nlohmann::json::array())) {
      std::vector<std::filesystem::path> paths;
      if (f.is_array())
        for (const auto& p : f)
          if (p.is_string()) paths.emplace_back(p.get<std::string>());
      files_.push_back(std::move(paths));
    }
    // Anything but a literal true counts as a no.
    for (const auto& m : doc.value("messages", nlohmann::json::array())) messages_.push_back(m.is_boolean() && m.get<bool>());
    asked_ = script.string() + ".asked";
    return {};
  }

  std::expected<std::optional<std::filesystem::path>, ShellError> pick_file(const std::vector<FileFilter>&) override {
    return first_of(next_files("file"));
  }
  std::expected<std::vector<std::filesystem::path>, ShellError> pick_files(const std::vector<FileFilter>&) override {
    return next_files("files");
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_folder() override {
    return first_of(next_files("folder"));
  }
  std::expected<std::optional<std::filesystem::path>, ShellError> pick_save_file(
      const std::string&, const std::optional<std::filesystem::path>&) override {
    return first_of(next_files("save"));
  }

  // Answers come from their own queue, apart from the file answers. The dialog is recorded before
  // the queue is checked, so one that fails for want of an answer still shows up in the record.
  std::expected<bool, ShellError> message(const std::string& title, const std::string& message, std::string_view accept) {
    std::lock_guard lock(mutex_);
    record({{"kind", "message"}, {"title", title}, {"message", message}, {"accept", std::string(accept)}});
    if (messages_.empty()) return std::unexpected(ShellError{"no scripted answer left"});
    const bool yes = messages_.front();
    messages_.pop_front();
    return yes;
  }

 private:
  // File, files, folder and save dialogs all draw from the same queue, so a script must list its
  // answers in the order the dialogs open, whatever their kind.
  std::expected<std::vector<std::filesystem::path>, ShellError> next_files(std::string_view kind) {
    std::lock_guard lock(mutex_);
    record({{"kind", std::string(kind)}});
    if (files_.empty()) return std::unexpected(ShellError{"no scripted answer left"});
    auto paths = std::move(files_.front());
    files_.pop_front();
    return paths;
  }
  // Keeps three outcomes apart: an error is passed on, an empty list becomes an empty optional
  // (cancelled), and otherwise the first path is taken and the rest are ignored.
  static std::expected<std::optional<std::filesystem::path>, ShellError> first_of(
      std::expected<std::vector<std::filesystem::path>, ShellError> paths) {
    if (!paths) return std::unexpected(paths.error());
    if (paths->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(paths->front());
  }
  // Call with mutex_ held, so that lines from two threads do not mix. The file is opened and
  // closed for each line, so a test can read the entry as soon as the dialog has returned. Opening
  // in append mode keeps lines from an earlier run. Invalid UTF-8 is replaced, since a strict dump
  // would throw.
  void record(const nlohmann::json& line) {
    std::ofstream out(asked_, std::ios::app);
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }

  std::mutex mutex_;  // guards files_, messages_ and the record file
  std::deque<std::vector<std::filesystem::path>> files_;
  std::deque<bool> messages_;
  std::filesystem::path asked_;
};

// Without a display, notifications go to the page event stream instead.
class EventNotifier : public Notifier {
 public:
  explicit EventNotifier(std::weak_ptr<Core> core) : core_(std::move(core)) {}
  std::expected<void, ShellError> notify(const std::string& title, const std::string& body) override {
    // The weak pointer keeps the notifier from prolonging Core's life; the locked copy holds Core
    // for the length of the broadcast. Success means the message was handed to the broadcast, even
    // if no page is connected.
    auto core = core_.lock();
    if (!core) return std::unexpected(ShellError{"the shell has stopped"});
    core->broadcast(nlohmann::json{{"kind", "notification"}, {"title", title}, {"body", body}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return {};
  }

 private:
  std::weak_ptr<Core> core_;
};

class HeadlessShellImpl final : public HeadlessShell {
 public:
  // Members are built in the order they are declared, so core_ and io_ exist before the acceptor
  // and the notifier that use them. Core gets a plain pointer to operations_, which this object
  // still owns.
  HeadlessShellImpl()
      : core_(std::make_shared<Core>()), acceptor_(io_.back()), notifier_(core_),
        operations_(std::make_unique<ShellOperations>(*this)) {
    core_->operations = operations_.get();
  }

  // The threads must be joined before any member is destroyed, because their handlers use this
  // object. Stopping both contexts first makes run() return despite the work guards. The discovery
  // file goes last, and a failure to remove it is ignored because a destructor must not throw.
  ~HeadlessShellImpl() override {
    for (auto& io : io_) io.stop();
    for (auto& t : threads_) t.join();
    if (!discovery_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(discovery_, ignored);
    }
  }

  // The order matters: token, host, origin and entry script are written without a lock, which
  // holds only because the I/O threads that serve requests start at the very end. On an early
  // error return no thread has been started.
  std::expected<void, ShellError> start(HeadlessOptions options) {
    if (!options.scripted_dialogs.empty()) {
      scripted_ = std::make_unique<ScriptedDialogs>();
      if (auto loaded = scripted_->load(options.scripted_dialogs); !loaded) return loaded;
    }
    core_->token = headless::random_token();
    if (core_->token.empty()) return std::unexpected(ShellError{"the system's random source failed"});
    boost::system::error_code ec;
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), options.port);
    acceptor_.open(ep.protocol(), ec);
    // A restart on the same port must not wait out the last run's closed
    // connections.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    // Each step runs only if the one before it succeeded, so ec still holds the first failure when
    // it is reported.
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ShellError{"cannot listen on 127.0.0.1: " + ec.message()});
    const auto port = acceptor_.local_endpoint().port();
    core_->host = fmt::format("127.0.0.1:{}", port);
    core_->origin = "http://" + core_->host;
    core_->entry_script = ipc_entry_script({"/ipc/", "/events", "path", false});
    if (!options.discovery_dir.empty()) {
      // Written once the socket is listening, so a client that reads the file at once can connect;
      // its connection waits in the backlog until accepting begins.
      discovery_ = options.discovery_dir / "headless.json";
      const std::string doc = nlohmann::json{{"url", url()}, {"token", core_->token}}.dump(2);
      if (auto w = platform::write_private_file_atomic(discovery_, doc); !w) {
        // An empty path tells the destructor that there is no file of this run to remove.
        discovery_.clear();
        return std::unexpected(ShellError{"cannot write headless.json: " + w.error().text()});
      }
    }
    // This first call may touch next_io_ from the starting thread because the acceptor's own
    // thread does not exist yet.
    accept();
    for (auto& io : io_) {
      // A context whose connections have all closed waits for the next one.
      threads_.emplace_back([&io] {
        auto busy = net::make_work_guard(io);
        io.run();
      });
    }
    return {};
  }

  std::string url() const override { return core_->origin + "/"; }
  std::string token() const override { return core_->token; }
  std::filesystem::path discovery_file() const override { return discovery_; }

  // The endpoint is already accepting when the caller gets the shell, so handlers are set under
  // the lock while requests may be arriving. Registering a scheme a second time replaces its
  // handler.
  void register_scheme(std::string scheme, SchemeHandler handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->schemes[std::move(scheme)] = std::move(handler);
  }
  void set_ipc_handler(IpcHandler handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->ipc = std::move(handler);
  }
  void set_any_thread_ipc_handler(IpcHandler handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->any_thread_ipc = std::move(handler);
  }
  void set_body_limits(BodyLimits limits) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->body_limits = std::move(limits);
  }
  void set_access(std::shared_ptr<const ShellAccess> access) override { operations_->set_access(std::move(access)); }
  std::string shell_version() const override { return "headless"; }
  // Strips every leading slash so that the joined URL has just one. The path "//a/b" becomes
  // "<origin>/a/b" for the application scheme and "<origin>/scheme/x/a/b" for a scheme x.
  std::string url_for(std::string_view scheme, std::string_view path) const override {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (scheme == kAppScheme) return core_->origin + "/" + std::string(path);
    return fmt::format("{}/scheme/{}/{}", core_->origin, scheme, path);
  }

  bool shows_windows() const override { return false; }
  // Nothing is opened: the label and URL are merely recorded, for the other window calls to look
  // up. A label already in use is an error and keeps its first URL.
  std::expected<void, ShellError> create_window(const WindowSpec& desc) override {
    std::lock_guard lock(core_->handlers_mutex);
    if (core_->windows.contains(desc.label)) return std::unexpected(ShellError{"a window labelled " + desc.label + " exists"});
    core_->windows[desc.label] = desc.url;
    return {};
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(core_->handlers_mutex);
    return core_->windows.contains(std::string(label));
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(core_->handlers_mutex);
    std::vector<std::string> out;
    for (const auto& [l, _] : core_->windows) out.push_back(l);
    return out;
  }
  // There is nothing to show or hide, so the result says only whether the label is known.
  bool show_window(std::string_view label) override { return has_window(label); }
  bool hide_window(std::string_view label) override { return has_window(label); }
  // The result tells whether the label was known, not whether the window closed: a handler that
  // returns true keeps the window, and the call still returns true. The handler is copied and run
  // without the lock, so it can call other window methods of this shell without deadlocking.
  // Erasing by label afterwards does no harm if the handler has already closed the window.
  bool close_window(std::string_view label) override {
    std::function<bool()> guard;
    {
      std::lock_guard lock(core_->handlers_mutex);
      if (!core_->windows.contains(std::string(label))) return false;
      if (auto it = core_->close_handlers.find(std::string(label)); it != core_->close_handlers.end())
        guard = it->second;
    }
    if (guard && guard()) return true;
    std::lock_guard lock(core_->handlers_mutex);
    core_->windows.erase(std::string(label));
    core_->close_handlers.erase(std::string(label));
    return true;
  }
  void on_close_requested(std::string_view label, std::function<bool()> handler) override {
    std::lock_guard lock(core_->handlers_mutex);
    core_->close_handlers[std::string(label)] = std::move(handler);
  }
  std::expected<void, ShellError> start_drag(std::string_view, const std::vector<std::filesystem::path>&) override {
    return std::unexpected(ShellError{"dragging files out needs a display; the program runs headless"});
  }
  // The page's browser is not ours to zoom: refused, the page scales itself
  // with its own CSS zoom (as it does whenever this call fails).
  std::expected<void, ShellError> set_webview_zoom(std::string_view, double) override {
    return std::unexpected(ShellError{"zooming needs the desktop window; the program runs headless"});
  }
  std::expected<void, ShellError> create_tray(TraySpec) override {
    return std::unexpected(ShellError{"no tray without a display"});
  }
  FileDialogs& dialogs() override {
    if (scripted_) return *scripted_;
    return dialogs_;
  }
  std::expected<bool, ShellError> message_dialog(const std::string& title, const std::string& message,
                                                 std::string_view kind, MessageButtons buttons,
                                                 std::string_view accept_label) override {
    if (scripted_) return scripted_->message(title, message, accept_label);
    return Shell::message_dialog(title, message, kind, buttons, accept_label);
  }
  Notifier& notifier() override { return notifier_; }

  void emit(std::string_view event_name, std::string json_payload) override {
    // Must come before the broadcast, which moves the payload away.
    operations_->deliver(event_name, json_payload);
    broadcast_event(event_name, std::move(json_payload));
  }
  void emit_to(std::span<const std::string> labels, std::string_view event_name, std::string json_payload) override {
    for (const auto& l : labels) operations_->deliver_to(l, event_name, json_payload);
    // Every page of this shell belongs to the main window.
    for (const auto& l : labels) {
      // Returning at the first "main" sends the event to the pages once even if the label is
      // repeated, and moves the payload only once. For {"overlay", "main", "main"}, deliver_to
      // runs three times and the broadcast once; without "main" no page gets the event.
      if (l == "main") return broadcast_event(event_name, std::move(json_payload));
    }
  }
  void post_to_main(std::function<void()> work) override { core_->post_main(std::move(work)); }

  // Blocks the calling thread until exit() is called. An exit made during setup or before this
  // call is not lost, because wait() checks its condition before sleeping. Exit is also tested
  // ahead of the queue, so work still waiting at that point is not run here.
  int run(std::function<void()> setup) override {
    if (setup) setup();
    std::unique_lock lock(core_->main_mutex);
    for (;;) {
      core_->main_wake.wait(lock, [&] { return core_->exiting || !core_->main_queue.empty(); });
      if (core_->exiting) {
        const int code = core_->exit_code;
        lock.unlock();
        core_->end_main();
        return code;
      }
      auto work = std::move(core_->main_queue.front());
      core_->main_queue.pop_front();
      // Work runs without the lock so that it can itself queue more work or call exit(), both of
      // which need main_mutex.
      lock.unlock();
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[novra-shell] main-thread work failed: %s\n", e.what());
      }
      lock.lock();
    }
  }
  // The program runs again after its orderly shutdown, at the same address
  // when NOVRA_HEADLESS_PORT names one.
  std::expected<void, ShellError> restart() override {
    exit(kRestartCode);
    return {};
  }
  // The first call wins: after exit(3), a later exit(0) changes nothing and run() returns 3. The
  // lock is released before the notify, so the woken thread does not have to wait for it.
  void exit(int code) override {
    {
      std::lock_guard lock(core_->main_mutex);
      if (core_->exiting) return;
      core_->exiting = true;
      core_->exit_code = code;
    }
    core_->main_wake.notify_all();
  }

 private:
  // The name is encoded as a JSON string, so quotes in it cannot break the message, while the
  // payload is already JSON and goes in as a value. Doubled braces in the format stand for single
  // ones.
  void broadcast_event(std::string_view event_name, std::string json_payload) {
    core_->broadcast(fmt::format(R"({{"kind":"event","event":{},"payload":{}}})",
                                 nlohmann::json(std::string(event_name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                 as_json(std::move(json_payload))));
  }
  // Connections are dealt to the I/O threads in turn; each stays on its
  // thread, so a call's read, answer and write never wake another thread.
  // Past the cap a connection hears 503 at once; a failed accept (out of
  // descriptors) pauses accepting for a while instead of retrying at once.
  void accept() {
    // With two contexts the connections go 0, 1, 0, 1 and so on. The new socket belongs to the
    // chosen context, while the handler below runs on the acceptor's.
    net::io_context& io = io_[next_io_++ % io_.size()];
    acceptor_.async_accept(io.get_executor(), [this](boost::system::error_code ec, tcp::socket socket) {
      if (!acceptor_.is_open()) return;
      // A failure that can pass waits on the timer and then accepts again; "first" limits the log
      // to one line for a run of failures. A cancelled timer does not resume accepting.
      if (ec && platform::accept_can_retry(ec)) {
        bool first = false;
        backoff_timer_.expires_after(backoff_.failed(first));
        if (first) std::fprintf(stderr, "[novra-shell] accept failed, retrying: %s\n", ec.message().c_str());
        return backoff_timer_.async_wait([this](boost::system::error_code waited) {
          if (!waited && acceptor_.is_open()) accept();
        });
      }
      // Any other error ends accepting for good, as accept() is not called again; connections
      // already open carry on.
      if (ec) {
        std::fprintf(stderr, "[novra-shell] the endpoint stopped accepting: %s\n", ec.message().c_str());
        return;
      }
      if (backoff_.succeeded()) std::fprintf(stderr, "[novra-shell] accepting again\n");
      // A place under the cap is taken before the connection is served. Without one, the busy
      // answer has to go out before the socket is closed.
      if (core_->connections.take()) {
        headless::serve_http(std::move(socket), core_);
      } else {
        platform::turn_away_busy(socket.native_handle());
        boost::system::error_code ignored;
        socket.close(ignored);
      }
      accept();
    });
  }

  // Declared first and so destroyed last, after the contexts and operations that refer to it.
  std::shared_ptr<Core> core_;
  // One context per I/O thread, each run by that thread alone. The acceptor
  // lives on the last, which the array destroys first: its pending accept
  // holds a socket of the context it deals the connection to, and must go
  // while that context is still there.
  std::array<net::io_context, 2> io_{net::io_context(1), net::io_context(1)};
  std::size_t next_io_ = 0;  // on the acceptor's thread only
  tcp::acceptor acceptor_;
  net::steady_timer backoff_timer_{io_.back()};  // on the acceptor's thread only
  platform::AcceptBackoff backoff_{headless::kAcceptLimits};
  std::vector<std::thread> threads_;
  // Empty when no discovery file was asked for or writing it failed.
  std::filesystem::path discovery_;
  NoDisplayDialogs dialogs_;
  // Null unless the options name a script. Set before the I/O threads start and not replaced
  // later.
  std::unique_ptr<ScriptedDialogs> scripted_;
  EventNotifier notifier_;
  std::unique_ptr<ShellOperations> operations_;
};

}  // namespace

// Exceptions, such as a thread that cannot be created, become error results. On any failure the
// half-started shell is destroyed, which stops and joins whatever threads it already had.
std::expected<std::unique_ptr<HeadlessShell>, ShellError> make_headless_shell(HeadlessOptions options) {
  try {
    auto shell = std::make_unique<HeadlessShellImpl>();
    if (auto r = shell->start(std::move(options)); !r) return std::unexpected(ShellError{r.error()});
    return shell;
  } catch (const std::exception& e) {
    return std::unexpected(ShellError{std::string("cannot start the headless shell: ") + e.what()});
  }
}

}  // namespace novra::shell
