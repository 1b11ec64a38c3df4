// A chip's own window in the real WebKitGTK under Xvfb: the overlay page
// plays the opening animation of the window, flying out of the point that
// was pressed, and three pictures taken while it runs differ; when the
// overlay reports the end, the chip window shows and the stage is emptied.
// The chip window's page, the main page in chip-window mode, fetches the
// test chip's module from the chip scheme (a second custom scheme, so the
// module crosses origins as in the product) and runs it in a frame of its
// own, which renders its view with the host SDK's kit and whose calls reach
// the program stamped with the chip; the pictures are written under the
// build folder. The program behind the pages is played by a handler that answers
// the few commands they ask for, and sends the overlay what the program's
// chip windows would. One shell per process: this test has a program of its
// own.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "tests/window_screens/window_steps.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/shell_window.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// The test chip's files, as the program's chip scheme serves them:
// novra-plugin://localhost/tally/1.0.0/<file>, allowed to the app's pages.
void serve_test_chip(const SchemeRequest& req, SchemeResponder& r) {
  const std::string prefix = "novra-plugin://localhost/tally/1.0.0/";
  const std::string name = req.url.starts_with(prefix) ? req.url.substr(prefix.size()) : "";
  const fs::path file = fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/tally_chip" / name;
  std::ifstream in(file, std::ios::binary);
  if ((name != "ui.js" && name != "manifest.json") || !in) {
    r.respond({404, "text/plain", {{"Access-Control-Allow-Origin", scheme_origin(kAppScheme)}}, {}});
    return;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  r.respond({200, name == "ui.js" ? "text/javascript" : "application/json",
             {{"Access-Control-Allow-Origin", scheme_origin(kAppScheme)}}, std::move(bytes)});
}

std::string fmt_frame(std::size_t i) { return "window-chip-overlay-" + std::to_string(i + 1) + ".png"; }

// The overlay window as the program makes it: transparent, without a frame,
// letting clicks through to the windows below.
WindowSpec overlay_window() {
  WindowSpec w;
  w.label = "novra-genie";
  w.url = scheme_url(kAppScheme, "genie.html");
  w.width = 1000;
  w.height = 700;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.skip_taskbar = true;
  w.focus = false;
  w.click_through = true;
  w.background = Rgba{0, 0, 0, 0};
  return w;
}

// An opening from a point low on the left into the chip window's place,
// with the interface's motion values for it.
constexpr const char* kOpening = R"JSON({"id": 1, "closing": false, "title": "Tally",
  "source": {"x": 60, "y": 640}, "target": {"x": 240, "y": 90, "width": 720, "height": 520},
  "colors": {"bg": "#15171c", "ink": "#f2f2f2", "muted": "#8a8f98", "line": "#2a2e36"},
  "values": {"delayMs": 5, "fadeInMs": 120, "spring": {"stiffness": 170, "damping": 22, "mass": 1}, "neckPx": 6,
             "reach": 0.43, "curve": 2.6, "lead": 3, "slices": 37, "closeMs": 370}})JSON";

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::size_t drawn = 0;  // pixels not fully transparent
};

std::optional<Picture> read_png(const fs::path& file) {
  GdkPixbuf* raw = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!raw) return std::nullopt;
  GdkPixbuf* pb = gdk_pixbuf_get_has_alpha(raw) ? raw : gdk_pixbuf_add_alpha(raw, FALSE, 0, 0, 0);
  Picture p{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), {}, 0};
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const guchar* q = px + y * stride + x * 4;
      p.rgba.insert(p.rgba.end(), q, q + 4);
      if (q[3] != 0) ++p.drawn;
    }
  }
  if (pb != raw) g_object_unref(pb);
  g_object_unref(raw);
  return p;
}

