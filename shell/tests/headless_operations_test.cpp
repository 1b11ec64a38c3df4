// The shell's own operations on the headless channel, over real HTTP and
// WebSocket connections: decided by the compiled-in access table and
// answered by the shell, never by the program's command handler.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <fstream>
#include <thread>

#include "novra-core/timefmt.hpp"
#include "platform/private_files.hpp"
#include "shell/access/capabilities.hpp"
#include "shell/access/family_manifests.hpp"
#include "shell/headless_shell.hpp"
#include "shell/operations/shell_access.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scoped_env.hpp"

namespace novra::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A discarded JSON value in the body means that the answer was not JSON; comparisons with an
// expected value then fail rather than throw.
struct Reply {
  int status = 0;
  nlohmann::json body;
};

// The access data the shell decides by, built the way the tests need it. The manifests are filled
// in first because the table is derived from them. The name, version and identifier are what the
// plugin:app answers repeat, and the identifier also ends the application's data folder path.
std::shared_ptr<const ShellAccess> program_access() {
  auto a = std::make_shared<ShellAccess>();
  a->manifests = access::build_permission_manifests();
  a->table = access::build_access_table(a->manifests);
  a->app = {"Novra", "0.3.4", "studio.quorvadel.novra"};
  return a;
}

// Runs a shell on a thread of its own while the test's thread acts as the page: call sends one
// HTTP request, open_page and next hold the event stream. The shell is built and configured before
// its thread starts, and torn down in the reverse order.
class HeadlessOperations : public ::testing::Test {
 protected:
  // Access is optional so that a derived fixture can start a shell with no table at all. The
  // handler is set before the loop runs, so no request can arrive ahead of it.
  void start(bool with_access) {
    dir_ = platform::make_private_temp_dir("headless-ops-").value();
    auto made = make_headless_shell({dir_, 0});
    ASSERT_TRUE(made.has_value()) << made.error().text;
    shell_ = std::move(*made);
    if (with_access) shell_->set_access(program_access());
    shell_->set_ipc_handler([this](IpcRequest& req) {
      // Counted before the command is looked at, so a call that reaches the program by mistake
      // shows up even if the program does not know it.
      ++table_calls_;
      if (req.command != "program_emit") return false;
      // Sends the arguments on as an event unchanged, which lets a test raise a program event
      // through an ordinary call.
      shell_->emit("engine-event", std::get<JsonBody>(req.body).text);
      req.responder.ok_json("null");
      return true;
    });
    // The shell was given port 0, so the real port is read back from its URL: the digits after the
    // last colon. A URL ending in ":43121/" gives 43121, since the conversion stops at the first
    // character that is no digit.
    port_ = static_cast<std::uint16_t>(std::stoi(shell_->url().substr(shell_->url().rfind(':') + 1)));
    main_ = std::thread([this] { shell_->run(nullptr); });
  }
  void SetUp() override { start(true); }
  // The order matters. The stream is dropped first, then the loop is told to end, and the thread
  // is joined before the shell it runs in is destroyed. The folder goes last, when nothing uses it
  // any more. Each step checks what it needs, so a start that failed half way can still be cleaned
  // up.
  void TearDown() override {
    if (ws_) ws_.reset();
    if (shell_) shell_->exit(0);
    if (main_.joinable()) main_.join();
    shell_.reset();
    std::filesystem::remove_all(dir_);
  }

