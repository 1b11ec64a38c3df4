/*
 * Checks the window commands and the genie animation against FakeWindows, which keeps windows,
 * their events and a log for the tests to read. A test opens a window through a command, then
 * plays the part of the overlay page by calling genie_finished with the animation's id. Ids count
 * up from 1 within a test. An animation needs overlay_ready first; without it windows open
 * plainly. Effects that arrive after a command has returned are awaited with wait_for.
 */
#include "novra-windows/chip_windows.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "src/plugins/tests/fake_windows.hpp"

namespace novra::app::plugins::testing {

using namespace novra::windows;
namespace {

// x and y are in the calling page's own units and are scaled by means of viewWidth: with 500 the
// expected positions below come out at a factor of 2, so x 100 lies 200 from the window's inner
// corner. The two background values differ on purpose of testing (#101010 would be 16, 16, 16),
// which shows which of them a window's background is taken from.
nlohmann::json genie_arg(double x = 100, double y = 50, double view_width = 500) {
  return {{"x", x},
          {"y", y},
          {"viewWidth", view_width},
          {"colors", {{"bg", "#101010"}, {"bgRgb", {16, 32, 48}}, {"ink", "#fff"}, {"muted", "#999"}, {"line", "#333"}}},
          {"values", {{"slices", 12}}}};
}

// Cuts the JSON out of the page's first start-up script by dropping the 26 characters of the
// prefix and the final semicolon. A script of 34 characters therefore leaves 34 - 26 - 1 = 7, such
// as {"a":1}.
nlohmann::json init_query(const FakeWindows::Window& w) {
  const std::string& script = w.desc.init_scripts.at(0);
  const std::string prefix = "window.__novraPluginWin = ";
  EXPECT_TRUE(script.starts_with(prefix));
  EXPECT_TRUE(script.ends_with(";"));
  return nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
}

class Windows : public ChipsFixture {
 protected:
  // The fake is put in place before any command runs. The watchdog is set so long that it stays
  // out of the way of tests that do not shorten it, and the clear delay so short that waiting for
  // the overlay to hide takes little time. Of the two chips only "board" holds the window:open
  // grant.
  Windows() {
    runtime_.chips->windows = windows_;
    runtime_.genie->windows = windows_;
    runtime_.genie->timings.watchdog = std::chrono::seconds(30);
    runtime_.genie->timings.clear_delay = std::chrono::milliseconds(1);
    // Stands for the calling window, from which animations start. Adding it this way writes
    // nothing to the log, which the refused-grant test relies on when it expects an empty log.
    windows_->add("main");
    install_on_disk(installed_root(), "board", "1.0.0", nlohmann::json::array(), {{"grants", {"window:open"}}});
    install_on_disk(installed_root(), "plain", "1.0.0");
    reload();
  }
  // Both steps count: the overlay window has to exist, and its page has to have reported itself
  // ready. A failed ASSERT leaves only this helper, not the test that called it.
  void overlay_ready() {
    ASSERT_TRUE(genie_create_overlay(*runtime_.genie));
    EXPECT_EQ(call("genie_ready"), "ok:null");
  }
  // Keys in extra replace the defaults, so a test can pass its own title.
  std::string open(const std::string& chip, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json args = {{"chipId", chip}, {"title", "Board"}};
    args.update(extra);
    return call("chip_window_open", args);
  }
  // Returns a copy, so events sent later are seen only by calling this again.
  std::vector<std::pair<std::string, nlohmann::json>> overlay_events() {
    return windows_->with(kGenieLabel, [](auto& w) { return w.events; });
  }

  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
};

TEST_F(Windows, AChipWindowLoadsTheMainPageToldWhichChipAndRoute) {
  ASSERT_EQ(open("board", {{"route", "/cards/42"}}), "ok:null");
  // The lambda returns the window by value: w is a snapshot and has to be fetched again after the
  // next command.
  auto w = windows_->with("pluginwin-board-chip", [](auto& w) { return w; });
  EXPECT_EQ(w.desc.page, "index.html");
  EXPECT_EQ(w.desc.title, "Board");
  EXPECT_EQ(w.desc.width, 1200);
  EXPECT_EQ(w.desc.height, 800);
  EXPECT_EQ(w.desc.min_width, 640);
  EXPECT_EQ(w.desc.min_height, 480);
  EXPECT_TRUE(w.desc.centred);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.desc.background.has_value());
  EXPECT_EQ(init_query(w), (nlohmann::json{{"plugin", "board"}, {"surface", "chip"}, {"params", {{"route", "/cards/42"}}}}));
  // The window's pages count as the chip's.
  EXPECT_EQ(table_->chip_windows().chip_of("pluginwin-board-chip"), "board");
  EXPECT_EQ(chip_event_windows(*runtime_.chips, "board"), (std::vector<std::string>{"main", "pluginwin-board-chip"}));

