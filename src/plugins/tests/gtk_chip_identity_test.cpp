// A chip page in a real WebKitGTK window under Xvfb tries to rewrite its
// address with history.pushState to name another chip: the page is
// sandboxed, so the address stays its own chip's, and a page the chip
// scheme serves reaches the command channel not at all (its content policy
// allows no connection there; chips call through the host's frame channel).
// A page of the program's own in a chip window does reach the program, and
// is decided as the chip the window was opened for.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "novra-caps/blob_pool.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "src/plugins/page_scheme.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::app::plugins::testing {
namespace {

// Runs in the chip's page: one call into its own back end, then the same
// after the address names chip "chipb".
constexpr const char* kScript = R"JS(
  const ask = async (id) => {
    try {
      const r = await fetch('ipc://localhost/plugin_call', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ pluginId: id, func: 'count', payload: 0 }) });
      return { status: r.status, body: await r.json() };
    } catch (e) {
      return { status: 0, refused: String(e) };
    }
  };
  const out = { before: await ask('chipa') };
  try {
    history.pushState(null, '', '/chipb/1.0.0/page.svg');
    out.renamed = true;
  } catch (e) {
    out.renamed = false;
  }
  out.address = location.href;
  out.asB = await ask('chipb');
  out.asA = await ask('chipa');
  return out;
)JS";

class GtkChipIdentity : public ChipsFixture {};

TEST_F(GtkChipIdentity, AChipPageThatRenamesItselfIsRefused) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  install_on_disk(installed_root(), "chipa", "1.0.0");
  install_on_disk(installed_root(), "chipb", "1.0.0");
  write_text(installed_root() / "chipa" / "1.0.0" / "page.svg",
             R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><text x="10" y="50">chipa</text></svg>)");
  reload();
  enable({"chipa", "chipb"});
  const std::string label = "pluginwin-chipa-chip";
  table_->chip_windows().bind(label, "chipa");

  auto made = shell::make_gtk_shell({"Novra", "", dir_.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  shell::GtkShell& shell = **made;
  register_plugin_protocol(shell, PageSchemeContext{runtime_.chips.get(), novra::caps::blob_pool_dir(),
                                                    shell::scheme_origin(shell::kAppScheme)});
  shell.set_ipc_handler(table_->handler());

  std::string loaded;
  std::expected<std::string, novra::shell::ShellError> result = std::unexpected(novra::shell::ShellError{"not run"});
  // A page that never answers still ends the run; the bound goes with the test.
  const shell::window_steps::Deadline deadline(shell, std::chrono::seconds(120));
  const int code = shell.run([&] {
    shell::WindowSpec desc;
    desc.label = label;
    desc.url = "novra-plugin://localhost/chipa/1.0.0/page.svg";
    desc.title = "chipa";
    ASSERT_TRUE(shell.create_window(desc).has_value());
    shell.on_load_finished(label, [&](const std::string& url) {
      loaded = url;
      shell.run_page_script(label, kScript, [&](std::expected<std::string, novra::shell::ShellError> r) {
        result = std::move(r);
        // Closed here: the shell's destructor is not safe with windows left open.
        for (const auto& l : shell.window_labels()) shell.close_window(l);
        shell.exit(0);
      });
    });
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(loaded, "novra-plugin://localhost/chipa/1.0.0/page.svg");
  ASSERT_TRUE(result.has_value()) << result.error().text;
  auto out = nlohmann::json::parse(*result);
  EXPECT_EQ(out["renamed"], false);
  EXPECT_EQ(out["address"], "novra-plugin://localhost/chipa/1.0.0/page.svg");
  for (const char* key : {"before", "asB", "asA"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(out[key]["status"], 0) << out[key];
  }
  EXPECT_FALSE(runtime_.chips->host->loaded("chipb"));
}

// A page of the program's own in a chip window asks as its window's chip,
// as another chip, and with a frame stamp naming another chip: the program
// decides by the chip the window was opened for, whatever the page says.
constexpr const char* kBoundWindowScript = R"JS(
  const ask = async (id, stamp) => {
    try {
      const options = stamp ? { headers: { 'x-novra-chip-frame': stamp } } : undefined;
      return { ok: await window.__NOVRA_IPC__.invoke('plugin_call', { pluginId: id, func: 'count', payload: 0 }, options) };
    } catch (e) {
      return { refused: e && typeof e === 'object' && 'message' in e ? e.message : String(e) };
    }
  };
  return {
    own: await ask('chipa'),
    asB: await ask('chipb'),
    stampedB: await ask('chipb', 'chipb'),
    stampedOwnAsB: await ask('chipb', 'chipa'),
    ownStamped: await ask('chipa', 'chipa'),
  };
)JS";

TEST_F(GtkChipIdentity, AChipWindowActsOnlyForTheChipItWasOpenedFor) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";

  install_on_disk(installed_root(), "chipa", "1.0.0");
  install_on_disk(installed_root(), "chipb", "1.0.0");
  reload();
  enable({"chipa", "chipb"});
  const std::string label = "pluginwin-chipa-chip";
  table_->chip_windows().bind(label, "chipa");

  auto made = shell::make_gtk_shell({"Novra", "", dir_.path() / "webview"});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  shell::GtkShell& shell = **made;
  // The program's own page, as the window's interface is served.
  shell.register_scheme(std::string(shell::kAppScheme), [](shell::SchemeRequest, shell::SchemeResponder r) {
    const std::string html = "<!doctype html><html><head><title>chip window</title></head><body>chipa</body></html>";
    r.respond({200, "text/html", {}, std::vector<std::uint8_t>(html.begin(), html.end())});
  });
  shell.set_ipc_handler(table_->handler());

  std::expected<std::string, novra::shell::ShellError> result = std::unexpected(novra::shell::ShellError{"not run"});
  // A page that never answers still ends the run; the bound goes with the test.
  const shell::window_steps::Deadline deadline(shell, std::chrono::seconds(120));
  const int code = shell.run([&] {
    shell::WindowSpec desc;
    desc.label = label;
    desc.url = shell::scheme_url(shell::kAppScheme, "index.html");
    desc.title = "chipa";
    ASSERT_TRUE(shell.create_window(desc).has_value());
    bool ran = false;
    shell.on_load_finished(label, [&, ran](const std::string&) mutable {
      if (std::exchange(ran, true)) return;
      shell.run_page_script(label, kBoundWindowScript, [&](std::expected<std::string, novra::shell::ShellError> r) {
        result = std::move(r);
        for (const auto& l : shell.window_labels()) shell.close_window(l);
        shell.exit(0);
      });
    });
  });
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  const auto out = nlohmann::json::parse(*result);
  EXPECT_EQ(out["own"], (nlohmann::json{{"ok", 1}})) << out;
  EXPECT_EQ(out["ownStamped"], (nlohmann::json{{"ok", 2}})) << out;
  EXPECT_EQ(out["asB"], (nlohmann::json{{"refused", "chip `chipa` may not act for chip `chipb`"}})) << out;
  // A stamp narrows only to the window's own chip.
  EXPECT_EQ(out["stampedB"],
            (nlohmann::json{{"refused", "command `plugin_call` refused: window `pluginwin-chipa-chip` may not call the program"}}))
      << out;
  EXPECT_EQ(out["stampedOwnAsB"], (nlohmann::json{{"refused", "chip `chipa` may not act for chip `chipb`"}})) << out;
  EXPECT_FALSE(runtime_.chips->host->loaded("chipb"));
}

}  // namespace
}  // namespace novra::app::plugins::testing