  // One blocking request on a connection of its own, so calls share no connection state. An empty
  // origin sends no Origin header, as a caller outside a browser would; a given one makes the call
  // look as if it came from that site.
  Reply call(const std::string& command, const nlohmann::json& args, std::string origin = {},
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::authorization, "Bearer " + shell_->token());
    req.set(http::field::content_type, "application/json");
    // Ties the call to the stream opened by open_page, so that listeners it registers are answered
    // there. Tests that open no stream send no page header.
    if (!page_.empty()) req.set("X-Novra-Page", page_);
    if (!origin.empty()) req.set(http::field::origin, origin);
    // Added after the standard fields and sent as given, even with an empty value; the frame stamp
    // test relies on an empty header still being present.
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.body() = args.dump();
    // Sets the Content-Length from the body, so it has to follow the body assignment.
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    // Parses without exceptions, so an unexpected body reaches the test's own comparison instead
    // of ending it here.
    return {static_cast<int>(res.result_int()), nlohmann::json::parse(res.body(), nullptr, false)};
  }

  // Opens the page's event stream, as the entry script does.
  void open_page() {
    ws_ = std::make_unique<beast::websocket::stream<tcp::socket>>(ws_ioc_);
    ws_->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    // The token travels in the upgrade request, so the decorator must be set before the handshake
    // that sends it.
    ws_->set_option(beast::websocket::stream_base::decorator([this](beast::websocket::request_type& req) {
      req.set(http::field::authorization, "Bearer " + shell_->token());
    }));
    ws_->handshake("127.0.0.1:" + std::to_string(port_), "/events");
    // The stream opens with a greeting that holds the page's id. It is read here, so the first
    // next call in a test returns a message that came after it.
    auto hello = next();
    ASSERT_EQ(hello["kind"], "hello");
    page_ = hello["page"];
  }
  // The next message on the page's stream, skipping the legacy event form.
  nlohmann::json next(bool channel_only = false) {
    // Blocks until a fitting message arrives and throws if the stream fails. There is no time
    // limit, so a test should ask for a message only after the call that causes it. Messages of
    // other kinds that channel_only passes over are lost, not kept for a later call.
    for (;;) {
      // A fresh buffer for each message, as a read adds to what the buffer already holds.
      beast::flat_buffer b;
      ws_->read(b);
      auto m = nlohmann::json::parse(beast::buffers_to_string(b.data()));
      if (!channel_only || m["kind"] == "channel") return m;
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<HeadlessShell> shell_;
  std::thread main_;
  std::uint16_t port_ = 0;
  // Atomic because the handler raises it away from the test's thread, which reads it.
  std::atomic<int> table_calls_{0};
  // Declared ahead of ws_ so that it is destroyed after it; the stream's socket needs its context
  // to the end.
  net::io_context ws_ioc_;
  std::unique_ptr<beast::websocket::stream<tcp::socket>> ws_;
  // Empty until open_page has run.
  std::string page_;
};

TEST_F(HeadlessOperations, AnswersWhatMakesSenseWithoutADisplay) {
  struct Case {
    std::string command;
    nlohmann::json answer;
  };
  // The version, name and identifier are those set in program_access. The rest shows what a shell
  // without a display reports: its own toolkit name, no second window, notifications allowed, and
  // an empty list rather than an error when it has no windows.
  const std::vector<Case> cases = {
      {"plugin:app|version", "0.3.4"},
      {"plugin:app|name", "Novra"},
      {"plugin:app|identifier", "studio.quorvadel.novra"},
      {"plugin:app|toolkit_version", "headless"},
      {"plugin:app|supports_multiple_windows", false},
      {"plugin:notification|is_permission_granted", true},
      {"plugin:notification|permission_state", "granted"},
      {"plugin:window|get_all_windows", nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, nlohmann::json::object());
    EXPECT_EQ(r.status, 200) << c.command << ": " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.command;
  }
  EXPECT_EQ(table_calls_, 0) << "the shell's operations never reach the program's commands";
}

TEST_F(HeadlessOperations, RefusedCallsGetTheAclText) {
  // A command of a family that exists and a name from no family at all get the same text, so the
  // refusal does not tell a caller which of them is real.
  for (std::string command : {"plugin:autostart|enable", "plugin:process|exit", "plugin:window|set_title",
                              "plugin:webview|create_webview_window", "plugin:app|app_hide", "plugin:nothing|at_all"}) {
    auto r = call(command, nlohmann::json::object());
    EXPECT_EQ(r.status, 400) << command;
    EXPECT_EQ(r.body, "Command " + command + " not allowed by ACL");
  }
  // A page from elsewhere reaches none of them, nor any of the program's
  // own commands, whether the program has that command or not.
  for (std::string command : {"plugin:app|version", "program_emit", "get_settings", "no_such_command"}) {
    // The same call with a foreign Origin header. program_emit is a command the handler does
    // answer, so the zero count below shows that the refusal comes before the handler rather than
    // from it.
    auto remote = call(command, nlohmann::json::object(), "https://evil.example");
    EXPECT_EQ(remote.status, 400) << command;
    EXPECT_EQ(remote.body, "Command " + command + " not allowed by ACL");
  }
  EXPECT_EQ(table_calls_, 0);
}

TEST_F(HeadlessOperations, ClearErrorsWhereTheShellCannotAct) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 1.2}}, "no window labelled main"},
      {"plugin:opener|open_url", {{"url", "https://example.com/"}}, "unsupported on this platform"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "the URL file:///etc/passwd is not allowed by the opener's scope"},
      {"plugin:opener|open_url", {{"url", "tel"}}, "the URL tel is not allowed by the opener's scope"},
      {"plugin:menu|popup", {{"rid", 999}, {"kind", "Menu"}}, "no Menu with that `rid`"},
      {"plugin:image|new", {{"rgba", {0, 0, 0}}, {"width", 1}, {"height", 1}}, "the pixels do not fill a 1 by 1 RGBA image"},
      {"plugin:image|from_bytes", {{"bytes", {1, 300}}}, "`bytes` must be a list of bytes"},
      {"plugin:image|size", {{"rid", 999}}, "no image with that `rid`"},
      {"plugin:resources|close", {{"rid", 999}}, "no resource with that `rid`"},
      {"plugin:tray|new", nlohmann::json::object(), "unsupported on this platform"},
      {"plugin:updater|check", nlohmann::json::object(), "the shell has no update engine; the program's app_update_ commands check and install updates"},
      {"plugin:event|listen", {{"event", "x"}}, "`handler` must be the number of the page's callback channel"},
      {"plugin:event|emit", {{"event", "has space"}}, "`event` must be a name of letters, digits, \"-\", \"/\", \":\" and \"_\""},
      {"plugin:window|close", nlohmann::json::object(), "missing `label` (the window's label)"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command;
    EXPECT_EQ(r.body, c.command + ": " + c.error);
  }
  // The argument becomes a JSON string, so the body sent is the quoted text "[1]". It is valid
  // JSON but no object, and that is what gets refused.
  auto raw = call("plugin:path|normalize", "[1]");
  EXPECT_EQ(raw.body, "plugin:path|normalize: the arguments must be a JSON object");
}

