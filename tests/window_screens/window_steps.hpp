#pragma once
// Drives the main page in a real WebKitGTK window through a list of steps,
// each an async script run in the page, optionally photographed as a PNG
// under the build folder's artifacts.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk_shell.hpp"

namespace novra::shell::window_steps {

// Each step runs in the page as loaded, may take a picture, and either
// reloads the page for the next step (unless it asks to stay) or ends.
struct Step {
  std::string name;
  bool hold_module;    // serve the main module empty, so that only the inline splash shows
  std::string script;  // an async function body; its answer is kept
  std::string png;     // empty: no picture
  bool reload = true;  // false: the next step runs in the same page
};

// A `waitFor(test)` for step scripts that gives up after 20 s.
extern const char* const kWaitFor;

// Loads the main page in a window of `shell` and runs the steps in turn,
// answering commands with `ipc`; the answers of the steps, in order.
std::vector<nlohmann::json> run_steps(GtkShell& shell, const std::vector<Step>& steps,
                                      std::function<bool(IpcRequest&)> ipc, std::vector<std::string>& failures);

bool is_png(const std::filesystem::path& file);

}  // namespace novra::shell::window_steps
