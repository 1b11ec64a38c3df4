// Chip windows and the overlay animation with the program's own pages in
// real WebKitGTK windows under Xvfb: a tile press in the main page opens the
// chip window behind the overlay, which plays the opening from the pressed
// point to the window's place, reports its end, and is cleared once the chip
// window shows; the chip window's page renders its chip and follows route
// events; closing the window plays the animation back before it goes.
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "novra-windows/genie.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/asset_serve.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::app::plugins::testing {

using namespace novra::windows;
namespace {

// The shell's own windows, with a record of what was asked of them.
class RecordingWindows final : public WindowOps {
 public:
  // Wraps the real windows instead of replacing them: a call is passed on with its arguments and
  // its result comes back unchanged, so the program behaves as it would without the record. Shared
  // ownership keeps the inner object alive once the runtime's own pointers name this wrapper.
  explicit RecordingWindows(std::shared_ptr<WindowOps> inner) : inner_(std::move(inner)) {}

  bool exists(std::string_view l) override { return inner_->exists(l); }
  std::expected<void, novra::plugins::PluginError> create(const AppWindowSpec& desc) override { return inner_->create(desc); }
  std::optional<bool> is_visible(std::string_view l) override { return inner_->is_visible(l); }
  std::optional<bool> is_minimized(std::string_view l) override { return inner_->is_minimized(l); }
  std::optional<PhysicalPoint> inner_position(std::string_view l) override { return inner_->inner_position(l); }
  std::optional<PhysicalSize> inner_size(std::string_view l) override { return inner_->inner_size(l); }
  std::optional<PhysicalPoint> outer_position(std::string_view l) override { return inner_->outer_position(l); }
  std::optional<PhysicalSize> outer_size(std::string_view l) override { return inner_->outer_size(l); }
  std::optional<double> scale_factor(std::string_view l) override { return inner_->scale_factor(l); }
  // Here and in the other recorded calls the entry is written before the call is passed on. A
  // count therefore proves that something was asked for, not that it has succeeded or finished.
  bool set_position(std::string_view l, PhysicalPoint at) override {
    note("position", l);
    return inner_->set_position(l, at);
  }
  bool set_size(std::string_view l, PhysicalSize size) override {
    note("size", l);
    return inner_->set_size(l, size);
  }
  bool show(std::string_view l) override {
    note("show", l);
    return inner_->show(l);
  }
  bool hide(std::string_view l) override {
    note("hide", l);
    return inner_->hide(l);
  }
  bool focus(std::string_view l) override { return inner_->focus(l); }
  bool unminimize(std::string_view l) override { return inner_->unminimize(l); }
  bool destroy(std::string_view l) override {
    note("destroy", l);
    return inner_->destroy(l);
  }
  bool set_ignore_mouse(std::string_view l, bool i) override { return inner_->set_ignore_mouse(l, i); }
  void on_close_requested(std::string_view l, std::function<bool()> h) override {
    inner_->on_close_requested(l, std::move(h));
  }
  bool emit_to(std::string_view l, std::string_view event, std::string payload) override {
    {
      // The inner scope releases the lock before the event is passed on, so delivery never runs
      // with the mutex held. An entry reads like "event:genie-play novra-genie".
      std::lock_guard lock(mutex_);
      log_.push_back("event:" + std::string(event) + " " + std::string(l));
      // Parsed before the payload is moved away below. Parsing is told not to throw, so malformed
      // text would be kept as a discarded value and fail the later comparisons.
      if (event == "genie-play") plays_.push_back(nlohmann::json::parse(payload, nullptr, false));
    }
    return inner_->emit_to(l, event, std::move(payload));
  }

  // Matches whole entries, operation and label together. The log is never emptied, so a wait for
  // the second animation asks for a count of 2, not 1.
  std::size_t count(const std::string& entry) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), entry));
  }
  std::vector<nlohmann::json> plays() {
    // The copy is made under the lock, so the caller can go through it without holding anything.
    std::lock_guard lock(mutex_);
    return plays_;
  }

 private:
  void note(std::string op, std::string_view l) {
    std::lock_guard lock(mutex_);
    log_.push_back(op + " " + std::string(l));
  }
  std::shared_ptr<WindowOps> inner_;
  // Guards both lists below: the driver thread polls them while window calls may be adding entries
  // from another thread.
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<nlohmann::json> plays_;
};

