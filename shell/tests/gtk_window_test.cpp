/*
 * Starts the GTK shell on a virtual X display, loads the program's main page from its built-in
 * assets and lets a script in that page call back into the test. Setup comes first: the scheme
 * handler, body limits and command handler are registered before the loop runs, and the window is
 * created inside it. From there callbacks lead on: page loaded, script run, picture taken, loop
 * ended. The handler's records and the two results are locals that those callbacks fill, and they
 * are judged after the loop has returned.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/run_deadline.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/shell_window.hpp"
#include "novra-ui/asset_serve.hpp"

namespace novra::shell {
namespace {

// The page script the test runs in the real main page: a JSON call, a raw
// call with headers, a channel, an error, and an engine event.
constexpr const char* kPageScript = R"JS(
  const ipc = window.__NOVRA_IPC__;
  const out = { title: document.title, splashTheme: document.documentElement.getAttribute('data-theme') };
  out.echo = await ipc.invoke('echo', { text: 'héllo', n: [1, 2, 3] });
  out.raw = await ipc.invoke('raw_echo', new Uint8Array([7, 0, 255, 9]), { headers: { 'X-Novra-Test': 'chunk-9' } });
  try { await ipc.invoke('raw_echo', new Uint8Array(5)); out.over = 'answered'; } catch (e) { out.over = e; }
  const progress = [];
  const id = ipc.openChannel((m) => progress.push(m));
  out.progressAnswer = await ipc.invoke('progress', { onProgress: { __novraChannel: id } });
  await new Promise((r) => setTimeout(r, 50));
  out.progress = progress;
  try { await ipc.invoke('get_setting', {}); out.unknown = 'answered'; } catch (e) { out.unknown = e; }
  try { await ipc.invoke('fail', {}); } catch (e) { out.failure = e; }
  out.caller = await ipc.invoke('who', {});
  out.event = await new Promise((resolve) => {
    const stop = ipc.listen('engine-event', (e) => { stop(); resolve(e.payload); });
    ipc.invoke('emit', { type: 'settingsChanged', settings: {} });
  });
  // A frame with an opaque origin inside the trusted page calls on its own.
  out.framed = await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    window.addEventListener('message', (m) => { frame.remove(); resolve(m.data); }, { once: true });
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = "<script>fetch('ipc://localhost/who', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } })" +
      ".then((r) => r.text()).then((t) => parent.postMessage(t, '*'), (e) => parent.postMessage('failed: ' + e, '*'));<\/script>";
    document.body.appendChild(frame);
  });
  return out;
)JS";

TEST(GtkWindow, MainPageCallsCommandsAndReceivesEvents) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  // Declared before the shell so that it is destroyed after it: the display has to outlast the
  // windows drawn on it.
  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const auto data = platform::make_private_temp_dir("gtk-window-").value();
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;

  const ui::AppContext ctx = ui::build_app_context();
  // Serves the page from the assets in ctx, so the page under test is the program's own. The
  // handler holds ctx by reference, so ctx has to live through the whole run.
  shell.register_scheme(std::string(kAppScheme), [&ctx](SchemeRequest req, SchemeResponder r) {
    ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, scheme_origin(kAppScheme));
    r.respond({a.status, a.content_type, {}, std::move(a.body)});
  });
  std::vector<Caller> callers;
  std::vector<std::string> commands;
  // Joined once the loop has ended, before the shell goes.
  std::vector<std::thread> emitters;
  // A body past the command's limit is answered with its refusal, unread.
  shell.set_body_limits([](std::string_view command) {
    // Four bytes is the size of the script's first raw body, which passes; its second has five and
    // gets this JSON as its error. Other commands may send up to 1 << 20, that is 1048576 bytes.
    return command == "raw_echo" ? BodyLimit{4, R"({"code":"invalidArgument","message":"over four","retryable":false})"}
                                 : BodyLimit{1 << 20, R"("too large")"};
  });
  // Returning true tells the shell that the command was taken and answered. The calls are recorded
  // before the command is looked at, so even unknown ones are counted below.
  shell.set_ipc_handler([&](IpcRequest& req) {
    callers.push_back(req.caller);
    commands.push_back(req.command);
    // The comma answers first and then yields true, which keeps answer and return value in one
    // statement.
    if (req.command == "echo") return req.responder.ok_json(std::get<JsonBody>(req.body).text), true;
    if (req.command == "raw_echo") {
      const auto& b = std::get<RawBody>(req.body).bytes;
      req.responder.ok_json(nlohmann::json{{"len", b.size()}, {"bytes", b},
                                           {"header", std::string(req.header("x-novra-test").value_or(""))}}
                                .dump());
      return true;
    }
    if (req.command == "progress") {
      // The page passes its channel as a number inside the arguments; both messages go out on that
      // number before the answer does, and the script waits 50 ms for them to arrive.
      auto id = nlohmann::json::parse(std::get<JsonBody>(req.body).text)["onProgress"]["__novraChannel"].get<int>();
      req.channel(id).send(R"({"fraction":0.5})");
      req.channel(id).send(R"({"fraction":1.0})");
      return req.responder.ok_json("\"done\""), true;
    }
    if (req.command == "fail") return req.responder.error(R"({"code":"internal","message":"boom","retryable":false})"), true;
    if (req.command == "who") {
      return req.responder.ok_json(nlohmann::json{{"label", req.caller.window_label},
                                                  {"origin", req.caller.origin},
                                                  {"kind", static_cast<int>(req.caller.kind)}}
                                       .dump()),
             true;
    }
    if (req.command == "emit") {
      // From another thread, as background work does.
      emitters.emplace_back([&shell, text = std::get<JsonBody>(req.body).text] { shell.emit("engine-event", text); });
      return req.responder.ok_json("null"), true;
    }
    // Leaves the command unanswered here, and the shell then tells the page that it was not found,
    // which is what the get_setting call checks.
    return false;
  });

  const ui::WindowConfig& main = *ctx.window("main");
  const WindowSpec desc = ui::shell_window(main, shell);

  std::string loaded_url;
  // Both results begin as errors, so a run that ends before the script or the picture is done
  // fails with a telling text instead of passing on an empty value.
  std::expected<std::string, ShellError> result = std::unexpected(ShellError{"not run"});
  std::expected<void, ShellError> shot = std::unexpected(ShellError{"not taken"});
  const auto png = std::filesystem::path(NOVRA_BINARY_DIR) / "artifacts" / "main-window.png";
  std::filesystem::create_directories(png.parent_path());
  // Removes the picture of an earlier run, so that finding the file afterwards proves this run
  // wrote it.
  std::filesystem::remove(png);

  // A guard so a broken web process ends the test instead of hanging it.
  const testing::Deadline deadline(shell, std::chrono::seconds(120));
  const int code = shell.run([&] {
    // A failed assertion returns from this lambda alone; the loop goes on until the deadline ends
    // it.
    ASSERT_TRUE(shell.create_window(desc).has_value());
    shell.on_load_finished("main", [&](const std::string& url) {
      loaded_url = url;
      shell.run_page_script("main", kPageScript, [&](std::expected<std::string, ShellError> r) {
        result = std::move(r);
        shell.snapshot_png("main", png, [&](std::expected<void, ShellError> s) {
          shot = std::move(s);
          // The last link of the chain: leaving any earlier would end the loop with the picture
          // still outstanding.
          shell.exit(0);
        });
      });
    });
  });
  for (auto& t : emitters) t.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(loaded_url, "novra://localhost/index.html");
  ASSERT_TRUE(result.has_value()) << result.error().text;
  auto out = nlohmann::json::parse(*result);
  EXPECT_EQ(out["title"], "Novra");
  // The theme is not set by this test, so either is accepted; what counts is that the page has
  // one.
  EXPECT_TRUE(out["splashTheme"] == "dark" || out["splashTheme"] == "light");
  EXPECT_EQ(out["echo"], (nlohmann::json{{"text", "héllo"}, {"n", {1, 2, 3}}}));
  EXPECT_EQ(out["raw"]["len"], 4);
  // Zero and 255 are in the list to show that raw bytes arrive whole, neither cut at a null nor
  // changed as text.
  EXPECT_EQ(out["raw"]["bytes"], (nlohmann::json{7, 0, 255, 9}));
  EXPECT_EQ(out["raw"]["header"], "chunk-9");
  EXPECT_EQ(out["over"]["message"], "over four") << out["over"];
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "raw_echo"), 1) << "the call past the limit never reaches the table";
  EXPECT_EQ(out["progressAnswer"], "done");
  EXPECT_EQ(out["progress"], nlohmann::json::parse(R"([{"fraction":0.5},{"fraction":1.0}])"));
  EXPECT_EQ(out["unknown"], "Command get_setting not found");
  EXPECT_EQ(out["failure"]["message"], "boom");
  EXPECT_EQ(out["caller"], (nlohmann::json{{"label", "main"}, {"origin", "novra://localhost"},
                                           {"kind", static_cast<int>(OriginKind::App)}}));
  // The frame's opaque origin makes it a remote page: refused before the
  // program's commands see the call.
  ASSERT_TRUE(out["framed"].is_string());
  // The refusal is itself a JSON string, so parsing strips its quotes. Parsing without exceptions
  // turns a plain "failed: ..." text into a discarded value, which fails the comparison and prints
  // the text.
  EXPECT_EQ(nlohmann::json::parse(out["framed"].get<std::string>(), nullptr, false), "Command who not allowed by ACL")
      << out["framed"];
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "who"), 1) << "only the main page's own call";
  EXPECT_EQ(out["event"], nlohmann::json::parse(R"({"type":"settingsChanged","settings":{}})"));
  // The page's own module asked for the cloud session; this test knows no such command.
  EXPECT_NE(std::find(commands.begin(), commands.end(), "cloud_session"), commands.end());
  for (const auto& c : callers) EXPECT_EQ(c.window_label, "main");
  ASSERT_TRUE(shot.has_value()) << shot.error().text;
  ASSERT_TRUE(std::filesystem::exists(png));
  std::ifstream in(png, std::ios::binary);
  // Zeroed, so a file shorter than eight bytes compares unequal rather than reading leftover
  // memory.
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
