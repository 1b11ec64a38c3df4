// Time from opening the main window to the first frame the main page paints,
// in the real WebKitGTK window under a private Xvfb. The page is the embedded
// interface as the program serves it, with one bench-only script that reports
// after the first frame (two animation frames after the document starts).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

#include "platform/private_files.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "novra-ui/app_context.hpp"
#include "novra-ui/asset_serve.hpp"

namespace {

using namespace novra;

constexpr std::string_view kPaintProbe =
    "<script>requestAnimationFrame(()=>requestAnimationFrame(()=>fetch('ipc://localhost/__painted',"
    "{method:'POST',body:'{}',headers:{'Content-Type':'application/json'}})));</script>";

struct Fixture {
  shell::testing::XvfbDisplay x;
  std::unique_ptr<shell::GtkShell> shell;
  ui::AppContext ctx = ui::build_app_context();
  bool painted = false;

  bool start() {
    if (!x.ok()) return false;
    auto data = platform::make_private_temp_dir("first-paint-");
    if (!data) return false;
    auto made = shell::make_gtk_shell({"Novra", "", *data});
    if (!made) return false;
    shell = std::move(*made);
    shell->register_scheme(std::string(shell::kAppScheme), [this](shell::SchemeRequest req, shell::SchemeResponder r) {
      ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, shell::scheme_origin(shell::kAppScheme));
      if (a.content_type == "text/html") {
        std::string html(a.body.begin(), a.body.end());
        auto head = html.find("<head>");
        if (head != std::string::npos) html.insert(head + 6, kPaintProbe);
        a.body.assign(html.begin(), html.end());
      }
      r.respond({a.status, a.content_type, {}, std::move(a.body)});
    });
    shell->set_ipc_handler([this](shell::IpcRequest& req) {
      if (req.command == "__painted") painted = true;
      req.responder.ok_json("null");
      return true;
    });
    return true;
  }
};

void BM_FirstPaint(benchmark::State& state) {
  static Fixture f;
  static const bool ok = f.start();
  if (!ok) {
    state.SkipWithError("no Xvfb or no window shell");
    return;
  }
  int n = 0;
  // A window kept open so closing the measured one never ends the shell.
  static const bool keeper = f.shell->create_window({.label = "keeper", .url = "about:blank", .visible = false}).has_value();
  (void)keeper;
  for (auto _ : state) {
    f.painted = false;
    const std::string label = "main-" + std::to_string(n++);
    shell::WindowSpec desc;
    desc.label = label;
    desc.url = shell::scheme_url(shell::kAppScheme, "index.html");
    desc.width = 1280;
    desc.height = 820;
    const auto start = std::chrono::steady_clock::now();
    if (!f.shell->create_window(desc)) {
      state.SkipWithError("window not created");
      return;
    }
    while (!f.painted) g_main_context_iteration(nullptr, TRUE);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    f.shell->close_window(label);
    for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  }
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