// Polls until the predicate holds, for 3000 rounds of 10 ms, so about 30 seconds plus the time the
// predicate itself takes. When the predicate waits for work posted to the main loop, this must not
// run on the main thread, since the loop could not reach that work.
template <typename P>
bool wait_until(P pred) {
  for (int i = 0; i < 3000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class GtkOverlay : public ChipsFixture {};

// The main thread runs the shell's loop while a driver thread presses, waits and records what it
// saw. Most expectations are checked after the loop has ended and the driver is joined.
TEST_F(GtkOverlay, AChipOpensOutOfItsTileAndClosesBackIntoIt) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  install_on_disk(installed_root(), "board", "1.0.0");
  {
    const fs::path manifest = installed_root() / "board" / "1.0.0" / "manifest.json";
    // The name is rewritten before reload(), and the animation's title is later expected to be
    // "Board".
    nlohmann::json m = nlohmann::json::parse(read_bytes(manifest));
    m["name"] = "Board";
    write_text(manifest, m.dump());
  }
  reload();

  auto made = shell::make_gtk_shell({"Novra", "", dir_.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  shell::GtkShell& shell = **made;
  // The scheme handler below holds this by reference, so it has to live for as long as the shell
  // can still ask for pages.
  const ui::AppContext ctx = ui::build_app_context();
  shell.register_scheme(std::string(shell::kAppScheme), [&ctx](shell::SchemeRequest req, shell::SchemeResponder r) {
    ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, shell::scheme_origin(shell::kAppScheme));
    r.respond({a.status, a.content_type, {}, std::move(a.body)});
  });
  chips_register_scheme(runtime_, shell, shell::scheme_origin(shell::kAppScheme));
  shell.set_ipc_handler(table_->handler());
  app_.events = &shell;
  // Only the overlay page ends an animation here: the watchdog would hide a
  // page that never reports.
  runtime_.genie->timings.watchdog = std::chrono::seconds(60);

  const fs::path artifacts = fs::path(NOVRA_CHIPS_ARTIFACTS);
  fs::create_directories(artifacts);
  // Declared out here because it is filled once the loop has started and read again after the loop
  // has ended.
  std::shared_ptr<RecordingWindows> windows;
  std::string failure;
  std::thread driver;
  const std::string chip = "pluginwin-board-chip";
  // Filled by the driver and read only after the join, which is why it carries no lock.
  struct Seen {
    nlohmann::json tile;              // the pressed tile's icon centre in the page
    shell::WindowGeometry main, overlay, chip_hidden;
    std::string strips, chip_page, route, foreign_route, stage_after_clear;
    bool chip_gone = false;
    std::string reopened;
    bool reopened_visible = false;
  } seen;

  // Runs work on the main thread and blocks the caller until it is done. The flag is set after the
  // work, so whatever the work wrote is visible to the caller once the wait sees it.
  auto on_main = [&](auto work) {
    std::atomic<bool> done{false};
    shell.post_to_main([&] {
      work();
      done = true;
    });
    wait_until([&] { return done.load(); });
  };
  // The picture is finished in a callback, so the flag is set there and not when snapshot_png
  // returns. An error is only added to the failure text: the run goes on and the final check for
  // an empty text reports it.
  auto snapshot = [&](const std::string& label, const std::string& file) {
    std::atomic<bool> done{false};
    shell.post_to_main([&] {
      shell.snapshot_png(label, artifacts / file, [&](std::expected<void, novra::shell::ShellError> s) {
        if (!s) failure += label + ": " + s.error().text + "; ";
        done = true;
      });
    });
    wait_until([&] { return done.load(); });
  };
  // The answer is the script's result as JSON text: true gives "true", 37 gives "37", and a string
  // keeps its quotes, as in "\"/cards/42\"". A failed script gives text starting with "error: ",
  // which equals none of the awaited values, so a page that is still loading simply counts as not
  // there yet.
  auto page_value = [&](const std::string& label, const std::string& body) {
    std::atomic<bool> done{false};
    std::string value;
    shell.post_to_main([&] {
      shell.run_page_script(label, body, [&](std::expected<std::string, novra::shell::ShellError> r) {
        value = r ? *r : "error: " + r.error().text;
        done = true;
      });
    });
    wait_until([&] { return done.load(); });
    return value;
  };
  // A label without a window gives a default geometry instead of stopping the run; the
  // expectations at the end then show the mismatch.
  auto geometry = [&](const std::string& label) {
    std::optional<shell::WindowGeometry> g;
    on_main([&] { g = shell.window_geometry(label); });
    return g.value_or(shell::WindowGeometry{});
  };

  // A page that never answers still ends the run; the bound goes with the test.
  const shell::window_steps::Deadline deadline(shell, std::chrono::seconds(150));
  const int code = shell.run([&] {
    chips_setup(runtime_, app_, shell);
    // Done after chips_setup, from which the real windows are taken, and before the driver starts.
    // Both the chips and the animation get the same wrapper; if either kept the inner object, its
    // calls would be missing from the log and the waits on counts would run out.
    windows = std::make_shared<RecordingWindows>(runtime_.chips->windows);
    runtime_.chips->windows = windows;
    runtime_.genie->windows = windows;
    shell::WindowSpec main;
    main.label = "main";
    main.title = "Novra";
    main.url = shell::scheme_url(shell::kAppScheme, "index.html");
    main.width = 900;
    main.height = 600;
    ASSERT_TRUE(shell.create_window(main).has_value());
    // Left of where the chip window will be centred, so the window grows
    // out of the tile towards the right.
    shell.move_window("main", 0, 160);
    driver = std::thread([&] {
      // Windows are destroyed and the loop is left on the main thread, by posted work, because
      // this is called from the driver.
      auto end = [&](int c) {
        shell.post_to_main([&shell, c] {
          for (const auto& label : shell.window_labels()) shell.destroy_window(label);
          shell.exit(c);
        });
      };
      // Returns nothing, so "return fail(...)" both reports the reason and leaves the driver. The
      // code 3 makes the check after the loop fail and print the collected text.
      auto fail = [&](std::string why) {
        failure += why;
        end(3);
      };
      if (!genie_create_overlay(*runtime_.genie)) return fail("overlay not created");
      if (!wait_until([&] { return runtime_.genie->ready.load(); })) return fail("the overlay page never said ready");
      // The hub lists chips in its Chips view; preview mode ("allChips")
      // needs no sign-in, and this user opens chips in their own windows.
      if (!wait_until([&] {
            // This script takes at least two polls when the address lacks allChips: the first
            // stores the setting, changes the query, which reloads the page, and answers false; a
            // later one finds the new page, clicks the Chips button and answers true.
            return page_value("main",
                              "localStorage.setItem('novra.chips.openIn', 'window');"
                              "if (!location.search.includes('allChips')) { location.search = '?allChips'; return false; }"
                              "const b = document.querySelector('.sidebar [data-view=\"tools\"]');"
                              "if (b) b.click(); return !!b;") == "true";
          }))
        return fail("the main page shows no Chips view");
      const std::string tile = "document.querySelector('button.chip-tile[data-chip-id=\"board\"]')";
      if (!wait_until([&] { return page_value("main", "return !!" + tile + ";") == "true"; }))
        return fail("the main page shows no tile for the chip");
      seen.main = geometry("main");
      // Measures the icon and presses the tile in one script, so the layout cannot change in
      // between. click() alone sends no pointerdown, so that event is dispatched first. An icon at
      // left 100 that is 24 wide gives x = 112.
      seen.tile = nlohmann::json::parse(page_value("main",
          "const t = " + tile + "; const icon = t.querySelector('svg') || t; const b = icon.getBoundingClientRect();"
          "t.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })); t.click();"
          "return { x: b.left + b.width / 2, y: b.top + b.height / 2, viewWidth: innerWidth };"), nullptr, false);
      if (!wait_until([&] { return windows->count("event:genie-play novra-genie") == 1; }))
        return fail("the tile press played no animation");
      // Read as soon as the play is asked for, while the chip window must still be hidden; later
      // it would be visible and the check on chip_hidden would fail.
      seen.chip_hidden = geometry(chip);
      seen.overlay = geometry("novra-genie");
      // The result of this wait is ignored on purpose of the next line: the count is read again
      // there, so a wrong number shows up as a failed comparison with "37" and does not end the
      // run.
      wait_until([&] { return page_value("novra-genie", "return document.getElementById('stage').children.length;") == "37"; });
      seen.strips = page_value("novra-genie", "return document.getElementById('stage').children.length;");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a frame part-way through
      snapshot("novra-genie", "overlay-opening.png");
      if (!wait_until([&] { return windows->count("show " + chip) == 1; })) return fail("the chip window never showed");
      // Both are needed: the event empties the overlay's page, and the hide takes its window off
      // the screen.
      if (!wait_until([&] { return windows->count("event:genie-clear novra-genie") == 1 && windows->count("hide novra-genie") == 1; }))
        return fail("the overlay was not cleared");
      seen.stage_after_clear = page_value("novra-genie", "return document.getElementById('stage').children.length;");

      // Put in front of later scripts to give them w and r. A missing chip-window element makes
      // the "w &&" script answer null instead of throwing.
      const std::string view = "const w = document.getElementById('chip-window'); const r = document.getElementById('chip-route');";
      wait_until([&] { return page_value(chip, "return !!document.getElementById('chip-route');") == "true"; });
      seen.chip_page = page_value(chip, view + "return w && { chip: w.dataset.chip, surface: w.dataset.surface, route: r.dataset.route };");
      // A route for the open window arrives as an event; one naming another chip is not followed.
      auto again = app::testing::make_call("chip_window_open",
          nlohmann::json{{"chipId", "board"}, {"title", "Board"}, {"route", "/cards/42"}, {"genie", nullptr}}.dump());
      table_->dispatch(again.request);
      if (app::testing::answer_of(again) != "ok:null") return fail("chip_window_open: " + app::testing::answer_of(again));
      // The awaited text includes the JSON quotes; without them the comparison would never hold.
      wait_until([&] { return page_value(chip, view + "return r.dataset.route;") == "\"/cards/42\""; });
      seen.route = page_value(chip, view + "return r.dataset.route;");
      const std::string labels[] = {chip};
      shell.emit_to(labels, "novra-chip-route", nlohmann::json{{"chipId", "other"}, {"route", "/elsewhere"}}.dump());
      // There is no event to wait for when nothing should happen, so a fixed pause gives the page
      // time to react wrongly before the route is read again.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      seen.foreign_route = page_value(chip, view + "return r.dataset.route;");
      snapshot(chip, "chip-window.png");

      // Closing plays the animation back into the tile, then the window goes.
      on_main([&] { shell.close_window(chip); });
      if (!wait_until([&] { return windows->count("event:genie-play novra-genie") == 2; }))
        return fail("closing played no animation");
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      snapshot("novra-genie", "overlay-closing.png");
      if (!wait_until([&] { return windows->count("destroy " + chip) == 1; })) return fail("the chip window was not destroyed");
      // The destroy entry is written before the window is really destroyed, so the shell itself is
      // asked whether it is gone. The flag starts as true, so an unanswered question counts as
      // still open.
      wait_until([&] {
        bool open = true;
        on_main([&] { open = shell.has_window(chip); });
        return !open;
      });
      on_main([&] { seen.chip_gone = !shell.has_window(chip); });
      if (!wait_until([&] { return windows->count("event:genie-clear novra-genie") == 2; })) return fail("the overlay stayed after closing");

      // Opened anew with a route and no animation: the window shows at once
      // and its page starts at the route its initialization script names.
      auto routed = app::testing::make_call("chip_window_open",
          nlohmann::json{{"chipId", "board"}, {"title", "Board"}, {"route", "/cards/7"}}.dump());
      // The same label is used again, so this must come after the old window is gone; otherwise
      // the request would meet an open window and not test a fresh page.
      table_->dispatch(routed.request);
      if (app::testing::answer_of(routed) != "ok:null") return fail("chip_window_open: " + app::testing::answer_of(routed));
      wait_until([&] { return page_value(chip, "return !!document.getElementById('chip-route');") == "true"; });
      seen.reopened = page_value(chip, view + "return { global: window.__novraPluginWin, route: r.dataset.route };");
      seen.reopened_visible = geometry(chip).visible;
      end(0);
    });
  });
  // Not joinable if the loop ended before startup created the thread. The join has to come before
  // the recorded values are read.
  if (driver.joinable()) driver.join();
  ASSERT_EQ(code, 0) << failure;
  EXPECT_TRUE(failure.empty()) << failure;

  // The opening: the chip window hidden at its centred place, the overlay
  // spanning it and the pressed point with 60 pixels to spare, and the
  // point and rectangle given in the overlay's own pixels.
  const auto plays = windows->plays();  // the opening and the closing; the routed reopening plays none
  // Stops the test on a wrong count, because both entries are indexed below.
  ASSERT_EQ(plays.size(), 2u);
  const nlohmann::json& open = plays[0];
  EXPECT_EQ(open["id"], 1);
  EXPECT_EQ(open["closing"], false);
  EXPECT_EQ(open["title"], "Board");
  EXPECT_FALSE(seen.chip_hidden.visible);
  EXPECT_EQ(seen.chip_hidden.outer_width, 1200);
  EXPECT_EQ(seen.chip_hidden.outer_height, 800);
  EXPECT_EQ(seen.chip_hidden.outer_x, (1440 - 1200) / 2);
  // Turns the icon's centre in the page into a screen position by adding the main window's inner
  // origin, which takes one page pixel as one screen pixel. With an origin of 0 and a centre of
  // 112.5, sx is 112, as the cast drops the fraction.
  const int sx = seen.main.inner_x + static_cast<int>(seen.tile["x"].get<double>());
  const int sy = seen.main.inner_y + static_cast<int>(seen.tile["y"].get<double>());
  // The smaller of the two left edges, less the margin: with the chip window at 120 and sx at 112,
  // left is 112 - 60 = 52.
  const int left = std::min(seen.chip_hidden.outer_x, sx) - 60;
  const int top = std::min(seen.chip_hidden.outer_y, sy) - 60;
  EXPECT_EQ(seen.overlay.inner_x, left);
  EXPECT_EQ(seen.overlay.inner_y, top);
  // left + 60 is the unpadded left edge again, and 120 is the margin on both sides. With the same
  // numbers: max(1320, 112) - 112 + 120 = 1328.
  EXPECT_EQ(seen.overlay.inner_width, std::max(seen.chip_hidden.outer_x + 1200, sx) - (left + 60) + 120);
  // Screen positions become overlay positions by subtracting its corner: the point lies at 112 -
  // 52 = 60 and the chip window's left edge at 120 - 52 = 68.
  EXPECT_EQ(open["source"], (nlohmann::json{{"x", double(sx - left)}, {"y", double(sy - top)}}));
  EXPECT_EQ(open["target"], (nlohmann::json{{"x", double(seen.chip_hidden.outer_x - left)}, {"y", double(seen.chip_hidden.outer_y - top)},
                                            {"width", 1200.0}, {"height", 800.0}}));
  EXPECT_EQ(open["values"]["slices"], 37);
  EXPECT_EQ(seen.strips, "37");
  EXPECT_EQ(seen.stage_after_clear, "0");
  EXPECT_TRUE(fs::exists(artifacts / "overlay-opening.png"));

  // The chip window's page.
  EXPECT_EQ(nlohmann::json::parse(seen.chip_page, nullptr, false),
            (nlohmann::json{{"chip", "board"}, {"surface", "chip"}, {"route", ""}})) << seen.chip_page;
  EXPECT_EQ(seen.route, "\"/cards/42\"");
  EXPECT_EQ(seen.foreign_route, "\"/cards/42\"");
  EXPECT_TRUE(fs::exists(artifacts / "chip-window.png"));

  // The closing runs back into the same point.
  const nlohmann::json& close = plays[1];
  EXPECT_EQ(close["id"], 2);
  EXPECT_EQ(close["closing"], true);
  EXPECT_TRUE(seen.chip_gone);
  EXPECT_TRUE(fs::exists(artifacts / "overlay-closing.png"));

  // Parsing does not throw, so an "error: " text becomes a discarded value that equals nothing,
  // and the raw text is printed with the failure.
  EXPECT_EQ(nlohmann::json::parse(seen.reopened, nullptr, false),
            (nlohmann::json{{"global", {{"plugin", "board"}, {"surface", "chip"}, {"params", {{"route", "/cards/7"}}}}},
                            {"route", "/cards/7"}})) << seen.reopened;
  EXPECT_TRUE(seen.reopened_visible);
}

}  // namespace
}  // namespace novra::app::plugins::testing
