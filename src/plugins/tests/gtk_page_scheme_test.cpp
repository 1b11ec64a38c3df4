// The chip scheme in a real WebKitGTK window under Xvfb: the app's page
// fetches chip files, blobs and bound-root files across origins, a chip
// window's page reads its own chip's bound files, a sandboxed frame in
// either page reads them with its chip's key only, and both pages are saved
// as PNG artefacts.
#include <glib.h>
#include <unistd.h>

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/file_roots.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "src/plugins/page_scheme.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::app::plugins::testing {
namespace {

// Both windows show this page. fetch_script depends on its two ids: it loads the chip's image into
// `logo` and adds table rows to `out`, so renaming either breaks the script.
constexpr const char* kPage = R"HTML(<!doctype html><html><head><title>chip scheme</title>
<style>body{font:14px sans-serif;background:#fff;color:#111} td{padding:2px 8px;border-bottom:1px solid #ccc}</style>
</head><body><h1>novra-plugin</h1><img id="logo"><table id="out"></table></body></html>)HTML";

// What a chip frame does: fetch the chip's bound file with the frame's key,
// with another chip's key and with none, then draw it, and tell its page.
std::string frame_code(const std::string& key, const std::string& other_key) {
  // The keys are written as a JSON object, so their text needs no escaping by hand. An empty
  // string is false in JavaScript, so the "none" entry fetches the plain address with no query.
  // Each fetch has its own try, so a blocked request is kept as an error entry and the next key
  // still gets its turn.
  return "const keys = " + nlohmann::json{{"own", key}, {"other", other_key}, {"none", ""}}.dump() + R"JS(;
  (async () => {
    const file = 'novra-plugin://localhost/__fs__/gallery/lib/notes%201.txt';
    const out = { origin: String(window.origin) };
    for (const [name, key] of Object.entries(keys)) {
      try {
        const r = await fetch(key ? file + '?frame=' + key : file);
        out[name] = { status: r.status, body: await r.text() };
      } catch (e) { out[name] = { error: String(e) }; }
    }
    parent.postMessage(out, '*');
  })();)JS";
}

// Fetches each path and reports status, headers and body; draws a table;
// then runs `frame` in a sandboxed frame of the page and adds its report.
std::string fetch_script(const std::vector<std::string>& paths, const std::string& frame) {
  // The text uses await and return at its top level, so it works only as the body of an async
  // function. Image success and failure both resolve, or the script would wait for ever on a bad
  // logo. The message listener is added before srcdoc is set, so the frame's report cannot be
  // missed, and the source check ignores other senders. The frame code lands inside a script
  // element, so it must not contain a closing script tag.
  return "const frameCode = " + nlohmann::json(frame).dump() + ";\nconst paths = " + nlohmann::json(paths).dump() + R"JS(;
  const out = {};
  for (const p of paths) {
    try {
      const r = await fetch('novra-plugin://localhost' + p);
      out[p] = { status: r.status, type: r.headers.get('content-type'), body: await r.text() };
    } catch (e) { out[p] = { error: String(e) }; }
    const row = document.createElement('tr');
    row.innerHTML = '<td>' + p + '</td><td>' + (out[p].status || out[p].error) + '</td><td>' + (out[p].type || '') + '</td>';
    document.getElementById('out').appendChild(row);
  }
  await new Promise((resolve) => {
    const img = document.getElementById('logo');
    img.onload = () => { out.img = img.naturalWidth; resolve(); };
    img.onerror = () => { out.img = 'error'; resolve(); };
    img.src = 'novra-plugin://localhost/gallery/1.2.0/logo.png';
  });
  out.frame = await new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    window.addEventListener('message', (e) => { if (e.source === frame.contentWindow) resolve(e.data); });
    frame.srcdoc = '<script>' + frameCode + '</' + 'script>';
    document.body.appendChild(frame);
  });
  return out;
)JS";
}

class GtkPageScheme : public ChipsFixture {};