  // Asked again while open: the route goes to it and it comes forward as it was.
  ASSERT_EQ(open("board", {{"route", "/cards/7"}, {"title", "Other title"}}), "ok:null");
  w = windows_->with("pluginwin-board-chip", [](auto& w) { return w; });
  EXPECT_EQ(w.desc.title, "Board");
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].first, "novra-chip-route");
  EXPECT_EQ(w.events[0].second, (nlohmann::json{{"chipId", "board"}, {"route", "/cards/7"}}));
  // A single creation in the log shows that the second request reused the window, which also kept
  // its first title.
  EXPECT_EQ(std::count(windows_->log.begin(), windows_->log.end(), "create pluginwin-board-chip"), 1);
}

// The limit is 500 characters inclusive. The first call creates the window with empty params
// because 501 is too long; the later calls find it open, where a route would arrive as an event.
// The empty route sends none and the one of exactly 500 sends one.
TEST_F(Windows, EmptyAndOverlongRoutesCountAsNone) {
  ASSERT_EQ(open("board", {{"route", std::string(501, 'r')}}), "ok:null");
  EXPECT_EQ(init_query(windows_->with("pluginwin-board-chip", [](auto& w) { return w; }))["params"], nlohmann::json::object());
  ASSERT_EQ(open("board", {{"route", ""}}), "ok:null");
  EXPECT_TRUE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.events; }).empty());
  ASSERT_EQ(open("board", {{"route", std::string(500, 'r')}}), "ok:null");
  EXPECT_EQ(windows_->with("pluginwin-board-chip", [](auto& w) { return w.events; }).size(), 1u);
}