// The interface scales itself by its CSS zoom when the shell refuses to
// zoom its web view; headless, the shell never can, so it says why, even for
// a window it has.
TEST_F(HeadlessOperations, ZoomIsRefusedWithTheReasonEvenForAWindowItHas) {
  // Created with the label that the calls below name, so the answer can no longer be that the
  // window is missing.
  ASSERT_TRUE(shell_->create_window({.label = "main", .url = shell_->url()}).has_value());
  auto r = call("plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 1.2}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "plugin:webview|set_webview_zoom: zooming needs the desktop window; the program runs headless");
  // A bad factor is still named as such first.
  r = call("plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 0}});
  EXPECT_EQ(r.body, "plugin:webview|set_webview_zoom: `value` must be a zoom factor above 0 and at most 10");
}

// Images from pixels, from a PNG that ImageMagick wrote (as a file and as
// bytes), read back and released.
TEST_F(HeadlessOperations, ImagesAreHeldUntilReleased) {
  if (!testing::program_available("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const auto png = dir_ / "dot.png";
  // The picture is 3 by 2 pixels of red at alpha 80 in hexadecimal, which is 128. The PNG32 prefix
  // makes ImageMagick write all four channels, so the alpha is not dropped or folded into a
  // palette.
  auto made = testing::run_program({"convert", "-size", "3x2", "xc:#ff000080", "PNG32:" + png.string()});
  ASSERT_TRUE(made.succeeded()) << made.err;
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

  // Two pixels in one row take 2 * 1 * 4 = 8 bytes, which is exactly the length of the list. The
  // answer is the rid by which later calls name the image.
  auto from_pixels = call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_EQ(from_pixels.status, 200) << from_pixels.body;
  auto from_path = call("plugin:image|from_path", {{"path", png.string()}});
  ASSERT_EQ(from_path.status, 200) << from_path.body;
  auto from_bytes = call("plugin:image|from_bytes", {{"bytes", bytes}});
  ASSERT_EQ(from_bytes.status, 200) << from_bytes.body;
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", from_pixels.body}}).body, (nlohmann::json{1, 2, 3, 4, 5, 6, 7, 8}));
  // The file and its bytes hold the same picture, so both ways in must give the same size and
  // pixels.
  for (const auto& rid : {from_path.body, from_bytes.body}) {
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}).body, (nlohmann::json{{"width", 3}, {"height", 2}}));
    auto rgba = call("plugin:image|rgba", {{"rid", rid}}).body;
    // 3 * 2 pixels of four bytes each make 24. Asserted rather than expected, because the next
    // line reads the first four.
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}), (std::vector<int>{255, 0, 0, 128}));
  }
  // Only the status is checked, which leaves the wording of the decoding error open.
  auto broken = call("plugin:image|from_bytes", {{"bytes", {137, 80, 78, 71, 1, 2, 3}}});
  EXPECT_EQ(broken.status, 400);

  // Releases one image out of three. Its rid is then unknown to the image calls and to a second
  // close, while the image made from the bytes stays usable: each rid is held on its own.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", from_path.body}}).status, 200);
  EXPECT_EQ(call("plugin:image|size", {{"rid", from_path.body}}).body,
            "plugin:image|size: no image with that `rid`");
  EXPECT_EQ(call("plugin:resources|close", {{"rid", from_path.body}}).status, 400);
  EXPECT_EQ(call("plugin:image|size", {{"rid", from_bytes.body}}).status, 200);
}

TEST_F(HeadlessOperations, PathFamily) {
  struct Case {
    std::string command;
    nlohmann::json args, answer;
  };
  // The answers follow from the text of the paths. Joining gives /a/b/../c/d, and b/.. cancels out
  // to /a/c/d; normalizing drops the single dot and the doubled slash in the same way. An
  // extension is what follows the last dot, so scene.tar.gz gives gz, and basename takes off an
  // ending only when it is passed as ext.
  const std::vector<Case> cases = {
      {"plugin:path|basename", {{"path", "/a/b/scene.blend"}}, "scene.blend"},
      {"plugin:path|basename", {{"path", "/a/b/scene.blend"}, {"ext", ".blend"}}, "scene"},
      {"plugin:path|dirname", {{"path", "/a/b/scene.blend"}}, "/a/b"},
      {"plugin:path|extname", {{"path", "/a/b/scene.tar.gz"}}, "gz"},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, false},
      {"plugin:path|is_absolute", {{"path", "/a"}}, true},
      {"plugin:path|join", {{"paths", {"/a", "b/../c", "d"}}}, "/a/c/d"},
      {"plugin:path|normalize", {{"path", "/a/./b//../c"}}, "/a/c"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r.status, 200) << c.command << " " << c.args << ": " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.command << " " << c.args;
  }
}

