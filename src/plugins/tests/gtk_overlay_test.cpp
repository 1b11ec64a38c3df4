// A chip window opened behind the overlay animation in real WebKitGTK windows
// under Xvfb: the overlay page subscribes and reports ready through the
// command channel, receives genie-play, draws, reports the end with
// genie_finished; the chip window is then shown with its initialization
// query and the overlay cleared. The shell reports no window geometry, so
// the test answers those queries from the sizes it gave the windows.
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "src/plugins/tests/chips_fixture.hpp"

namespace novra::app::plugins::testing {
namespace {

// The overlay page the program's side expects: subscribe, report ready,
// draw what genie-play asks for, report its end.
constexpr const char* kOverlayPage = R"HTML(<!doctype html><html><head><title>Novra</title>
<style>html,body{margin:0;background:transparent}#stage{position:fixed;inset:0}</style></head>
<body><div id="stage"></div><script>
const ipc = window.__NOVRA_IPC__;
const stage = document.getElementById('stage');
ipc.listen('genie-play', ({ payload }) => {
  const t = payload.target, s = payload.source;
  stage.innerHTML = '<div id="win" style="position:absolute;left:' + t.x + 'px;top:' + t.y + 'px;width:' + t.width +
    'px;height:' + t.height + 'px;background:' + payload.colors.bg + ';border:1px solid ' + payload.colors.line + '">' +
    '<div style="height:30px;color:' + payload.colors.ink + ';font:16px sans-serif;padding:6px">' + payload.title + '</div></div>' +
    '<div style="position:absolute;left:' + (s.x - 6) + 'px;top:' + (s.y - 6) + 'px;width:12px;height:12px;border-radius:6px;background:#e33"></div>';
  window.__played = payload;
  setTimeout(() => ipc.invoke('genie_finished', { id: payload.id }).catch(() => {}), 700);
});
ipc.listen('genie-clear', () => { stage.replaceChildren(); window.__cleared = true; });
ipc.invoke('genie_ready', {});
</script></body></html>)HTML";

constexpr const char* kMainPage = R"HTML(<!doctype html><html><head><title>Novra</title></head>
<body style="background:#f4f4f4;font:16px sans-serif"><button id="tile" style="margin:80px">Open board</button>
<pre id="query"></pre><script>
if (window.__novraPluginWin) document.getElementById('query').textContent = JSON.stringify(window.__novraPluginWin);
</script></body></html>)HTML";

// The shell's windows, with the geometry the shell does not report taken
// from what the test placed.
class PlacedWindows final : public WindowOps {
 public:
  explicit PlacedWindows(std::shared_ptr<WindowOps> inner) : inner_(std::move(inner)) {}
  std::mutex mutex;
  std::vector<std::string> log;
  std::map<std::string, PhysicalSize, std::less<>> sizes;

