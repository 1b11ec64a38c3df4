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

struct Reply {
  int status = 0;
  nlohmann::json body;
};

std::shared_ptr<const ShellAccess> program_access() {
  auto a = std::make_shared<ShellAccess>();
  a->manifests = access::build_permission_manifests();
  a->table = access::build_access_table(a->manifests);
  a->app = {"Novra", "0.3.4", "studio.quorvadel.novra"};
  return a;
}

class HeadlessOperations : public ::testing::Test {
 protected:
  void start(bool with_access) {
    dir_ = platform::make_private_temp_dir("headless-ops-").value();
    auto made = make_headless_shell({dir_, 0});
    ASSERT_TRUE(made.has_value()) << made.error();
    shell_ = std::move(*made);
    if (with_access) shell_->set_access(program_access());
    shell_->set_ipc_handler([this](IpcRequest& req) {
      ++table_calls_;
      if (req.command != "program_emit") return false;
      shell_->emit("engine-event", std::get<JsonBody>(req.body).text);
      req.responder.ok_json("null");
      return true;
    });
    port_ = static_cast<std::uint16_t>(std::stoi(shell_->url().substr(shell_->url().rfind(':') + 1)));
    main_ = std::thread([this] { shell_->run(nullptr); });
  }
  void SetUp() override { start(true); }
  void TearDown() override {
    if (ws_) ws_.reset();
    if (shell_) shell_->exit(0);
    if (main_.joinable()) main_.join();
    shell_.reset();
    std::filesystem::remove_all(dir_);
  }

  Reply call(const std::string& command, const nlohmann::json& args, std::string origin = {}) {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::authorization, "Bearer " + shell_->token());
    req.set(http::field::content_type, "application/json");
    if (!page_.empty()) req.set("X-Novra-Page", page_);
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.body() = args.dump();
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return {static_cast<int>(res.result_int()), nlohmann::json::parse(res.body(), nullptr, false)};
  }

  // Opens the page's event stream, as the entry script does.
  void open_page() {
    ws_ = std::make_unique<beast::websocket::stream<tcp::socket>>(ws_ioc_);
    ws_->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    ws_->set_option(beast::websocket::stream_base::decorator([this](beast::websocket::request_type& req) {
      req.set(http::field::authorization, "Bearer " + shell_->token());
    }));
    ws_->handshake("127.0.0.1:" + std::to_string(port_), "/events");
    auto hello = next();
    ASSERT_EQ(hello["kind"], "hello");
    page_ = hello["page"];
  }
  // The next message on the page's stream, skipping the legacy event form.
  nlohmann::json next(bool channel_only = false) {
    for (;;) {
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
  std::atomic<int> table_calls_{0};
  net::io_context ws_ioc_;
  std::unique_ptr<beast::websocket::stream<tcp::socket>> ws_;
  std::string page_;
};

TEST_F(HeadlessOperations, AnswersWhatMakesSenseWithoutADisplay) {
  struct Case {
    std::string command;
    nlohmann::json answer;
  };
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
  for (std::string command : {"plugin:autostart|enable", "plugin:process|exit", "plugin:window|set_title",
                              "plugin:webview|create_webview_window", "plugin:app|app_hide", "plugin:nothing|at_all"}) {
    auto r = call(command, nlohmann::json::object());
    EXPECT_EQ(r.status, 400) << command;
    EXPECT_EQ(r.body, "Command " + command + " not allowed by ACL");
  }
  // A page from elsewhere reaches none of them, nor any of the program's
  // own commands, whether the program has that command or not.
  for (std::string command : {"plugin:app|version", "program_emit", "get_settings", "no_such_command"}) {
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
      {"plugin:menu|new", nlohmann::json::object(), "unsupported on this platform"},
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
  auto raw = call("plugin:path|normalize", "[1]");
  EXPECT_EQ(raw.body, "plugin:path|normalize: the arguments must be a JSON object");
}

// Images from pixels, from a PNG that ImageMagick wrote (as a file and as
// bytes), read back and released.
TEST_F(HeadlessOperations, ImagesAreHeldUntilReleased) {
  if (!testing::program_available("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const auto png = dir_ / "dot.png";
  auto made = testing::run_program({"convert", "-size", "3x2", "xc:#ff000080", "PNG32:" + png.string()});
  ASSERT_TRUE(made.succeeded()) << made.err;
  std::ifstream in(png, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

  auto from_pixels = call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_EQ(from_pixels.status, 200) << from_pixels.body;
  auto from_path = call("plugin:image|from_path", {{"path", png.string()}});
  ASSERT_EQ(from_path.status, 200) << from_path.body;
  auto from_bytes = call("plugin:image|from_bytes", {{"bytes", bytes}});
  ASSERT_EQ(from_bytes.status, 200) << from_bytes.body;
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", from_pixels.body}}).body, (nlohmann::json{1, 2, 3, 4, 5, 6, 7, 8}));
  for (const auto& rid : {from_path.body, from_bytes.body}) {
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}).body, (nlohmann::json{{"width", 3}, {"height", 2}}));
    auto rgba = call("plugin:image|rgba", {{"rid", rid}}).body;
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ((std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}), (std::vector<int>{255, 0, 0, 128}));
  }
  auto broken = call("plugin:image|from_bytes", {{"bytes", {137, 80, 78, 71, 1, 2, 3}}});
  EXPECT_EQ(broken.status, 400);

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
  const std::string home = (dir_ / "home").string();
  testing::ScopedEnv home_env("HOME", home.c_str());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  testing::ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  testing::ScopedEnv run_env("XDG_RUNTIME_DIR", nullptr);
  testing::write_file(dir_ / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  struct Case {
    nlohmann::json args;
    std::string answer;
  };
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
  for (const nlohmann::json& directory : {nlohmann::json(0), nlohmann::json(24), nlohmann::json(-3), nlohmann::json(2.5)}) {
    auto r = call("plugin:path|resolve_directory", {{"directory", directory}});
    EXPECT_EQ(r.body,
              "plugin:path|resolve_directory: `directory` must name a folder (home, config, data, cache, temp, "
              "appData, ...) or give its number")
        << directory;
  }
  auto runtime = call("plugin:path|resolve_directory", {{"directory", 22}});
  EXPECT_EQ(runtime.body, "plugin:path|resolve_directory: no folder named runtime on this platform");
}

TEST_F(HeadlessOperations, ListenersGetPageAndProgramEvents) {
  open_page();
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
  EXPECT_EQ(table_calls_, 1);
}

// The application's and the notifications' own events have listeners of
// their own: an event a page sends under the same name reaches only the
// page's listeners.
TEST_F(HeadlessOperations, FamilyListenersAreKeptApartFromPageEvents) {
  open_page();
  auto app = call("plugin:app|register_listener", {{"event", "back-button"}, {"handler", 9}});
  ASSERT_EQ(app.status, 200) << app.body;
  auto action = call("plugin:notification|register_listener", {{"event", "actionPerformed"}, {"handler", 11}});
  ASSERT_EQ(action.status, 200) << action.body;
  EXPECT_NE(app.body, action.body);
  ASSERT_EQ(call("plugin:event|listen", {{"event", "back-button"}, {"target", {{"kind", "Any"}}}, {"handler", 10}}).status,
            200);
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

class HeadlessWithoutAccess : public HeadlessOperations {
 protected:
  void SetUp() override { start(false); }
};

TEST_F(HeadlessWithoutAccess, EveryOperationIsRefused) {
  auto r = call("plugin:app|version", nlohmann::json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Command plugin:app|version not allowed by ACL");
}

}  // namespace
}  // namespace novra::shell
