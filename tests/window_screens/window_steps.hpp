#pragma once
// Drives the main page in a real WebKitGTK window through a list of steps,
// each an async script run in the page, optionally photographed as a PNG
// under the build folder's artifacts.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk_shell.hpp"
#include "shell/tests/run_deadline.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::shell::window_steps {

// Each step runs in the page as loaded, may take a picture, and either
// reloads the page for the next step (unless it asks to stay) or ends.
struct Step {
  std::string name;
  bool hold_module;    // serve the main module empty, so that only the inline splash shows
  std::string script;  // an async function body; its answer is kept
  std::string png;     // empty: no picture
  bool reload = true;  // false: the next step runs in the same page
  // Work of the test's own between this step and the next (main thread),
  // given the step's answer; it calls `done` when it has finished. A step
  // whose script failed skips it.
  std::function<void(const nlohmann::json& answer, std::function<void()> done)> then = {};
};

// The answers of the steps, each handed out as a copy: a member the page
// did not send then reads as null and fails the comparison it is in, where
// reading it through a const reference would be undefined.
class Answers {
 public:
  Answers() = default;
  explicit Answers(std::vector<nlohmann::json> all) : all_(std::move(all)) {}
  nlohmann::json operator[](std::size_t i) const { return i < all_.size() ? all_[i] : nlohmann::json(); }
  std::size_t size() const { return all_.size(); }
  friend std::ostream& operator<<(std::ostream& out, const Answers& a) {
    for (const auto& one : a.all_) out << one.dump() << "\n";
    return out;
  }

 private:
  std::vector<nlohmann::json> all_;
};

struct Options {
  // Runs before the window is made, with the interface the page is served
  // from (to grant the shell's access, say).
  std::function<void(const ui::AppContext&)> setup = {};
  // The window's size; zero: the main window's own. A size below the main
  // window's minimum lowers the minimum to it.
  int width = 0, height = 0;
  // The whole run ends after this; zero: 60 s and 30 s more per step, for a
  // loaded machine. A page that never answers still ends the run.
  std::chrono::seconds timeout{0};
};

// The build folder's artifacts, where the pictures go; made when missing.
std::filesystem::path artifacts();

// `waitFor(test, ms = limit)`, rejecting once `test()` has not held for
// `ms`, and `sleep(ms)`, for step scripts.
std::string page_helpers(std::chrono::milliseconds limit = std::chrono::seconds(20));

// Serves the embedded interface on the app scheme; the main module is served
// empty while `hold_main_module` says so.
void serve_app(GtkShell& shell, const ui::AppContext& ctx, std::function<bool()> hold_main_module = {});

// Answers `req` with the file under `folder` that its URL names after
// `prefix`, readable by the app's pages, and adds the name to `served`; 404
// for a URL without the prefix, a name with "..", or a missing file.
void serve_folder(const std::filesystem::path& folder, std::string_view prefix, const SchemeRequest& req, SchemeResponder& r,
                  std::vector<std::string>& served);

// Photographs window `label` into `png` under the artifacts; a failure is
// recorded under `what`. Then `done`.
void take_picture(GtkShell& shell, const std::string& label, const std::string& png, const std::string& what,
                  std::vector<std::string>& failures, std::function<void()> done);

// Runs one step's script in window `label` and takes its picture; `done`
// gets the answer and whether the script answered (a failure is recorded,
// and the answer is then null).
void run_step(GtkShell& shell, const std::string& label, const Step& step, std::vector<std::string>& failures,
              std::function<void(nlohmann::json answer, bool answered)> done);

using novra::shell::testing::Deadline;

// Loads the main page in a window of `shell` and runs the steps in turn,
// answering commands with `ipc`; the answers of the steps, in order.
Answers run_steps(GtkShell& shell, const std::vector<Step>& steps, std::function<bool(IpcRequest&)> ipc,
                  std::vector<std::string>& failures, const Options& options = {});

bool is_png(const std::filesystem::path& file);

}  // namespace novra::shell::window_steps
