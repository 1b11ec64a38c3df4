// A cloud video played from its stream URL in a real WebKitGTK window under
// Xvfb: a WebM made by ffmpeg lies in the fake store, the page's <video>
// reads it through the loopback stream server (the "novra-file" answers over
// HTTP, read from the store 8 MiB at a time), plays and seeks; an unknown
// token answers 404, also through the scheme itself. The window is kept as a
// PNG.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "src/app/app_handle.hpp"
#include "novra-cloud/stream_server.hpp"
#include "novra-cloud/stream_urls.hpp"
#include "src/cloud/file_protocol.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::cloud {
namespace {

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The video has no source until the script sets one. It is muted because browsers commonly refuse
// to start playback with sound without a user gesture.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><title>stream</title>
<style>body{margin:0;background:#111} video{width:640px;height:360px}</style>
</head><body><video id="v" muted playsinline></video></body></html>)HTML";

// Builds the body of an async function, since it uses await and return at the top level. The
// dump() calls turn both URLs into quoted string literals. Each event listener is added before the
// step that fires it: `seeked` is awaited only after currentTime is set, but listened for earlier.
// A playback failure ends up in out.error, and the fetch of the unknown token still runs after it.
std::string play_script(const std::string& url, const std::string& unknown_scheme) {
  return "const url = " + nlohmann::json(url).dump() + "; const unknownScheme = " + nlohmann::json(unknown_scheme).dump() +
         R"JS(;
  const v = document.getElementById('v');
  const out = {};
  const wait = (target, name, ms) => new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('no ' + name + ' within ' + ms + ' ms')), ms);
    target.addEventListener(name, () => { clearTimeout(t); resolve(); }, { once: true });
  });
  const until = async (test, ms) => {
    const end = Date.now() + ms;
    while (!test()) { if (Date.now() > end) return false; await new Promise((r) => setTimeout(r, 50)); }
    return true;
  };
  try {
    v.src = url;
    await wait(v, 'loadedmetadata', 30000);
    out.duration = v.duration;
    await v.play();
    out.advanced = await until(() => v.currentTime > 0.5, 30000);
    out.played = v.currentTime;
    const seeked = wait(v, 'seeked', 30000);
    v.currentTime = 9;
    await seeked;
    out.seekedTo = v.currentTime;
    out.advancedAfterSeek = await until(() => v.currentTime > out.seekedTo + 0.3, 30000);
    out.after = v.currentTime;
    v.pause();
  } catch (e) { out.error = String(e) + ' (media error ' + (v.error ? v.error.code : 'none') + ')'; }
  try { out.unknownScheme = (await fetch(unknownScheme)).status; } catch (e) { out.unknownScheme = String(e); }
  return out;
)JS";
}

// Returns the first missing tool as the reason to skip, or nullopt when all are there. The decoder
// plugin is enough in either of the two library directories, one for x86-64 and one for arm64.
std::optional<std::string> missing_video_tools() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed (package xvfb)";
  if (::access("/usr/bin/ffmpeg", X_OK) != 0) return "ffmpeg is not installed (package ffmpeg)";
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0", "/usr/lib/aarch64-linux-gnu/gstreamer-1.0"})
    if (std::filesystem::exists(std::filesystem::path(dir) / "libgstvpx.so")) return std::nullopt;
  return "GStreamer's VP8 decoder is not installed (package gstreamer1.0-plugins-good)";
}

class StreamWindow : public novra::cloud::testing::CloudFixture {};