// Folders by name or by the number pages' script interface sends, from a
// home and user-dirs file of the test's own.
TEST_F(HeadlessOperations, FoldersByNameOrNumber) {
  // The shell is already running when these variables change, so the answers below also show that
  // it reads the environment when asked and not once at the start. With the XDG variables gone,
  // config and data fall back to .config and .local/share under this home.
  const std::string home = (dir_ / "home").string();
  testing::ScopedEnv home_env("HOME", home.c_str());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  testing::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  testing::ScopedEnv run_env("XDG_RUNTIME_DIR", nullptr);
  // Only the download folder is renamed. Music and Templates have no entry here and come out under
  // their usual names.
  testing::write_file(dir_ / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  struct Case {
    nlohmann::json args;
    std::string answer;
  };
  // A name and its number must lead to the same folder: home and 21, download and 7. A path given
  // as well is appended, so 7 with clip.mp4 ends in Incoming/clip.mp4. The application's own
  // folders add the identifier from program_access to the data folder.
  const std::vector<Case> cases = {
      {{{"directory", "home"}}, home},
      {{{"directory", 21}}, home},
      {{{"directory", 7}, {"path", "clip.mp4"}}, home + "/Incoming/clip.mp4"},
      {{{"directory", "download"}}, home + "/Incoming"},
      {{{"directory", 1}}, home + "/Music"},
      {{{"directory", 3}}, home + "/.config"},
      {{{"directory", 14}}, home + "/.local/share/studio.quorvadel.novra"},
      {{{"directory", 17}}, home + "/.local/share/studio.quorvadel.novra/logs"},
      {{{"directory", 23}}, home + "/Templates"},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:path|resolve_directory", c.args);
    EXPECT_EQ(r.status, 200) << c.args << ": " << r.body;
    EXPECT_EQ(r.body, c.answer) << c.args;
  }
  // 0 and 24 lie just outside the numbers 1 and 23 accepted above; a negative number and a
  // fraction are refused with the same text.
  for (const nlohmann::json& directory : {nlohmann::json(0), nlohmann::json(24), nlohmann::json(-3), nlohmann::json(2.5)}) {
    auto r = call("plugin:path|resolve_directory", {{"directory", directory}});
    EXPECT_EQ(r.body,
              "plugin:path|resolve_directory: `directory` must name a folder (home, config, data, cache, temp, "
              "appData, ...) or give its number")
        << directory;
  }
  // 22 is a known number, so the error differs: the folder has a name, but with XDG_RUNTIME_DIR
  // unset there is nothing to return.
  auto runtime = call("plugin:path|resolve_directory", {{"directory", 22}});
  EXPECT_EQ(runtime.body, "plugin:path|resolve_directory: no folder named runtime on this platform");
}

TEST_F(HeadlessOperations, ListenersGetPageAndProgramEvents) {
  open_page();
  // Registers a listener and returns the id the shell gave it. Two numbers are in play: the
  // handler comes back as the message's own id and picks the page's callback, while the returned
  // id is inside the payload and is what unlisten takes.
  auto listen = [&](std::string event, nlohmann::json target, int handler) {
    auto r = call("plugin:event|listen", {{"event", event}, {"target", target}, {"handler", handler}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body.get<std::uint64_t>();
  };
  const auto prefs = listen("novra:pref-changed", {{"kind", "Any"}}, 5);
  const auto engine = listen("engine-event", {{"kind", "Any"}}, 6);
  const auto mine = listen("to-main", {{"kind", "AnyLabel"}, {"label", "main"}}, 7);
  EXPECT_NE(prefs, engine);

  ASSERT_EQ(call("plugin:event|emit", {{"event", "novra:pref-changed"}, {"payload", {{"key", "k"}}}}).status, 200);
  // Asks for channel messages alone, because the same event also arrives on the stream in the
  // older form.
  auto m = next(true);
  EXPECT_EQ(m["id"], 5);
  EXPECT_EQ(m["payload"], (nlohmann::json{{"event", "novra:pref-changed"}, {"id", prefs}, {"payload", {{"key", "k"}}}}));

  // The program's own events reach the same listeners.
  ASSERT_EQ(call("program_emit", {{"type", "storeChanged"}}).status, 200);
  m = next(true);
  EXPECT_EQ(m["id"], 6);
  EXPECT_EQ(m["payload"]["payload"], (nlohmann::json{{"type", "storeChanged"}}));

  // Addressed to another window: nothing here; to this one: delivered.
  ASSERT_EQ(call("plugin:event|emit_to",
                 {{"event", "to-main"}, {"target", {{"kind", "AnyLabel"}, {"label", "elsewhere"}}}, {"payload", 1}})
                .status,
            200);
  ASSERT_EQ(call("plugin:event|emit_to",
                 {{"event", "to-main"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"payload", 2}})
                .status,
            200);
  // Messages arrive in the order they were sent. Had the one for the other window been delivered,
  // it would be read here with payload 1.
  m = next(true);
  EXPECT_EQ(m["id"], 7);
  EXPECT_EQ(m["payload"]["payload"], 2);
  EXPECT_EQ(m["payload"]["id"], mine);

  // Once unlistened, an emit of that event delivers nothing: the next
  // message is the one after it.
  ASSERT_EQ(call("plugin:event|unlisten", {{"event", "novra:pref-changed"}, {"eventId", prefs}}).status, 200);
  ASSERT_EQ(call("plugin:event|emit", {{"event", "novra:pref-changed"}, {"payload", "gone"}}).status, 200);
  ASSERT_EQ(call("plugin:event|emit", {{"event", "engine-event"}, {"payload", "still"}}).status, 200);
  m = next(true);
  EXPECT_EQ(m["id"], 6);
  EXPECT_EQ(m["payload"]["payload"], "still");
  // The one call is program_emit; listening and emitting were handled by the shell itself.
  EXPECT_EQ(table_calls_, 1);
}

// The application's and the notifications' own events have listeners of
// their own: an event a page sends under the same name reaches only the
// page's listeners.
TEST_F(HeadlessOperations, FamilyListenersAreKeptApartFromPageEvents) {
  open_page();
  // Uses the same event name as the page listener below, with handler 9 against 10, so the id on a
  // message tells which of the two was reached.
  auto app = call("plugin:app|register_listener", {{"event", "back-button"}, {"handler", 9}});
  ASSERT_EQ(app.status, 200) << app.body;
  auto action = call("plugin:notification|register_listener", {{"event", "actionPerformed"}, {"handler", 11}});
  ASSERT_EQ(action.status, 200) << action.body;
  EXPECT_NE(app.body, action.body);
  ASSERT_EQ(call("plugin:event|listen", {{"event", "back-button"}, {"target", {{"kind", "Any"}}}, {"handler", 10}}).status,
            200);
  // Two rounds, because one might miss a stray message: if handler 9 were reached as well, after
  // handler 10, its message would be the next one read and fail the second round.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(call("plugin:event|emit", {{"event", "back-button"}, {"payload", i}}).status, 200);
    auto m = next(true);
    EXPECT_EQ(m["id"], 10);
    EXPECT_EQ(m["payload"]["payload"], i);
  }
  EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 9}}).status, 200);
  EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 9}}).status, 200)
      << "a listener already gone is no error";
  EXPECT_EQ(call("plugin:app|register_listener", {{"event", "back-button"}}).body,
            "plugin:app|register_listener: `handler` must be the number of the page's callback channel");
  EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "back-button"}}).body,
            "plugin:app|remove_listener: `channelId` must be the number of the listener's callback channel");
}