TEST_F(GtkPageScheme, PagesReadChipFilesBlobsAndTheirOwnBoundFiles) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  // The chip asks for the alias `lib` and the right to read it, but this alone names no real
  // folder; plugin_roots_store binds one further down.
  install_on_disk(installed_root(), "gallery", "1.2.0", {"fs:read:lib"}, {{"fsRoots", {{{"alias", "lib"}}}}});
  const fs::path g = installed_root() / "gallery" / "1.2.0";
  write_text(g / "ui.js", "export const answer = 42;");
  // The width matters: the page reports the image's natural width, which is compared with 24 at
  // the end. A missing `convert` fails the test, while a missing Xvfb skips it.
  const auto logo = novra::testing::run_program({"convert", "-size", "24x16", "xc:#3366cc", (g / "logo.png").string()});
  ASSERT_TRUE(logo.succeeded()) << logo.out << logo.err;
  // The space in the name is deliberate input: the pages ask for notes%201.txt, so the file is
  // found only if the path is decoded.
  write_text(dir_.path() / "lib" / "notes 1.txt", "bound notes");
  ASSERT_TRUE(novra::caps::plugin_roots_store("gallery", {{"lib", std::nullopt}}, "lib", (dir_.path() / "lib").string()));
  const std::string blob_text = "{\"blob\":true}";
  auto blob = novra::caps::blob_pool_put(novra::caps::blob_pool_dir(), {reinterpret_cast<const std::uint8_t*>(blob_text.data()), blob_text.size()}, "json");
  ASSERT_TRUE(blob.has_value());
  reload();
  // Both keys are really minted, so the refusal of the second one shows that a key is tied to its
  // chip, not merely that an unknown string is turned away.
  const std::string frame_key = runtime_.chips->frame_keys.mint("gallery");
  const std::string other_key = runtime_.chips->frame_keys.mint("other");
  {
    // The window is made directly with create_window below, so its label is tied to the chip by
    // hand here. This entry is what sets the two windows apart, as they load the same page and run
    // the same script.
    std::lock_guard lock(runtime_.chips->windows_of_chips.mutex);
    runtime_.chips->windows_of_chips.value["pluginwin-gallery-chip"] = "gallery";
  }

  auto made = shell::make_gtk_shell({"Novra", "", dir_.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  shell::GtkShell& shell = **made;
  shell.register_scheme(std::string(shell::kAppScheme), [](shell::SchemeRequest, shell::SchemeResponder r) {
    std::string html = kPage;
    r.respond({200, "text/html", {}, std::vector<std::uint8_t>(html.begin(), html.end())});
  });
  register_plugin_protocol(shell, PageSchemeContext{runtime_.chips.get(), novra::caps::blob_pool_dir(),
                                                    shell::scheme_origin(shell::kAppScheme)});
  shell.set_ipc_handler([](shell::IpcRequest&) { return false; });

  // Besides the plain reads, the list covers a query after the file name, a parent folder written
  // as %2e%2e, a file that does not exist and a chip that is not installed. The `ok` checks and
  // the 404 loop look results up by these exact strings, so a path changed here must be changed
  // there too.
  const std::vector<std::string> paths = {
      "/gallery/1.2.0/ui.js",        "/gallery/1.2.0/ui.js?cache=1", "/gallery/1.2.0/index.html",
      "/blob/" + *blob,              "/__fs__/gallery/lib/notes%201.txt", "/gallery/1.2.0/missing.js",
      "/gallery/1.2.0/%2e%2e/x",     "/nobody/1.0.0/ui.js"};
  const fs::path artifacts = fs::path(NOVRA_CHIPS_ARTIFACTS);
  fs::create_directories(artifacts);
  std::map<std::string, std::expected<std::string, novra::shell::ShellError>> results;
  std::map<std::string, std::expected<void, novra::shell::ShellError>> shots;
  // One for each window in the loop below. A label added there without raising this number would
  // end the run before the last window had reported.
  int pending = 2;

  // A page that never answers still ends the run; the bound goes with the test.
  const shell::window_steps::Deadline deadline(shell, std::chrono::seconds(120));
  // The callbacks hold references to locals of this test, which stay alive because run returns
  // only after the loop ends. The maps and the counter have no lock, so the callbacks must come
  // one at a time.
  const int code = shell.run([&] {
    for (std::string label : {"main", "pluginwin-gallery-chip"}) {
      shell::WindowSpec desc;
      desc.label = label;
      desc.url = shell::scheme_url(shell::kAppScheme, "test.html");
      desc.title = label;
      desc.width = 900;
      desc.height = 500;
      ASSERT_TRUE(shell.create_window(desc).has_value());
      // The label is captured by value because the loop variable is gone by the time the page has
      // loaded.
      shell.on_load_finished(label, [&, label](const std::string&) {
        shell.run_page_script(label, fetch_script(paths, frame_code(frame_key, other_key)), [&, label](std::expected<std::string, novra::shell::ShellError> r) {
          // The result is stored even when the script failed, and the snapshot is taken either
          // way, so the counter still goes down and the error is reported after the run. Taking
          // the picture only now means the table is already filled in.
          results[label] = std::move(r);
          shell.snapshot_png(label, artifacts / (label + ".png"), [&, label](std::expected<void, novra::shell::ShellError> s) {
            shots[label] = std::move(s);
            if (--pending == 0) {
              // Closed here: the shell's destructor is not safe with windows left open.
              for (const auto& l : shell.window_labels()) shell.close_window(l);
              shell.exit(0);
            }
          });
        });
      });
    }
  });
  ASSERT_EQ(code, 0);

  for (const std::string label : {"main", "pluginwin-gallery-chip"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(results[label].has_value()) << results[label].error().text;
    auto out = nlohmann::json::parse(*results[label]);
    auto ok = [&](const std::string& p, std::string_view type, std::string_view body) {
      SCOPED_TRACE(p);
      EXPECT_EQ(out[p]["status"], 200) << out[p];
      EXPECT_EQ(out[p]["type"], type);
      // Readable across origins: the answer named this page's origin.
      EXPECT_EQ(out[p]["body"], body);
    };
    ok("/gallery/1.2.0/ui.js", "text/javascript", "export const answer = 42;");
    ok("/gallery/1.2.0/ui.js?cache=1", "text/javascript", "export const answer = 42;");
    // The chip's HTML is expected as plain bytes, not as text/html.
    ok("/gallery/1.2.0/index.html", "application/octet-stream", "<!doctype html><title>gallery</title>");
    ok("/blob/" + *blob, "application/json", blob_text);
    // On a failed load the script stores the text 'error' here, so the comparison covers both
    // loading and decoding of the 24x16 image.
    EXPECT_EQ(out["img"], 24);
    // A missing file, a climb out of the folder and an unknown chip must look the same to the
    // page. The status is readable here too; a fetch blocked by the browser would have left an
    // error entry without one.
    for (const std::string p : {"/gallery/1.2.0/missing.js", "/gallery/1.2.0/%2e%2e/x", "/nobody/1.0.0/ui.js"}) {
      EXPECT_EQ(out[p]["status"], 404) << p << out[p];
      EXPECT_EQ(out[p]["body"], "") << p;
    }
    // A chip frame in either window: only its own chip's key opens the file.
    const auto& frame = out["frame"];
    // The sandbox allows scripts but not the same origin, so the browser gives the frame an opaque
    // origin, which reads as "null".
    EXPECT_EQ(frame["origin"], "null") << frame;
    EXPECT_EQ(frame["own"]["status"], 200) << frame;
    EXPECT_EQ(frame["own"]["body"], "bound notes") << frame;
    for (const char* refused : {"other", "none"}) {
      SCOPED_TRACE(refused);
      // A refusal may show as a status or as a failed fetch, which has neither status nor body.
      // The defaults 0 and "" let both forms pass.
      EXPECT_NE(frame[refused].value("status", 0), 200) << frame;
      EXPECT_NE(frame[refused].value("body", ""), "bound notes") << frame;
    }
    ASSERT_TRUE(shots[label].has_value()) << shots[label].error().text;
    EXPECT_TRUE(fs::file_size(artifacts / (label + ".png")) > 0);
  }
  auto main = nlohmann::json::parse(*results["main"]);
  auto chip = nlohmann::json::parse(*results["pluginwin-gallery-chip"]);
  // The same address without a key gives 404 in the main window and the file in the chip's window,
  // so the answer depends on which window asks.
  EXPECT_EQ(main["/__fs__/gallery/lib/notes%201.txt"]["status"], 404);
  EXPECT_EQ(chip["/__fs__/gallery/lib/notes%201.txt"]["status"], 200);
  EXPECT_EQ(chip["/__fs__/gallery/lib/notes%201.txt"]["body"], "bound notes");
}

}  // namespace
}  // namespace novra::app::plugins::testing