// Control passes from the test to the window's main loop, then to the page script and back through
// its result callback, which takes the snapshot and ends the loop. The checks come after the loop,
// on the values that the callbacks left behind.
TEST_F(StreamWindow, VideoPlaysAndSeeksFromItsStreamUrl) {
  NOVRA_REQUIRE_OR_SKIP(missing_video_tools());
  novra::testing::ScratchDir dir;
  const auto webm = dir.path() / "clip.webm";
  // Noise keeps the frames large, so the file spans several 8 MiB answers.
  auto made_video = novra::testing::run_program(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", "-t", "12", "-c:v", "libvpx", "-deadline", "realtime",
       "-cpu-used", "8", "-b:v", "9M", "-minrate", "9M", "-maxrate", "9M", "-g", "25", "-an", webm.string()});
  ASSERT_TRUE(made_video.succeeded()) << made_video.err;
  const std::string bytes = novra::testing::read_file(webm);
  // Twelve seconds at 9 Mbit/s come to about 13.5 MB. More than 8 MiB is needed, or a single
  // answer could hold the whole file and the count of ranged reads at the end would prove nothing.
  ASSERT_GT(bytes.size(), 8u << 20);

  // As start-up does for the window shell, whose media player reads HTTP only.
  auto server = StreamServer::start([this] { return cloud; });
  ASSERT_TRUE(server) << server.error().message;
  // The server needs a context and the context needs the server's prefix. The server therefore
  // starts first with a function that reads `cloud` on each call, and so finds the context made
  // here.
  CloudHooks h = hooks();
  h.stream_url = [prefix = (*server)->url_prefix()](std::string_view token) { return prefix + std::string(token); };
  cloud = std::make_shared<CloudContext>(store, h);
  sign_in();
  const std::string hash = platform::sha256_hex(bytes);
  const std::string path = fmt::format("{}/lib/{}/{}", kOrg, fake.user_id_for("ada@example.com").value_or(""), hash);
  fake.put_object("plugin-files", path, bytes);
  auto url = cloud_file_stream_url(*cloud, {std::string(kOrg), "plugin-files", path, hash, bytes.size(), "video/webm"});
  ASSERT_TRUE(url) << url.error().message;
  ASSERT_TRUE(url->starts_with((*server)->url_prefix())) << *url;

  // The display must be up before the GTK shell is made, and as it is declared earlier it also
  // outlives the shell.
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto made = shell::make_gtk_shell({"Novra", "", dir.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  shell::GtkShell& shell = **made;
  ManagedState state;
  state.manage(cloud);
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{nullptr, &state, tasks.get()};
  // Answers every path of the app scheme with the same page, so the name in the window's URL
  // doesn't matter.
  shell.register_scheme(std::string(shell::kAppScheme), [](shell::SchemeRequest, shell::SchemeResponder r) {
    std::string html = kPage;
    r.respond({200, "text/html", {}, std::vector<std::uint8_t>(html.begin(), html.end())});
  });
  register_file_protocol(shell, app);
  shell.set_ipc_handler([](shell::IpcRequest&) { return false; });

  const auto png = std::filesystem::path(NOVRA_BINARY_DIR) / "artifacts" / "stream-video.png";
  std::filesystem::create_directories(png.parent_path());
  // Both results start as errors, so a callback that never ran fails the checks below.
  std::expected<std::string, novra::shell::ShellError> result = std::unexpected(novra::shell::ShellError{"not run"});
  std::expected<void, novra::shell::ShellError> shot = std::unexpected(novra::shell::ShellError{"not taken"});
  // Atomic because the guard thread reads it while the callbacks set it.
  std::atomic<bool> finished{false};
  std::thread guard;
  const int code = shell.run([&] {
    shell::WindowSpec desc;
    desc.label = "main";
    desc.url = shell::scheme_url(shell::kAppScheme, "stream.html");
    desc.title = "stream";
    desc.width = 680;
    desc.height = 400;
    ASSERT_TRUE(shell.create_window(desc).has_value());
    // The script looks up the video element, so it must not run before the page has loaded.
    shell.on_load_finished("main", [&](const std::string&) {
      shell.run_page_script("main", play_script(*url, shell::scheme_url(shell::kFileScheme, std::string(32, 'f'))),
                            [&](std::expected<std::string, novra::shell::ShellError> r) {
                              result = std::move(r);
                              // Taken only after the script is done, when the video has been
                              // paused after the seek. `finished` is set before exit(0), so that
                              // the guard doesn't replace the code with its own.
                              shell.snapshot_png("main", png, [&](std::expected<void, novra::shell::ShellError> s) {
                                shot = std::move(s);
                                finished = true;
                                for (const auto& l : shell.window_labels()) shell.close_window(l);
                                shell.exit(0);
                              });
                            });
    });
    // Ends a stuck web process instead of hanging the test.
    guard = std::thread([&] {
      // Waits up to 1800 x 100 ms = 180 s. After that the exit code 9 makes the check for 0 fail.
      for (int i = 0; i < 1800 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!finished) shell.exit(9);
    });
  });
  // Also set here in case the loop ended some other way; the guard then stops within about 100 ms
  // and the join is short.
  finished = true;
  if (guard.joinable()) guard.join();
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  auto out = nlohmann::json::parse(*result);
  // Checked first, because after a playback error the later fields may be absent.
  ASSERT_FALSE(out.contains("error")) << out;


  EXPECT_NEAR(out["duration"].get<double>(), 12.0, 0.2) << out;
  EXPECT_TRUE(out["advanced"].get<bool>()) << out;
  // The script asked for second 9; half a second is left for where the seek really lands.
  EXPECT_GE(out["seekedTo"].get<double>(), 8.5) << out;
  EXPECT_TRUE(out["advancedAfterSeek"].get<bool>()) << out;
  // The script returns the status as a number. A fetch that throws would give a string and fail
  // here.
  EXPECT_EQ(out["unknownScheme"], 404) << out;
  // An unknown token on the loopback server is a bare 404 too.
  auto unknown = novra::testing::run_program(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", (*server)->url_prefix() + std::string(32, 'f')});
  EXPECT_EQ(unknown.out, "404");
  // The element read the file in ranges from the store, never past 8 MiB at once.
  std::size_t ranged = 0;
  for (const auto& r : fake.requests())
    if (r.path().starts_with("/storage/v1/object/authenticated/plugin-files/")) {
      ++ranged;
      ASSERT_TRUE(r.headers.contains("range")) << r.target;
      const std::string& range = r.headers.at("range");
      const auto dash = range.find('-');
      // For "bytes=0-8388607", substr(6) skips "bytes=", which gives first 0 and last 8388607.
      // Both ends are inclusive, so the length is 8388608, exactly 8 MiB.
      const std::uint64_t first = std::stoull(range.substr(6, dash - 6)), last = std::stoull(range.substr(dash + 1));
      EXPECT_LE(last - first + 1, kStreamMaxBytes) << range;

    }
  // The file is larger than one answer may be, so reading it takes at least two requests.
  EXPECT_GE(ranged, 2u);
  // Checked last, so that a failed snapshot doesn't hide the playback results.
  ASSERT_TRUE(shot.has_value()) << shot.error().text;
}

}  // namespace
}  // namespace novra::app::cloud
