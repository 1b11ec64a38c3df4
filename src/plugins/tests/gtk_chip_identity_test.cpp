// A chip page in a real WebKitGTK window under Xvfb tries to rewrite its
// address with history.pushState to name another chip: the page is
// sandboxed, so the address stays its own chip's, and a page the chip
// scheme serves reaches the command channel not at all (its content policy
// allows no connection there; chips call through the host's frame channel).
#include <glib.h>
#include <unistd.h>

#include "novra-caps/blob_pool.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "src/plugins/page_scheme.hpp"
#include "src/plugins/tests/chips_fixture.hpp"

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
    g_timeout_add_seconds(120, [](gpointer s) -> gboolean { static_cast<shell::GtkShell*>(s)->exit(9); return G_SOURCE_REMOVE; }, &shell);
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

}  // namespace
}  // namespace novra::app::plugins::testing
