/*
 * Runs page scripts one after another in a window and collects their answers. In run_steps a
 * finished load starts a step, run_step runs its script and takes its picture, and the
 * continuation then stays in the page or reloads it, until the steps run out and the shell exits.
 * Everything is driven by callbacks inside shell.run, sharing the step index, the answers and the
 * failures by reference. Scripts and pictures that fail are recorded in the failures and the run
 * goes on.
 */
#include "tests/window_screens/window_steps.hpp"


#include <algorithm>
#include <fstream>
#include <iterator>

#include "shell/scheme_url.hpp"
#include "novra-ui/asset_serve.hpp"
#include "novra-ui/shell_window.hpp"

namespace novra::shell::window_steps {

namespace fs = std::filesystem;

fs::path artifacts() {
  const fs::path shots = fs::path(NOVRA_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  return shots;
}

// The limit becomes the default of `ms`, so 20 s is written as 20000. The condition is polled
// every 50 ms and tested before the clock, so one that holds at the last poll still resolves.
std::string page_helpers(std::chrono::milliseconds limit) {
  return "\n  const waitFor = (test, ms = " + std::to_string(limit.count()) + R"JS() => new Promise((resolve, reject) => {
    const started = Date.now();
    const t = setInterval(() => {
      if (test()) { clearInterval(t); resolve(); }
      else if (Date.now() - started > ms) { clearInterval(t); reject(new Error('timed out')); }
    }, 50);
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
)JS";
}

// Keeps a reference to `ctx`, which must live as long as requests can arrive. `hold_main_module`
// is asked afresh at each request for the main module, and may be empty.
void serve_app(GtkShell& shell, const ui::AppContext& ctx, std::function<bool()> hold_main_module) {
  shell.register_scheme(std::string(kAppScheme), [&ctx, hold = std::move(hold_main_module)](SchemeRequest req, SchemeResponder r) {
    ui::AppResponse a = ui::serve_app_request(*ctx.assets, req.url, scheme_origin(kAppScheme));
    const bool main_module = req.url.find("/assets/main-") != std::string::npos && req.url.ends_with(".js");
    // Only the body is dropped; the status and type stay, so the page loads a valid module that
    // does nothing.
    if (main_module && hold && hold()) a.body.clear();
    r.respond({a.status, a.content_type, {}, std::move(a.body)});
  });
}

void serve_folder(const fs::path& folder, std::string_view prefix, const SchemeRequest& req, SchemeResponder& r,
                  std::vector<std::string>& served) {
  const std::string name = req.url.starts_with(prefix) ? req.url.substr(prefix.size()) : "";
  std::ifstream in(folder / name, std::ios::binary);
  // The app's pages have another origin than this scheme. The 404 carries the header too, so that
  // a page can read the status.
  const std::vector<Header> cors = {{"Access-Control-Allow-Origin", scheme_origin(kAppScheme)}};
  // An empty name would mean the folder itself, so it is refused without relying on the open to
  // fail.
  if (name.empty() || name.find("..") != std::string::npos || !in) {
    r.respond({404, "text/plain", cors, {}});
    return;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The type matters for scripts: a browser refuses a module that is not served as JavaScript.
  const std::string type = name.ends_with(".png")                              ? "image/png"
                         : name.ends_with(".jpg")                              ? "image/jpeg"
                         : name.ends_with(".json") || name.ends_with(".gltf") ? "application/json"
                         : name.ends_with(".js")                               ? "text/javascript"
                         : name.ends_with(".webm")                             ? "video/webm"
                         : name.ends_with(".ogg")                              ? "audio/ogg"
                         : name.ends_with(".pdf")                              ? "application/pdf"
                         : name.ends_with(".js")                               ? "text/javascript"
                                                                               : "application/octet-stream";
  // Only files that were found are listed, once per request, so a repeated fetch appears again.
  served.push_back(name);
  r.respond({200, type, cors, std::move(bytes)});
}

// Returns before the picture exists. `done` is called after a failure too, otherwise the run would
// stall; `failures` must live until then.
void take_picture(GtkShell& shell, const std::string& label, const std::string& png, const std::string& what,
                  std::vector<std::string>& failures, std::function<void()> done) {
  shell.snapshot_png(label, artifacts() / png, [&failures, what, done = std::move(done)](std::expected<void, novra::shell::ShellError> s) {
    if (!s) failures.push_back(what + " picture: " + s.error().text);
    done();
  });
}

// Returns at once; `step` and `failures` are held by reference until `done` is called.
void run_step(GtkShell& shell, const std::string& label, const Step& step, std::vector<std::string>& failures,
              std::function<void(nlohmann::json, bool)> done) {
  auto answered_by_page = [&shell, label, &step, &failures, done = std::move(done)](std::expected<std::string, novra::shell::ShellError> r) {
    if (!r) failures.push_back(step.name + ": " + r.error().text);
    // Parsing without exceptions turns bad text into a discarded value, which still counts as
    // answered.
    nlohmann::json answer = r ? nlohmann::json::parse(*r, nullptr, false) : nlohmann::json();
    const bool answered = r.has_value();
    if (step.png.empty()) return done(std::move(answer), answered);
    // `done` waits for the picture, so the page cannot be reloaded or the shell ended before it is
    // taken.
    take_picture(shell, label, step.png, step.name, failures, [done, answer, answered] { done(answer, answered); });
  };
  shell.run_page_script(label, step.script, std::move(answered_by_page));
}

Answers run_steps(GtkShell& shell, const std::vector<Step>& steps, std::function<bool(IpcRequest&)> ipc,
                  std::vector<std::string>& failures, const Options& options) {
  std::size_t at = 0;
  std::vector<nlohmann::json> answers;

  const ui::AppContext ctx = ui::build_app_context();
  serve_app(shell, ctx, [&] { return at < steps.size() && steps[at].hold_module; });
  shell.set_ipc_handler(std::move(ipc));

  WindowSpec desc = ui::shell_window(*ctx.window("main"), shell);
  if (options.width > 0) desc.width = options.width;
  if (options.height > 0) desc.height = options.height;
  // A test may ask for a window smaller than the main window's own minimum.
  if (desc.min_width && options.width > 0) desc.min_width = std::min(*desc.min_width, options.width);
  // With a minimum of 600, asking for 400 lowers it to 400, while asking for 720 leaves it at 600.
  if (desc.min_height && options.height > 0) desc.min_height = std::min(*desc.min_height, options.height);

  // Declared before it is assigned because the lambda calls itself through this variable.
  std::function<void()> run_next;
  run_next = [&] {
    if (at >= steps.size()) return shell.exit(0);
    const Step& step = steps[at];
    run_step(shell, desc.label, step, failures, [&, &step = step](nlohmann::json answer, bool answered) {
      answers.push_back(std::move(answer));
      // May be kept and called later, since it refers to locals that last through shell.run, but
      // only once per step: each call advances the index.
      std::function<void()> next = [&] {
        // Read before the index moves, as it belongs to the step just finished. The index must
        // move before the reload, because the module hold looks at the coming step.
        const bool reload = steps[at].reload;
        ++at;
        if (at >= steps.size()) return shell.exit(0);
        if (!reload) return run_next();
        // A load callback serves one load.
        shell.on_load_finished(desc.label, [&](const std::string&) { run_next(); });
        // The timeout lets this script return before its page goes away.
        shell.run_page_script(desc.label, "setTimeout(() => location.reload(), 0); return null;", [](auto) {});
      };
      if (step.then && answered) return step.then(answers.back(), next);
      next();
    });
  };
  // Five steps, for example, get 60 + 150 = 210 s.
  const auto per_steps = std::chrono::seconds(60 + 30 * static_cast<long long>(steps.size()));
  // Removed when the run ends, so that it cannot end a later test's run.
  Deadline deadline(shell, options.timeout.count() > 0 ? options.timeout : per_steps);
  const int code = shell.run([&] {
    if (options.setup) options.setup(ctx);
    if (auto made = shell.create_window(desc); !made) {
      failures.push_back("window: " + made.error().text);
      return shell.exit(1);
    }
    shell.on_load_finished(desc.label, [&](const std::string&) { run_next(); });
  });
  if (code != 0) failures.push_back("the shell ended with " + std::to_string(code));
  // Holds fewer answers than steps when the run was cut short, so callers should compare the
  // sizes.
  return Answers(std::move(answers));
}

// Checks the eight signature bytes only, not the image. The buffer starts as zeros, so a missing
// or short file does not match.
bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  return std::string(sig, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
}

}  // namespace novra::shell::window_steps