  bool exists(std::string_view l) override { return inner_->exists(l); }
  std::expected<void, std::string> create(const AppWindowSpec& desc) override {
    {
      std::lock_guard lock(mutex);
      sizes[desc.label] = {static_cast<std::uint32_t>(desc.width), static_cast<std::uint32_t>(desc.height)};
      visible_[desc.label] = desc.visible;
    }
    return inner_->create(desc);
  }
  std::optional<bool> is_visible(std::string_view l) override {
    std::lock_guard lock(mutex);
    auto it = visible_.find(l);
    return it == visible_.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  std::optional<bool> is_minimized(std::string_view) override { return false; }
  std::optional<PhysicalPoint> inner_position(std::string_view) override { return PhysicalPoint{0, 0}; }
  std::optional<PhysicalSize> inner_size(std::string_view l) override { return size_of(l); }
  std::optional<PhysicalPoint> outer_position(std::string_view) override { return PhysicalPoint{200, 100}; }
  std::optional<PhysicalSize> outer_size(std::string_view l) override { return size_of(l); }
  std::optional<double> scale_factor(std::string_view) override { return 1.0; }
  bool set_position(std::string_view l, PhysicalPoint) override { return note("position", l); }
  bool set_size(std::string_view l, PhysicalSize) override { return note("size", l); }
  bool show(std::string_view l) override {
    set_visible(l, true);
    note("show", l);
    return inner_->show(l);
  }
  bool hide(std::string_view l) override {
    set_visible(l, false);
    note("hide", l);
    return inner_->hide(l);
  }
  bool focus(std::string_view l) override { return inner_->focus(l); }
  bool unminimize(std::string_view l) override { return inner_->unminimize(l); }
  bool destroy(std::string_view l) override { return inner_->destroy(l); }
  bool set_ignore_mouse(std::string_view l, bool i) override { return inner_->set_ignore_mouse(l, i); }
  void on_close_requested(std::string_view l, std::function<bool()> h) override { inner_->on_close_requested(l, std::move(h)); }
  bool emit_to(std::string_view l, std::string_view event, std::string payload) override {
    note("event:" + std::string(event), l);
    return inner_->emit_to(l, event, std::move(payload));
  }
  // A window the shell made outside these operations.
  void place(const std::string& label, PhysicalSize size) {
    std::lock_guard lock(mutex);
    sizes[label] = size;
    visible_[label] = true;
  }
  bool saw(const std::string& entry) {
    std::lock_guard lock(mutex);
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

 private:
  std::optional<PhysicalSize> size_of(std::string_view l) {
    std::lock_guard lock(mutex);
    auto it = sizes.find(l);
    return it == sizes.end() ? std::nullopt : std::optional<PhysicalSize>(it->second);
  }
  void set_visible(std::string_view l, bool v) {
    std::lock_guard lock(mutex);
    visible_[std::string(l)] = v;
  }
  bool note(std::string op, std::string_view l) {
    std::lock_guard lock(mutex);
    log.push_back(op + " " + std::string(l));
    return true;
  }
  std::shared_ptr<WindowOps> inner_;
  std::map<std::string, bool, std::less<>> visible_;
};

template <typename P>
bool wait_until(P pred) {
  for (int i = 0; i < 3000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class GtkOverlay : public ChipsFixture {};

TEST_F(GtkOverlay, AChipWindowGrowsOutOfTheClickedPointThenShows) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  install_on_disk(installed_root(), "board", "1.0.0");
  reload();

  auto made = shell::make_gtk_shell({"Novra", "", dir_.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error();
  shell::GtkShell& shell = **made;
  shell.register_scheme(std::string(shell::kAppScheme), [](shell::SchemeRequest req, shell::SchemeResponder r) {
    std::string html = req.url.find("genie.html") != std::string::npos ? kOverlayPage : kMainPage;
    r.respond({200, "text/html", {}, std::vector<std::uint8_t>(html.begin(), html.end())});
  });
  chips_register_scheme(runtime_, shell, shell::scheme_origin(shell::kAppScheme));
  shell.set_ipc_handler(table_->handler());
  app_.events = &shell;

  const std::filesystem::path artifacts = fs::path(NOVRA_CHIPS_ARTIFACTS);
  fs::create_directories(artifacts);
  std::shared_ptr<PlacedWindows> placed;
  std::atomic<bool> failed{false};
  std::string failure, chip_query, chip_global, overlay_drawn;
  std::thread driver;

  auto snapshot = [&](const std::string& label, const std::string& file) {
    std::atomic<bool> done{false};
    shell.post_to_main([&] {
      shell.snapshot_png(label, artifacts / file, [&](std::expected<void, std::string> s) {
        if (!s) failure += label + ": " + s.error() + "; ";
        done = true;
      });
    });
    wait_until([&] { return done.load(); });
  };
  auto page_value = [&](const std::string& label, const std::string& body) {
    std::atomic<bool> done{false};
    std::string value;
    shell.post_to_main([&] {
      shell.run_page_script(label, body, [&](std::expected<std::string, std::string> r) {
        value = r ? *r : "error: " + r.error();
        done = true;
      });
    });
    wait_until([&] { return done.load(); });
    return value;
  };

  const int code = shell.run([&] {
    chips_setup(runtime_, app_, shell);
    placed = std::make_shared<PlacedWindows>(runtime_.chips->windows);
    runtime_.chips->windows = placed;
    runtime_.genie->windows = placed;
    shell::WindowSpec main;
    main.label = "main";
    main.url = shell::scheme_url(shell::kAppScheme, "index.html");
    main.width = 900;
    main.height = 600;
    ASSERT_TRUE(shell.create_window(main).has_value());
    placed->place("main", {900, 600});
    driver = std::thread([&] {
      auto fail = [&](std::string why) {
        failure += why;
        failed = true;
        shell.post_to_main([&] {
          for (const auto& label : shell.window_labels()) shell.close_window(label);
          shell.exit(3);
        });
      };
      if (!genie_create_overlay(*runtime_.genie)) return fail("overlay not created");
      if (!wait_until([&] { return runtime_.genie->ready.load(); })) return fail("the overlay page never said ready");
      nlohmann::json genie = {{"x", 120}, {"y", 90}, {"viewWidth", 900},
                              {"colors", {{"bg", "#1d2b3a"}, {"bgRgb", {29, 43, 58}}, {"ink", "#f0f0f0"}, {"muted", "#8899aa"}, {"line", "#44556a"}}},
                              {"values", {{"slices", 10}}}};
      auto c = app::testing::make_call("chip_window_open",
                                       nlohmann::json{{"chipId", "board"}, {"title", "Board"}, {"route", "/cards/42"}, {"genie", genie}}.dump());
      table_->dispatch(c.request);
      if (app::testing::answer_of(c) != "ok:null") return fail("chip_window_open: " + app::testing::answer_of(c));
      if (!placed->saw("event:genie-play novra-genie")) return fail("no genie-play");
      if (placed->saw("show pluginwin-board-chip")) return fail("the chip window showed before the animation ended");
      if (!wait_until([&] { return page_value("novra-genie", "return window.__played ? window.__played.id : null;") == "1"; }))
        return fail("the overlay page did not play");
      overlay_drawn = page_value("novra-genie", "return document.getElementById('win') ? 'drawn' : 'empty';");
      snapshot("novra-genie", "overlay-playing.png");
      if (!wait_until([&] { return placed->saw("show pluginwin-board-chip"); })) return fail("the chip window never showed");
      if (!wait_until([&] { return placed->saw("event:genie-clear novra-genie") && placed->saw("hide novra-genie"); }))
        return fail("the overlay was not cleared");
      if (page_value("novra-genie", "return window.__cleared === true && document.getElementById('stage').children.length === 0;") != "true")
        return fail("the overlay page still shows the animation");
      wait_until([&] { return page_value("pluginwin-board-chip", "return document.readyState;") == "\"complete\""; });
      chip_query = page_value("pluginwin-board-chip",
                              "const q = new URLSearchParams(location.search);"
                              "return { plugin: q.get('plugin'), surface: q.get('surface'), params: JSON.parse(q.get('params')) };");
      chip_global = page_value("pluginwin-board-chip", "return window.__novraPluginWin || null;");
      snapshot("pluginwin-board-chip", "chip-window.png");
      // Closed here: the shell's destructor is not safe with windows left open.
      shell.post_to_main([&] {
        for (const auto& label : shell.window_labels()) shell.close_window(label);
        shell.exit(0);
      });
    });
    g_timeout_add_seconds(120, [](gpointer s) -> gboolean { static_cast<shell::GtkShell*>(s)->exit(9); return G_SOURCE_REMOVE; }, &shell);
  });
  if (driver.joinable()) driver.join();
  EXPECT_EQ(code, 0) << failure;
  EXPECT_FALSE(failed.load()) << failure;
  EXPECT_EQ(overlay_drawn, "\"drawn\"");
  EXPECT_TRUE(fs::exists(artifacts / "overlay-playing.png"));
  EXPECT_TRUE(fs::exists(artifacts / "chip-window.png"));
  // What the chip window's page learns of its chip; the shell runs no
  // per-window script, so it comes in the page's address.
  auto query = nlohmann::json::parse(chip_query, nullptr, false);
  EXPECT_EQ(query, (nlohmann::json{{"plugin", "board"}, {"surface", "chip"}, {"params", {{"route", "/cards/42"}}}})) << chip_query;
  // The initialization script set the page global before the page ran.
  EXPECT_EQ(nlohmann::json::parse(chip_global, nullptr, false), query) << chip_global;
}

}  // namespace
}  // namespace novra::app::plugins::testing