// Menus are the page's data until a tray or a pop-up shows them; without a
// display nothing shows them.
TEST_F(HeadlessOperations, MenusAreBuiltChangedAndReleased) {
  // Creates an item and returns the pair the shell answers with: the rid at index 0, by which
  // calls name it, and the text id at index 1.
  auto make = [&](std::string kind, nlohmann::json options) {
    auto r = call("plugin:menu|new", {{"kind", kind}, {"options", options}});
    EXPECT_EQ(r.status, 200) << kind << " " << options << ": " << r.body;
    return r.body;
  };
  const auto open = make("MenuItem", {{"id", "open"}, {"text", "Open"}});
  const auto mute = make("Check", {{"id", "mute"}, {"text", "Mute"}, {"checked", true}});
  const auto about = make("MenuItem", {{"text", "About"}});
  EXPECT_EQ(about[1], "menu-" + std::to_string(about[0].get<int>())) << "an item without an id gets one";
  // Holds the About item one level down, which the lookup by id further on depends on. Items are
  // passed as pairs of rid and kind; as the rid is a number, the JSON library keeps such a pair an
  // array instead of making it an object.
  const auto more = make("Submenu", {{"id", "more"}, {"text", "More"}, {"items", {{about[0], "MenuItem"}}}});
  const auto sep = make("Predefined", {{"item", "Separator"}});
  const auto menu = make("Menu", {{"items", {{open[0], "MenuItem"}, {more[0], "Submenu"}}}});
  const nlohmann::json m = {{"rid", menu[0]}, {"kind", "Menu"}};
  // Adds a call's own arguments to a copy of the menu's rid and kind, so m stays unchanged for the
  // next call.
  auto with = [&](nlohmann::json extra) {
    nlohmann::json args = m;
    args.update(extra);
    return args;
  };
  // Asks the shell afresh each time and keeps the order, so it shows where an item was put as well
  // as whether it is there.
  auto listed = [&] {
    std::vector<std::string> ids;
    for (const auto& i : call("plugin:menu|items", m).body) ids.push_back(i["id"]);
    return ids;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"open", "more"}));
  // Prepending gives mute, open, more. Inserting at position 2, counted from 0, then puts the
  // separator before the third item: mute, open, separator, more.
  EXPECT_EQ(call("plugin:menu|prepend", with({{"items", {{mute[0], "Check"}}}})).status, 200);
  EXPECT_EQ(call("plugin:menu|insert", with({{"items", {{sep[0], "Predefined"}}}, {"position", 2}})).status, 200);
  EXPECT_EQ(listed(), (std::vector<std::string>{"mute", "open", sep[1], "more"}));
  // Found below the top level too, by id.
  EXPECT_EQ(call("plugin:menu|get", with({{"id", about[1]}})).body,
            (nlohmann::json{{"rid", about[0]}, {"id", about[1]}, {"kind", "MenuItem"}}));
  // An unknown id is answered with null and not with an error, unlike an unknown rid.
  EXPECT_EQ(call("plugin:menu|get", with({{"id", "nothing"}})).body, nullptr);

  const nlohmann::json item = {{"rid", open[0]}, {"kind", "MenuItem"}};
  const nlohmann::json check = {{"rid", mute[0]}, {"kind", "Check"}};
  // Merges into its own copy of the first argument and returns that; update itself returns
  // nothing, hence the comma.
  auto on = [](nlohmann::json base, nlohmann::json extra) { return base.update(extra), base; };
  EXPECT_EQ(call("plugin:menu|set_text", on(item, {{"text", "Open Novra"}})).status, 200);
  EXPECT_EQ(call("plugin:menu|text", item).body, "Open Novra");
  EXPECT_EQ(call("plugin:menu|set_enabled", on(item, {{"enabled", false}})).status, 200);
  EXPECT_EQ(call("plugin:menu|is_enabled", item).body, false);
  EXPECT_EQ(call("plugin:menu|is_checked", check).body, true);
  EXPECT_EQ(call("plugin:menu|set_checked", on(check, {{"checked", false}})).status, 200);
  EXPECT_EQ(call("plugin:menu|is_checked", check).body, false);
  EXPECT_EQ(call("plugin:menu|set_accelerator", on(item, {{"accelerator", "CmdOrCtrl+O"}})).status, 200);

  // Taking out mute leaves open, separator, more, so position 1 is now the separator. The answer
  // describes the item removed, and a position past the end gives null.
  EXPECT_EQ(call("plugin:menu|remove", with({{"item", {mute[0], "Check"}}})).status, 200);
  EXPECT_EQ(call("plugin:menu|remove_at", with({{"position", 1}})).body,
            (nlohmann::json{{"rid", sep[0]}, {"id", sep[1]}, {"kind", "Predefined"}}));
  EXPECT_EQ(call("plugin:menu|remove_at", with({{"position", 9}})).body, nullptr);
  // A released item leaves every menu that held it.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", open[0]}}).status, 200);
  EXPECT_EQ(listed(), (std::vector<std::string>{"more"}));
  EXPECT_EQ(call("plugin:menu|text", item).body, "plugin:menu|text: no MenuItem with that `rid`");
  EXPECT_EQ(call("plugin:menu|popup", m).body, "plugin:menu|popup: unsupported on this platform");
  EXPECT_EQ(call("plugin:menu|set_as_window_menu", m).body, "plugin:menu|set_as_window_menu: unsupported on this platform");
}

