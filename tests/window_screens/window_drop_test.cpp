// Files dropped on the real WebKitGTK window under Xvfb. The test plays the
// program a file manager would be: it speaks the X drag-and-drop protocol
// (XDND) from a window of its own on a second X connection, offering
// text/uri-list and answering the window's request for the data. The main
// page listens through the host SDK's onFileDrop, as a chip would; the drop
// reaches it as the shell's "drag-drop" event with the dropped files' local
// paths, and WebKit never opens the file itself.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// The dragging side of XDND (version 5), on its own X connection.
class XdndSource {
 public:
  XdndSource() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    root_ = DefaultRootWindow(dpy_);
    self_ = XCreateSimpleWindow(dpy_, root_, 0, 0, 1, 1, 0, 0, 0);
    for (auto& [name, atom] : atoms_) atom = XInternAtom(dpy_, name, False);
  }
  ~XdndSource() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, self_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // The top-level window that takes drops (GTK marks it XdndAware).
  std::optional<Window> find_target() {
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, root_, &r, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, children[i], atom("XdndAware"), 0, 1, False, AnyPropertyType, &type, &format,
                             &count, &after, &data) == Success && data) {
        found = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }

  // Enters `target`, moves to (x, y) of it and waits for its answer; true
  // when it accepts the files.
  bool enter_and_move(Window target, int x, int y) {
    send(target, "XdndEnter", {static_cast<long>(self_), 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0});
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy_, target, root_, x, y, &rx, &ry, &child);
    send(target, "XdndPosition", {static_cast<long>(self_), 0, (static_cast<long>(rx) << 16) | ry, CurrentTime,
                                  static_cast<long>(atom("XdndActionCopy"))});
    auto status = wait_for_message("XdndStatus");
    return status && (status->xclient.data.l[1] & 1) != 0;
  }

  void leave(Window target) {
    send(target, "XdndLeave", {static_cast<long>(self_), 0, 0, 0, 0});
    XFlush(dpy_);
  }

  // Drops, hands `uri_list` over when asked and waits for the end; true
  // when the target reports the drop as taken.
  bool drop(Window target, const std::string& uri_list) {
    XSetSelectionOwner(dpy_, atom("XdndSelection"), self_, CurrentTime);
    send(target, "XdndDrop", {static_cast<long>(self_), 0, CurrentTime, 0, 0});
    auto finished = wait_for_message("XdndFinished", uri_list);
    return finished && (finished->xclient.data.l[1] & 1) != 0;
  }

 private:
  Atom atom(const char* name) const {
    for (const auto& [n, a] : atoms_)
      if (std::string_view(n) == name) return a;
    return None;
  }

  void send(Window target, const char* type, std::vector<long> l) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy_;
    e.xclient.window = target;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    for (std::size_t i = 0; i < 5; ++i) e.xclient.data.l[i] = l[i];
    XSendEvent(dpy_, target, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  // Waits up to 10 s for a client message of `type`, answering requests
  // for the dragged data meanwhile.
  std::optional<XEvent> wait_for_message(const char* type, const std::string& uri_list = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (!XPending(dpy_)) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == atom(type)) return e;
      if (e.type == SelectionRequest) answer(e.xselectionrequest, uri_list);
    }
    return std::nullopt;
  }

  void answer(const XSelectionRequestEvent& req, const std::string& uri_list) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy_;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    if (req.target == atom("text/uri-list") && req.property != None) {
      XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
      reply.xselection.property = req.property;
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  Display* dpy_ = nullptr;
  Window root_ = 0, self_ = 0;
  std::pair<const char*, Atom> atoms_[10] = {
      {"XdndAware", 0}, {"XdndEnter", 0},    {"XdndPosition", 0},  {"XdndStatus", 0},     {"XdndLeave", 0},
      {"XdndDrop", 0},  {"XdndFinished", 0}, {"XdndSelection", 0}, {"XdndActionCopy", 0}, {"text/uri-list", 0}};
};

