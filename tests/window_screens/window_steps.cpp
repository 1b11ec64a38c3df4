#include "tests/window_screens/window_steps.hpp"

#include <glib.h>

#include <fstream>

#include "shell/scheme_url.hpp"
#include "ui/app_context.hpp"
#include "ui/asset_serve.hpp"
#include "ui/shell_window.hpp"

namespace novra::shell::window_steps {

namespace fs = std::filesystem;

const char* const kWaitFor = R"JS(
  const waitFor = (test) => new Promise((resolve, reject) => {
    const started = Date.now();
    const t = setInterval(() => {
      if (test()) { clearInterval(t); resolve(); }
      else if (Date.now() - started > 20000) { clearInterval(t); reject(new Error('timed out')); }
    }, 50);
  });
)JS";

std::vector<nlohmann::json> run_steps(GtkShell& shell, const std::vector<Step>& steps,
                                      std::function<bool(IpcRequest&)> ipc, std::vector<std::string>& failures) {
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  std::size_t at = 0;
  std::vector<nlohmann::json> answers;

  const ui::AppContext ctx = ui::build_app_context();
  shell.register_scheme(std::string(kAppScheme), [&](SchemeRequest req, SchemeResponder r) {
    ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, scheme_origin(kAppScheme));
    const bool main_module = req.url.find("/assets/main-") != std::string::npos && req.url.ends_with(".js");
    if (main_module && at < steps.size() && steps[at].hold_module) a.body.clear();
    r.respond({a.status, a.content_type, {}, std::move(a.body)});
  });
  shell.set_ipc_handler(std::move(ipc));

  const ui::WindowConfig& main = *ctx.window("main");
  const WindowSpec desc = ui::shell_window(main, shell);

  std::function<void()> run_step;
  run_step = [&] {
    if (at >= steps.size()) return;
    const Step& step = steps[at];
    shell.run_page_script("main", step.script, [&](std::expected<std::string, std::string> r) {
      if (!r) failures.push_back(step.name + ": " + r.error());
      answers.push_back(r ? nlohmann::json::parse(*r, nullptr, false) : nlohmann::json());
      auto next = [&] {
        const bool reload = steps[at].reload;
        ++at;
        if (at >= steps.size()) return shell.exit(0);
        if (!reload) return run_step();
        // A load callback serves one load.
        shell.on_load_finished("main", [&](const std::string&) { run_step(); });
        shell.run_page_script("main", "setTimeout(() => location.reload(), 0); return null;", [](auto) {});
      };
      if (step.png.empty()) return next();
      shell.snapshot_png("main", shots / step.png, [&, next](std::expected<void, std::string> s) {
        if (!s) failures.push_back(step.name + " picture: " + s.error());
        next();
      });
    });
  };
  const int code = shell.run([&] {
    if (auto made = shell.create_window(desc); !made) {
      failures.push_back("window: " + made.error());
      return;
    }
    shell.on_load_finished("main", [&](const std::string&) { run_step(); });
    // A loaded machine may be slow; a page that never answers still ends the run.
    g_timeout_add_seconds(static_cast<guint>(60 + 30 * steps.size()),
                          [](gpointer s) -> gboolean { static_cast<GtkShell*>(s)->exit(9); return G_SOURCE_REMOVE; }, &shell);
  });
  if (code != 0) failures.push_back("the shell ended with " + std::to_string(code));
  return answers;
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  return std::string(sig, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
}

}  // namespace novra::shell::window_steps