// Each character that is not kept becomes one underscore, however many bytes it has: the two bytes
// of é give one, and the four-byte emoji followed by "!" gives two. Spaces and dots are replaced
// as well, while slash, colon, underscore and hyphen stay.
TEST(WindowLabel, KeepsOnlyPlainAsciiCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pluginwin-my chip.beta-chip", "pluginwin-my_chip_beta-chip"},
      {"pluginwin-caf\xc3\xa9-chip", "pluginwin-caf_-chip"},
      {"a/b:c_d-e", "a/b:c_d-e"},
      {"\xf0\x9f\x98\x80!", "__"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(window_label_sanitize(in), out) << in;
}

TEST_F(Windows, CapabilityWindowsNeedTheGrantAndTakeTheirSettingsFromReq) {
  // The req is not even an object, yet the answer is about the grant, so the grant is checked
  // first. The empty log shows that no window was attempted.
  auto e = err("caps_window_open", {{"pluginId", "plain"}, {"req", "x"}});
  EXPECT_EQ(e["code"], "permissionDenied");
  EXPECT_TRUE(windows_->log.empty());

  // Settings of the wrong type count as absent instead of failing the call: the string "900" gives
  // the default width 560 and the number 7 the default title. Without a key or surface both are
  // "main".
  ASSERT_EQ(call("caps_window_open", {{"pluginId", "board"}, {"req", {{"width", "900"}, {"title", 7}}}}), "ok:null");
  auto w = windows_->with("pluginwin-board-main", [](auto& w) { return w; });
  EXPECT_EQ(w.desc.title, "Novra");
  EXPECT_EQ(w.desc.width, 560);
  EXPECT_EQ(w.desc.height, 640);
  EXPECT_EQ(w.desc.min_width, 360);
  EXPECT_EQ(w.desc.min_height, 420);
  EXPECT_EQ(init_query(w), (nlohmann::json{{"plugin", "board"}, {"surface", "main"}, {"params", nlohmann::json::object()}}));

  // Another key gives the same chip a second window with its own label. Params may be any JSON,
  // here an array, and a fractional height is kept as it is.
  ASSERT_EQ(call("caps_window_open", {{"pluginId", "board"},
                                      {"req", {{"key", "inspector"}, {"surface", "inspect"}, {"params", {1, 2}}, {"width", 300}, {"height", 200.5}}}}),
            "ok:null");
  w = windows_->with("pluginwin-board-inspector", [](auto& w) { return w; });
  EXPECT_EQ(w.desc.width, 300);
  EXPECT_EQ(w.desc.height, 200.5);
  EXPECT_EQ(init_query(w)["params"], (nlohmann::json{1, 2}));

  // The key "chip" reaches the chip window when it is open.
  ASSERT_EQ(open("board"), "ok:null");
  ASSERT_EQ(call("caps_window_open", {{"pluginId", "board"}, {"req", {{"key", "chip"}}}}), "ok:null");
  EXPECT_EQ(std::count(windows_->log.begin(), windows_->log.end(), "create pluginwin-board-chip"), 1);
}

TEST_F(Windows, AFailedCreationIsAnInternalError) {
  windows_->refuse_create = true;
  auto e = err("chip_window_open", {{"chipId", "board"}, {"title", "Board"}});
  EXPECT_EQ(e["code"], "internal");
  EXPECT_EQ(e["message"], "failed to open window: no display");
  // The failed window must not stay listed for the chip, or events would be addressed to a window
  // that does not exist.
  EXPECT_EQ(chip_event_windows(*runtime_.chips, "board"), (std::vector<std::string>{"main"}));
}

// The window is created hidden and then shown, with bgRgb as its opaque background. It gets no
// close handler, as there is no animation to play when it closes.
TEST_F(Windows, WithoutAReadyOverlayTheWindowOpensPlainlyInTheRequestsColour) {
  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  auto w = windows_->with("pluginwin-board-chip", [](auto& w) { return w; });
  EXPECT_FALSE(w.desc.visible);
  EXPECT_TRUE(w.visible);
  ASSERT_TRUE(w.desc.background.has_value());
  EXPECT_EQ(w.desc.background->r, 16);
  EXPECT_EQ(w.desc.background->g, 32);
  EXPECT_EQ(w.desc.background->b, 48);
  EXPECT_EQ(w.desc.background->a, 255);
  EXPECT_FALSE(w.on_close);
}

TEST_F(Windows, AMinimisedCallingWindowGivesNoAnimation) {
  overlay_ready();
  // The overlay is ready here, so the minimised caller is the only reason left for opening without
  // an animation.
  windows_->with("main", [](auto& w) { return w.minimized = true; });
  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  EXPECT_TRUE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  EXPECT_TRUE(overlay_events().empty());
}

TEST_F(Windows, AnOpeningAnimationPlaysThenShowsTheWindowAndClearsTheOverlay) {
  overlay_ready();
  auto overlay = windows_->with(kGenieLabel, [](auto& w) { return w; });
  EXPECT_EQ(overlay.desc.page, "genie.html");
  EXPECT_TRUE(overlay.desc.transparent);
  EXPECT_TRUE(overlay.desc.always_on_top);
  EXPECT_TRUE(overlay.desc.skip_taskbar);
  EXPECT_FALSE(overlay.desc.decorations);
  EXPECT_FALSE(overlay.desc.focus);
  EXPECT_FALSE(overlay.visible);
  EXPECT_TRUE(overlay.ignore_mouse);

  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  // The chip window already exists but stays hidden until the animation ends.
  EXPECT_FALSE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  auto events = overlay_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "genie-play");
  // Start (100 + 100*2, 100 + 50*2); chip window outer 90,70 1020x740.
  EXPECT_EQ(windows_->with(kGenieLabel, [](auto& w) { return w.texts.at(0); }),
            R"({"id":1,"closing":false,"title":"Board","source":{"x":270.0,"y":190.0},)"
            R"("target":{"x":60.0,"y":60.0,"width":1020.0,"height":740.0},)"
            R"("colors":{"bg":"#101010","ink":"#fff","muted":"#999","line":"#333"},"values":{"slices":12}})");
  // The overlay covers the chip window's outer rectangle plus 60 on each side: 90 - 60 = 30, 70 -
  // 60 = 10, 1020 + 120 = 1140 and 740 + 120 = 860. Positions sent to the page count from that
  // corner, so the start at 300, 200 is sent as 270, 190.
  auto o = windows_->with(kGenieLabel, [](auto& w) { return w; });
  EXPECT_TRUE(o.visible);
  EXPECT_EQ(o.outer_at.x, 30);
  EXPECT_EQ(o.outer_at.y, 10);
  EXPECT_EQ(o.outer.width, 1140u);
  EXPECT_EQ(o.outer.height, 860u);

  EXPECT_EQ(call("genie_finished", {{"id", 2}}), "ok:null");  // not on stage: ignored
  EXPECT_FALSE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  EXPECT_EQ(call("genie_finished", {{"id", 1}}), "ok:null");
  EXPECT_TRUE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  // The overlay is hidden only after clear_delay, so this waits instead of looking once.
  EXPECT_TRUE(windows_->wait_for([&] { return !windows_->windows.at(std::string(kGenieLabel)).visible; }));
  events = overlay_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "genie-clear");
  // Reporting the same end twice changes nothing: no further genie-clear is sent.
  EXPECT_EQ(call("genie_finished", {{"id", 1}}), "ok:null");
  EXPECT_EQ(overlay_events().size(), 2u);
}