std::string file_uri(const fs::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

TEST(WindowScreens, FilesDroppedOnTheWindowReachThePage) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-drop-").value();
  const fs::path a = data / "plate one.png", b = data / "notes#2.txt";
  std::ofstream(a) << "png";
  std::ofstream(b) << "text";
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  auto answer = [](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json("[]"), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  };
  const window_steps::Options options = {
      .setup = [&](const ui::AppContext& ctx) {
        shell.set_access(std::make_shared<const ShellAccess>(ShellAccess{
            ctx.access, ctx.manifests, {ctx.config.product_name, ctx.config.version, ctx.config.identifier}}));
      },
      .width = 900,
      .height = 600,
      .timeout = std::chrono::seconds(90),
  };

  struct Outcome {
    bool found = false, accepted_first = false, accepted_second = false, taken = false;
  } outcome;
  std::thread source;
  // Between listening and reading, the drags, from a thread of their own
  // (each waits for the window's answers over X).
  auto drags = [&](const nlohmann::json&, std::function<void()> done) {
    source = std::thread([&, done] {
      XdndSource drag;
      if (drag.ok()) {
        if (auto target = drag.find_target()) {
          outcome.found = true;
          // A drag that passes over the window and leaves, then one that drops.
          outcome.accepted_first = drag.enter_and_move(*target, 200, 150);
          drag.leave(*target);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          outcome.accepted_second = drag.enter_and_move(*target, 420, 310);
          outcome.taken = drag.drop(*target, file_uri(a) + "\r\n" + file_uri(b) + "\r\nhttps://example.test/x.png\r\n");
        }
      }
      shell.post_to_main(done);
    });
  };
  const std::vector<window_steps::Step> steps = {
      {"listen", false, window_steps::page_helpers() + R"JS(
    await waitFor(() => globalThis.NovraSDK && window.__NOVRA_IPC__);
    window.__drops = [];
    window.__events = [];
    window.__NOVRA_IPC__.listen('drag-drop', (m) => window.__events.push(m.payload));
    NovraSDK.caps.files.onFileDrop((paths) => window.__drops.push(paths));
    return location.href;)JS", "", false, drags},
      {"read", false, window_steps::page_helpers() + R"JS(
    await waitFor(() => window.__drops.length > 0);
    await new Promise((r) => setTimeout(r, 300));
    return { drops: window.__drops, events: window.__events, href: location.href };)JS", ""},
  };
  std::vector<std::string> failures;
  const window_steps::Answers answers = window_steps::run_steps(shell, steps, answer, failures, options);
  if (source.joinable()) source.join();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_TRUE(outcome.found) << "no window took drops";
  EXPECT_TRUE(outcome.accepted_first);
  EXPECT_TRUE(outcome.accepted_second);
  EXPECT_TRUE(outcome.taken);
  nlohmann::json seen = answers[1];
  EXPECT_EQ(seen["drops"], nlohmann::json::array({nlohmann::json::array({a.string(), b.string()})}));
  std::vector<std::string> types;
  for (const auto& e : seen["events"]) types.push_back(e.value("type", ""));
  // Each drag enters and moves; the first leaves, the second drops (and does not also leave).
  ASSERT_GE(types.size(), 5u) << seen.dump();
  EXPECT_EQ(types.front(), "enter");
  EXPECT_EQ(types.back(), "drop");
  EXPECT_EQ(std::count(types.begin(), types.end(), "enter"), 2);
  EXPECT_EQ(std::count(types.begin(), types.end(), "leave"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "drop"), 1);
  nlohmann::json last = seen["events"].back();
  EXPECT_EQ(last["position"], (nlohmann::json{{"x", 420}, {"y", 310}}));
  // WebKit did not open the dropped file as a page.
  EXPECT_TRUE(answers[0].is_string()) << answers[0];
  EXPECT_EQ(seen["href"], answers[0]);
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