TEST(WindowScreens, AChipRunsInItsOwnWindow) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("window-chip-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  std::ifstream manifest_in(fs::path(NOVRA_SOURCE_DIR) / "tests/page_e2e/tally_chip/manifest.json");
  const nlohmann::json manifest = nlohmann::json::parse(manifest_in);
  const nlohmann::json installed = nlohmann::json::array({{{"id", "tally"}, {"version", "1.0.0"}, {"status", "ok"},
                                                           {"uiUrl", "novra-plugin://localhost/tally/1.0.0/ui.js"},
                                                           {"manifest", manifest}, {"sideload", false}}});
  const ui::AppContext ctx = ui::build_app_context();
  window_steps::serve_app(shell, ctx);
  shell.register_scheme(std::string(kPluginScheme), [](SchemeRequest req, SchemeResponder r) { serve_test_chip(req, r); });
  // What the overlay reports, main thread.
  std::function<void()> on_genie_ready;
  std::function<void(const nlohmann::json&)> on_genie_finished;
  // The calls the chip's frame made, as the page's end of its channel
  // stamped them.
  nlohmann::json stamped = nlohmann::json::array();
  shell.set_ipc_handler([&](IpcRequest& req) {
    if (req.command == "test_stamped_calls") return req.responder.ok_json(stamped.dump()), true;
    if (auto chip = req.header("x-novra-chip-frame")) stamped.push_back({req.command, std::string(*chip)});
    if (req.command == "genie_ready") {
      req.responder.ok_json("null");
      if (on_genie_ready) shell.post_to_main(std::exchange(on_genie_ready, nullptr));
      return true;
    }
    if (req.command == "genie_finished") {
      const auto* body = std::get_if<JsonBody>(&req.body);
      nlohmann::json args = nlohmann::json::parse(body ? body->text : "", nullptr, false);
      req.responder.ok_json("null");
      shell.post_to_main([&, args] { on_genie_finished(args); });
      return true;
    }
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed.dump()), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  });

  const ui::WindowConfig& main = *ctx.window("main");
  WindowSpec desc = ui::shell_window(main, shell);
  desc.label = "pluginwin-tally-chip";
  desc.title = "Tally";
  desc.width = 720;
  desc.height = 520;
  desc.init_scripts.push_back(R"JS(window.__novraPluginWin = { plugin: 'tally', surface: 'chip', params: { route: '/start' } };)JS");

  nlohmann::json answer;
  std::vector<std::string> failures;
  const window_steps::Step chip_step = {"chip", false, window_steps::page_helpers() + R"JS(
    await waitFor(() => document.querySelector('#chip-window [data-chip-frame-slot="tally"]')
                        && document.querySelector('iframe[data-chip-frame="tally"][data-shown="true"]'));
    let calls = [];
    for (let i = 0; i < 200 && !calls.some(([c]) => c === 'engine_api_version'); i++) {
      calls = await window.__NOVRA_IPC__.invoke('test_stamped_calls');
      await sleep(100);
    }
    await sleep(300);
    const frame = document.querySelector('iframe[data-chip-frame="tally"]');
    return { name: document.querySelector('#chip-window h1').textContent, calls,
             sandbox: frame.getAttribute('sandbox'), inPage: !!document.querySelector('#tally-count'),
             activated: window.__tallyActivated || null };)JS",
      "window-chip-tally.png"};
  // The opening: the chip window waits hidden while the overlay plays, and
  // pictures of the overlay are taken one after another until it reports the
  // end, then one of its last frame; the chip window then shows, the stage
  // is cleared and the overlay hidden, as the program's chip windows do.
  const WindowSpec overlay = overlay_window();
  desc.visible = false;
  constexpr std::size_t kMostFrames = 8;
  std::vector<fs::path> frames;
  std::optional<nlohmann::json> finished;
  bool chip_loaded = false, chip_started = false, stage_closed = false, last_frame_taken = false;
  nlohmann::json stage_after_clear;
  const window_steps::Step stage_step = {"stage after clear", false, "await new Promise((r) => setTimeout(r, 100));"
                                         "return document.getElementById('stage').children.length;", ""};
  std::optional<bool> chip_visible_at_finish;

  std::function<void()> run_chip = [&] {
    if (chip_started || !chip_loaded || !stage_closed) return;
    chip_started = true;
    window_steps::run_step(shell, desc.label, chip_step, failures, [&](nlohmann::json a, bool answered) {
      answer = std::move(a);
      shell.exit(answered ? 0 : 1);
    });
  };
  auto close_stage = [&] {
    chip_visible_at_finish = shell.window_geometry(desc.label).value_or(WindowGeometry{}).visible;
    shell.show_window(desc.label);
    const std::string labels[] = {overlay.label};
    shell.emit_to(labels, "genie-clear", "null");
    window_steps::run_step(shell, overlay.label, stage_step, failures, [&](nlohmann::json left, bool) {
      stage_after_clear = std::move(left);
      shell.hide_window(overlay.label);
      stage_closed = true;
      run_chip();
    });
  };
  // One picture now; the next 60 ms after it, until the end has been
  // reported and a picture taken after it.
  bool frame_in_flight = false;
  std::function<void()> take_frame = [&] {
    const bool after_end = finished.has_value();
    frame_in_flight = true;
    frames.push_back(window_steps::artifacts() / fmt_frame(frames.size()));
    const std::string what = "frame " + std::to_string(frames.size());
    window_steps::take_picture(shell, overlay.label, fmt_frame(frames.size() - 1), what, failures, [&, after_end] {
      frame_in_flight = false;
      if (after_end) {
        last_frame_taken = true;
        return close_stage();
      }
      if (frames.size() + 1 >= kMostFrames) {
        if (finished) take_frame();
        return;  // else the end, when it comes, takes the last
      }
      g_timeout_add(60, [](gpointer f) -> gboolean {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_REMOVE;
      }, &take_frame);
    });
  };
  on_genie_finished = [&](const nlohmann::json& args) {
    if (finished) return;
    finished = args;
    if (!frame_in_flight && frames.size() + 1 >= kMostFrames) take_frame();
  };
  on_genie_ready = [&] {
    ASSERT_TRUE(shell.create_window(desc).has_value());
    shell.on_load_finished(desc.label, [&](const std::string&) {
      chip_loaded = true;
      run_chip();
    });
    const std::string labels[] = {overlay.label};
    shell.emit_to(labels, "genie-play", nlohmann::json::parse(kOpening).dump());
    g_timeout_add(40, [](gpointer f) -> gboolean {
      (*static_cast<std::function<void()>*>(f))();
      return G_SOURCE_REMOVE;
    }, &take_frame);
  };

  window_steps::Deadline deadline(shell, std::chrono::seconds(90));
  const int code = shell.run([&] { ASSERT_TRUE(shell.create_window(overlay).has_value()); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(answer["name"], "Tally");
  // The chip's code ran in its frame, not in the page: its view and its
  // activation are not the page's, and its call for the engine's version
  // reached the program as the chip's.
  EXPECT_EQ(answer["inPage"], false);
  EXPECT_EQ(answer["activated"], nullptr);
  EXPECT_EQ(answer["sandbox"].get<std::string>().find("allow-same-origin"), std::string::npos) << answer.dump();
  EXPECT_NE(std::find(answer["calls"].begin(), answer["calls"].end(), nlohmann::json{"engine_api_version", "tally"}),
            answer["calls"].end()) << answer.dump();

  // The overlay played the opening to its end, with the chip window hidden
  // until then, and emptied its stage when cleared.
  EXPECT_EQ(finished.value_or(nlohmann::json()), (nlohmann::json{{"id", 1}}));
  EXPECT_EQ(chip_visible_at_finish, std::optional<bool>(false));
  EXPECT_EQ(stage_after_clear, 0);
  EXPECT_TRUE(last_frame_taken);
  std::vector<Picture> pictures;
  for (const auto& f : frames) {
    auto p = read_png(f);
    ASSERT_TRUE(p.has_value()) << f;
    if (p->drawn > 0) pictures.push_back(std::move(*p));
  }
  // Frames with something of the flying window in them, showing it at more
  // than one place on its way (a loaded machine may paint fewer frames than
  // pictures are taken, so equal neighbours are allowed); the window grows,
  // and its last frame covers the chip window's rectangle (its strips tile
  // it, round corners aside).
  ASSERT_GE(pictures.size(), 2u) << frames.size() << " frames";
  std::size_t distinct = 1;
  for (std::size_t i = 1; i < pictures.size(); ++i) distinct += pictures[i - 1].rgba != pictures[i].rgba ? 1 : 0;
  EXPECT_GE(distinct, 2u) << frames.size() << " frames";
  EXPECT_LT(pictures.front().drawn, pictures.back().drawn);
  EXPECT_GT(pictures.back().drawn, 720u * 520u * 98 / 100);
  EXPECT_LE(pictures.back().drawn, 722u * 522u);
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