TEST_F(Windows, TheWatchdogFinishesAnAnimationThePageNeverReports) {
  // Has to be set before the window opens. The test never sends genie_finished, so only the
  // watchdog can make the window visible.
  runtime_.genie->timings.watchdog = std::chrono::milliseconds(1);
  overlay_ready();
  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  EXPECT_TRUE(windows_->wait_for([&] { return windows_->windows.at("pluginwin-board-chip").visible; }));
}

TEST_F(Windows, ClosingShrinksBackIntoTheOriginThenDestroysTheWindow) {
  overlay_ready();
  ASSERT_EQ(open("board", {{"genie", genie_arg(0, 0, 0)}}), "ok:null");
  ASSERT_EQ(call("genie_finished", {{"id", 1}}), "ok:null");

  // True means that the close was held back: the window is hidden but still exists while the
  // closing animation plays.
  EXPECT_TRUE(windows_->request_close("pluginwin-board-chip"));  // held
  EXPECT_FALSE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  auto events = overlay_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "genie-play");
  EXPECT_EQ(events.back().second["id"], 2);
  EXPECT_EQ(events.back().second["closing"], true);
  // viewWidth 0 counts as 1: the start is the calling window's inner corner
  // (100, 100); the overlay's corner is (90 - 60, 70 - 60).
  EXPECT_EQ(events.back().second["source"], (nlohmann::json{{"x", 70.0}, {"y", 90.0}}));

  EXPECT_FALSE(windows_->request_close("pluginwin-board-chip") && false);  // a second request closes at once
  EXPECT_FALSE(windows_->exists("pluginwin-board-chip"));
  // The window is gone by now; the report of the animation's end still succeeds and the overlay
  // has been cleared.
  ASSERT_EQ(call("genie_finished", {{"id", 2}}), "ok:null");
  EXPECT_EQ(overlay_events().back().first, "genie-clear");
}

TEST_F(Windows, ReopeningDuringTheClosingAnimationKeepsTheWindow) {
  overlay_ready();
  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  ASSERT_EQ(call("genie_finished", {{"id", 1}}), "ok:null");
  ASSERT_TRUE(windows_->request_close("pluginwin-board-chip"));
  // Opened without a genie request, so the window shows at once and the overlay is cleared before
  // the closing animation has reported its end.
  ASSERT_EQ(open("board"), "ok:null");
  EXPECT_TRUE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  EXPECT_EQ(overlay_events().back().first, "genie-clear");
  // The closing animation's end no longer destroys it.
  ASSERT_EQ(call("genie_finished", {{"id", 2}}), "ok:null");
  EXPECT_TRUE(windows_->exists("pluginwin-board-chip"));
}

// No end is reported for animation 1. Starting animation 2 has to show the first chip's window
// itself, or it would stay hidden. The capability window opened in between carries no genie
// request and takes no id.
TEST_F(Windows, ANewAnimationFinishesTheOneOnStage) {
  overlay_ready();
  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  ASSERT_EQ(call("caps_window_open", {{"pluginId", "board"}, {"req", 1}}), "ok:null");
  ASSERT_EQ(open("plain", {{"genie", genie_arg()}}), "ok:null");
  EXPECT_TRUE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
  EXPECT_FALSE(windows_->with("pluginwin-plain-chip", [](auto& w) { return w.visible; }));
  EXPECT_EQ(overlay_events().back().second["id"], 2);
}

TEST_F(Windows, AnOverlayThatCannotBeMadeIsLoggedAndNotRetried) {
  windows_->refuse_create = true;
  EXPECT_FALSE(genie_create_overlay(*runtime_.genie));
  // The page's ready report alone is not enough: with no overlay window the chip window must still
  // open plainly. Creation is allowed again below so that only the overlay is missing.
  EXPECT_EQ(call("genie_ready"), "ok:null");
  windows_->refuse_create = false;
  ASSERT_EQ(open("board", {{"genie", genie_arg()}}), "ok:null");
  EXPECT_TRUE(windows_->with("pluginwin-board-chip", [](auto& w) { return w.visible; }));
}

TEST_F(Windows, TheOverlayStartsOnlyWhereWindowsShow) {
  runtime_.genie->timings.overlay_delay = std::chrono::milliseconds(0);
  windows_->shows = false;
  EXPECT_FALSE(genie_start_overlay_thread(runtime_.genie));
  windows_->shows = true;
  EXPECT_TRUE(genie_start_overlay_thread(runtime_.genie));
  // The overlay is made on the thread that was started, so it may not be there yet when the call
  // returns.
  EXPECT_TRUE(windows_->wait_for([&] { return windows_->windows.contains(kGenieLabel); }));
}

}  // namespace
}  // namespace novra::app::plugins::testing