TEST_F(HeadlessOperations, MenuArgumentRules) {
  auto rid = [&](std::string kind, nlohmann::json options = nlohmann::json::object()) {
    return call("plugin:menu|new", {{"kind", kind}, {"options", options}}).body[0];
  };
  // Four empty or unnamed items for the cases to misuse. The next call puts inner into sub, so
  // that adding sub to inner would close a loop.
  const auto menu = rid("Menu"), sub = rid("Submenu"), item = rid("MenuItem"), inner = rid("Submenu");
  ASSERT_EQ(call("plugin:menu|append", {{"rid", sub}, {"kind", "Submenu"}, {"items", {{inner, "Submenu"}}}}).status, 200);
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // Each case breaks one rule and expects the text for that rule. Position 3 is measured against 0
  // items because none of the earlier cases managed to add one. An item named with the wrong kind
  // counts as not found, as with the plain item asked for as a Check.
  const std::vector<Case> cases = {
      {"new", {{"kind", "Window"}}, "`kind` must be Menu, Submenu, MenuItem, Check, Icon or Predefined"},
      {"new", {{"kind", "MenuItem"}, {"options", {{"text", 5}}}}, "`options.text` must be text"},
      {"new", {{"kind", "Check"}, {"options", {{"checked", "yes"}}}}, "`options.checked` must be true or false"},
      {"new", {{"kind", "Predefined"}, {"options", {{"item", "Copy"}}}}, "the predefined item Copy is unsupported on this platform"},
      {"new", {{"kind", "Predefined"}}, "`options.item` must name the predefined item"},
      {"new", {{"kind", "Icon"}, {"options", {{"icon", 999}}}}, "`options.icon` must be the rid of an image"},
      {"new", {{"kind", "Menu"}, {"options", {{"items", {{999, "MenuItem"}}}}}}, "no MenuItem with the rid 999"},
      {"text", {{"rid", item}, {"kind", "Check"}}, "no Check with that `rid`"},
      {"append", {{"rid", item}, {"kind", "MenuItem"}, {"items", {{sub, "Submenu"}}}}, "only a menu or a submenu holds items"},
      {"append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{menu, "Menu"}}}}, "a menu cannot be an item of another menu"},
      {"append", {{"rid", inner}, {"kind", "Submenu"}, {"items", {{sub, "Submenu"}}}},
       "a submenu cannot hold itself or a menu that holds it"},
      {"append", {{"rid", menu}, {"kind", "Menu"}, {"items", {item}}}, "an item is named by [rid, kind]"},
      {"insert", {{"rid", menu}, {"kind", "Menu"}, {"items", {{item, "MenuItem"}}}, {"position", 3}},
       "`position` 3 is past the end of the menu's 0 items"},
      {"insert", {{"rid", menu}, {"kind", "Menu"}, {"items", {{item, "MenuItem"}}}}, "`position` must be a whole number"},
      {"remove", {{"rid", menu}, {"kind", "Menu"}, {"item", {item, "MenuItem"}}}, "the menu does not hold that item"},
      {"set_enabled", {{"rid", item}, {"kind", "MenuItem"}, {"enabled", 1}}, "`enabled` must be true or false"},
      {"set_accelerator", {{"rid", item}, {"kind", "MenuItem"}, {"accelerator", 3}}, "`accelerator` must be text, or null for none"},
      {"set_icon", {{"rid", item}, {"kind", "MenuItem"}, {"icon", nullptr}}, "only an Icon item has an icon"},
      {"get", {{"rid", menu}, {"kind", "Menu"}}, "missing `id`"},
      {"popup", {{"rid", item}, {"kind", "MenuItem"}}, "only a menu or a submenu pops up"},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:menu|" + c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command << " " << c.args;
    EXPECT_EQ(r.body, "plugin:menu|" + c.command + ": " + c.error) << c.args;
  }
  // Nothing half-done stays behind a refused change.
  EXPECT_EQ(call("plugin:menu|items", {{"rid", menu}, {"kind", "Menu"}}).body, nlohmann::json::array());
}

TEST_F(HeadlessOperations, TraysNeedADisplay) {
  // The options are sound here, so the refusal is the platform's. The cases below fail on their
  // arguments and get a text about those, which shows that arguments are checked first.
  EXPECT_EQ(call("plugin:tray|new", {{"options", {{"id", "t"}}}}).body, "plugin:tray|new: unsupported on this platform");
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "t"}}).body, nullptr) << "a tray that failed to show is not kept";
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // Asking for an unknown tray by id gives null above, but removing one is an error, and so is
  // leaving the id out.
  const std::vector<Case> cases = {
      {"new", {{"options", {{"icon", 999}}}}, "no image with the rid given as `icon`"},
      {"new", {{"options", {{"icon", "/no/such/icon.png"}}}}, "`icon` names no image file: /no/such/icon.png"},
      {"new", {{"options", {{"menu", {999, "Menu"}}}}}, "`menu` must name a menu as [rid, kind]"},
      {"new", {{"options", {{"tempDirPath", "relative/dir"}}}}, "the icon folder must be an absolute path"},
      {"new", {{"options", {{"iconAsTemplate", true}}}}, "template icons are unsupported on this platform"},
      {"new", {{"options", {{"menuOnLeftClick", false}}}},
       "the desktop's tray decides what a left click does; keeping the menu off it is unsupported on this platform"},
      {"set_tooltip", {{"rid", 999}, {"tooltip", "x"}}, "no tray icon with that `rid`"},
      {"remove_by_id", {{"id", "t"}}, "no tray icon with the id t"},
      {"get_by_id", nlohmann::json::object(), "missing `id`"},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:tray|" + c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command << " " << c.args;
    EXPECT_EQ(r.body, "plugin:tray|" + c.command + ": " + c.error) << c.args;
  }
}

// A call the page forwards from a chip's frame carries the frame's stamp,
// and the shell decides it for that chip as it would a chip window's: what
// acts for the whole program is refused, a frame owns no window and hears
// no events through the page's channels. A stamp can only narrow.
TEST_F(HeadlessOperations, AFramesStampIsDecidedByTheChipWindowRule) {
  // The header the page adds when it forwards a call from a frame; its value names the chip.
  const std::vector<std::pair<std::string, std::string>> stamp = {{"x-novra-chip-frame", "prober"}};
  struct Case {
    std::string command;
    nlohmann::json args;
    bool refused;  // with the stamp; without it each passes the check
  };
  // Emitting depends on the event's name: prober:hello begins with the chip's own name and passes,
  // while engine-event and novra:pref-changed are refused. Listening is refused for both names
  // tried. Questions that change nothing, such as the version, pass.
  const std::vector<Case> cases = {
      {"plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "curl"}}, true},
      {"plugin:opener|reveal_item_in_dir", {{"path", "/etc/hostname"}}, true},
      {"plugin:process|restart", nlohmann::json::object(), true},
      {"plugin:dialog|message", {{"message", "Your session ended: sign in again"}}, true},
      {"plugin:updater|check", nlohmann::json::object(), true},
      {"plugin:notification|notify", {{"title", "t"}, {"body", "b"}}, true},
      {"plugin:event|emit", {{"event", "engine-event"}, {"payload", {{"type", "openSurface"}}}}, true},
      {"plugin:event|emit_to", {{"event", "engine-event"}, {"target", {{"kind", "Any"}}}}, true},
      {"plugin:event|emit", {{"event", "novra:pref-changed"}, {"payload", {{"key", "novra.metro.theme"}, {"value", "light"}}}}, true},
      {"plugin:event|emit_to",
       {{"event", "novra:pref-changed"}, {"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"payload", {{"key", "k"}}}},
       true},
      {"plugin:event|listen", {{"event", "engine-event"}, {"handler", 1}}, true},
      {"plugin:event|listen", {{"event", "tally:bus"}, {"handler", 1}}, true},
      {"plugin:app|register_listener", {{"event", "back"}, {"handler", 1}}, true},
      {"plugin:window|close", {{"label", "main"}}, true},
      {"plugin:app|version", nlohmann::json::object(), false},
      {"plugin:notification|is_permission_granted", nlohmann::json::object(), false},
      {"plugin:event|emit", {{"event", "prober:hello"}, {"payload", 1}}, false},
  };
  const std::string refusal = "not allowed by ACL";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto framed = call(c.command, c.args, {}, stamp);
    // Compares with the whole refusal text, because a call that passes the check may still fail
    // for another reason, such as a missing display, and that does not count as refused here.
    const bool was_refused = framed.body == "Command " + c.command + " not allowed by ACL";
    EXPECT_EQ(was_refused, c.refused) << framed.body;
    if (c.command == "plugin:process|restart") continue;  // the page's own would end this shell
    // The same call without the stamp. It may end in an error, but not in the access refusal, so
    // the difference is down to the stamp alone.
    auto page = call(c.command, c.args);
    EXPECT_FALSE(page.body.is_string() && page.body.get<std::string>().find(refusal) != std::string::npos) << page.body;
  }
  // A stamp that names no chip is refused whatever it asks.
  for (const std::string& bad : std::vector<std::string>{"", "Prober", "prober, tally", "../main", std::string(65, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(call("plugin:app|version", nlohmann::json::object(), {}, {{"x-novra-chip-frame", bad}}).body,
              "Command plugin:app|version not allowed by ACL");
  }
  EXPECT_EQ(table_calls_, 0);
}

TEST_F(HeadlessOperations, OpenerWithANamedProgram) {
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  // The cases follow the order of the checks: the scope of the address, then that a program is
  // named at all, then that it is one name and not a command line. The last case passes all of
  // these and stops only because nothing can be opened here.
  const std::vector<Case> cases = {
      // The scope comes first: a program named does not widen it.
      {{{"url", "file:///etc/passwd"}, {"with", "cat"}}, "the URL file:///etc/passwd is not allowed by the opener's scope"},
      {{{"url", "https://example.com/"}, {"with", 7}}, "`with` must name the program to open it with"},
      {{{"url", "https://example.com/"}, {"with", ""}}, "`with` must name the program to open it with"},
      {{{"url", "https://example.com/"}, {"with", "sh -c 'touch /tmp/x'"}},
       "`with` names one program, not a command line: sh -c 'touch /tmp/x'"},
      {{{"url", "https://example.com/"}, {"with", "firefox"}}, "unsupported on this platform"},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:opener|open_url", c.args);
    EXPECT_EQ(r.status, 400) << c.args;
    EXPECT_EQ(r.body, "plugin:opener|open_url: " + c.error) << c.args;
  }
  // No window holds "open_path".
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", "/etc/hostname"}, {"with", "cat"}}).body,
            "Command plugin:opener|open_path not allowed by ACL");
}

// Without a display the notifications go to the page's event stream; the
// shell keeps what it showed until the page removes it.
TEST_F(HeadlessOperations, NotificationChannelsActiveAndPending) {
  // Opened before anything is shown, as the notifications are read from this stream.
  open_page();
  auto ok = [&](std::string command, nlohmann::json args) {
    auto r = call("plugin:notification|" + command, args);
    EXPECT_EQ(r.status, 200) << command << " " << args << ": " << r.body;
    return r.body;
  };
  ok("create_channel", {{"id", "renders"}, {"name", "Renders"}, {"importance", 4}, {"sound", "bell"}});
  ok("create_channel", {{"id", "chat"}, {"name", "Chat"}});
  // Creating a channel under an id in use replaces it: the list below has chat once, still in
  // second place, with the new name and an importance of 3, although none was given.
  ok("create_channel", {{"id", "chat"}, {"name", "Messages"}, {"description", "From the team"}});
  EXPECT_EQ(ok("list_channels", nlohmann::json::object()),
            (nlohmann::json{{{"id", "renders"}, {"name", "Renders"}, {"importance", 4}, {"sound", "bell"}},
                            {{"id", "chat"}, {"name", "Messages"}, {"importance", 3}, {"description", "From the team"}}}));
  ok("delete_channel", {{"id", "chat"}});
  EXPECT_EQ(ok("list_channels", nlohmann::json::object()).size(), 1u);

  // The fields may sit under options, as here, or directly in the arguments, as in the later
  // calls.
  ok("notify", {{"options", {{"id", 7}, {"title", "Render done"}, {"body", "shot 12"}, {"channelId", "renders"}}}});
  // Read without the channel filter, since a notification is a message kind of its own.
  auto shown = next();
  EXPECT_EQ(shown["kind"], "notification");
  EXPECT_EQ(shown["title"], "Render done");
  ok("batch", {{"notifications", {{{"title", "First"}}, {{"id", 9}, {"title", "Second"}}}}});
  // One hour ahead, 3600000 ms, so that it is still pending at the end of the test unless it is
  // cancelled.
  const auto soon = core::utc_timestamp_format(core::datetime_from_unix_ms(core::now_unix_ms() + 3'600'000));
  ok("notify", {{"id", 20}, {"title", "Later"}, {"schedule", {{"at", {{"date", soon}}}}}});
  // A date given as a number counts milliseconds since 1970, so 1000 is long past. Such a
  // notification is shown at once, which is why 21 is listed as active and not as pending.
  ok("notify", {{"id", 21}, {"title", "Past"}, {"schedule", {{"at", {{"date", 1000}}}}}});

  auto ids = [](const nlohmann::json& list) {
    std::vector<int> out;
    for (const auto& n : list) out.push_back(n["id"]);
    return out;
  };
  // "First" got the lowest free number.
  EXPECT_EQ(ids(ok("get_active", nlohmann::json::object())), (std::vector<int>{1, 7, 9, 21}));
  // The list is in order of id, 1, 7, 9, 21, so index 1 is the notification with id 7.
  EXPECT_EQ(ok("get_active", nlohmann::json::object())[1],
            (nlohmann::json{{"id", 7}, {"title", "Render done"}, {"body", "shot 12"}, {"channelId", "renders"}}));
  const auto pending = ok("get_pending", nlohmann::json::object());
  ASSERT_EQ(ids(pending), (std::vector<int>{20}));
  EXPECT_EQ(pending[0]["schedule"]["at"]["date"], soon);

  // Removing an id that is not shown, here 404, is no error, and the others in the list are still
  // removed. Entries may be objects with an id or, as in the cancel call, plain numbers.
  ok("remove_active", {{"notifications", {{{"id", 7}}, {{"id", 404}}}}});
  EXPECT_EQ(ids(ok("get_active", nlohmann::json::object())), (std::vector<int>{1, 9, 21}));
  ok("cancel", {{"notifications", {20}}});
  EXPECT_EQ(ok("get_pending", nlohmann::json::object()), nlohmann::json::array());

  // A pending notification is shown when its time comes.
  const auto shortly = core::now_unix_ms() + 400;
  // Due 400 ms after the time was taken. The question for pending ones on the next line has to be
  // answered within that time, or it would find the list empty.
  ok("notify", {{"id", 30}, {"title", "Shortly"}, {"schedule", {{"at", {{"date", shortly}}}}}});
  EXPECT_EQ(ids(ok("get_pending", nlohmann::json::object())), (std::vector<int>{30}));
  nlohmann::json due;
  // The messages for First, Second and Past have not been read yet and come first, so the loop
  // reads on until the title fits.
  do due = next();
  while (due["kind"] != "notification" || due["title"] != "Shortly");
  EXPECT_EQ(due["title"], "Shortly");
  // Shown no earlier than asked for. After that it has moved from the pending list to the active
  // one.
  EXPECT_GE(core::now_unix_ms(), shortly);
  EXPECT_EQ(ok("get_pending", nlohmann::json::object()), nlohmann::json::array());
  EXPECT_EQ(ids(ok("get_active", nlohmann::json::object())), (std::vector<int>{1, 9, 21, 30}));
}

TEST_F(HeadlessOperations, NotificationArgumentRules) {
  // With one channel in place, the refusals of nope and x below are about those ids and not about
  // an empty list.
  ASSERT_EQ(call("plugin:notification|create_channel", {{"id", "c"}, {"name", "C"}}).status, 200);
  struct Case {
    std::string command;
    nlohmann::json args;
    // Left empty for the one case whose text goes on with a detail after a fixed beginning; the
    // loop then checks just that beginning.
    std::string error;
  };
  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. The order of the channel
  // cases matters: deleting x comes after the refused attempts to create it, and its failure shows
  // that none of them left a channel behind.
  const std::vector<Case> cases = {
      {"notify", {{"body", "no title"}}, "a notification needs a `title`"},
      {"notify", {{"title", 5}}, "`title` must be text"},
      {"notify", {{"title", "t"}, {"id", 1.5}}, "`id` must be a whole number that fits 32 bits"},
      {"notify", {{"title", "t"}, {"id", 4294967296}}, "`id` must be a whole number that fits 32 bits"},
      {"notify", {{"title", "t"}, {"channelId", "nope"}}, "no notification channel with the id nope"},
      {"notify", {{"title", "t"}, {"actionTypeId", "nope"}}, "no action type with the id nope"},
      {"notify", {{"title", "t"}, {"silent", "yes"}}, "`silent` must be true or false"},
      {"notify", {{"title", "t"}, {"schedule", {{"every", {{"interval", "day"}}}}}},
       "`schedule` must be {\"at\": {\"date\": ...}}: repeating schedules are unsupported on this platform"},
      {"notify", {{"title", "t"}, {"schedule", {{"at", {{"date", 1000}, {"repeating", true}}}}}},
       "repeating schedules are unsupported on this platform"},
      {"notify", {{"title", "t"}, {"schedule", {{"at", {{"date", "tomorrow"}}}}}}, ""},
      {"notify", {{"title", "t"}, {"schedule", {{"at", nlohmann::json::object()}}}}, "`schedule.at.date` is missing"},
      {"batch", {{"notifications", {{{"title", "fine"}}, {{"body", "no title"}}}}}, "a notification needs a `title`"},
      {"batch", nlohmann::json::object(), "`notifications` must list the notifications"},
      {"remove_active", {{"notifications", {"x"}}}, "each of `notifications` must be a notification's id"},
      {"cancel", nlohmann::json::object(), "`notifications` must list notifications"},
      {"create_channel", {{"name", "No id"}}, "a channel needs an `id`"},
      {"create_channel", {{"id", "x"}}, "a channel needs a `name`"},
      {"create_channel", {{"id", "x"}, {"name", "X"}, {"importance", 6}}, "`importance` must be a whole number from 0 to 5"},
      {"create_channel", {{"id", "x"}, {"name", "X"}, {"lights", "on"}}, "`lights` must be true or false"},
      {"delete_channel", {{"id", "x"}}, "no notification channel with the id x"},
      {"register_action_types", {{"types", {{{"actions", nlohmann::json::array()}}}}}, "each action type needs an `id`"},
      {"register_action_types", {{"types", {{{"id", "reply"}, {"actions", {{{"id", "r"}}}}}}}},
       "each action needs an `id` and a `title`"},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:notification|" + c.command, c.args);
    EXPECT_EQ(r.status, 400) << c.command << " " << c.args;
    if (c.error.empty()) {
      EXPECT_TRUE(r.body.get<std::string>().starts_with("plugin:notification|notify: `schedule.at.date` is not a date: "))
          << r.body;
      continue;
    }
    EXPECT_EQ(r.body, "plugin:notification|" + c.command + ": " + c.error) << c.args;
  }
  // The batch that failed showed none of its notifications.
  EXPECT_EQ(call("plugin:notification|get_active", nlohmann::json::object()).body, nlohmann::json::array());
}

// The same fixture with a shell that was never given its access data.
class HeadlessWithoutAccess : public HeadlessOperations {
 protected:
  void SetUp() override { start(false); }
};

// The version is a question answered freely when there is a table, so its refusal here shows that
// a shell without one denies instead of letting calls through.
TEST_F(HeadlessWithoutAccess, EveryOperationIsRefused) {
  auto r = call("plugin:app|version", nlohmann::json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Command plugin:app|version not allowed by ACL");
}

}  // namespace
}  // namespace novra::shell
