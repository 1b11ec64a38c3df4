#include "src/startup/app_run.hpp"

#include <cstdio>

#include "novra-updates/install_swap.hpp"
#include "novra-updates/restart.hpp"
#include "novra-log/logging.hpp"
#include "novra-stores/paths.hpp"
#include "src/startup/app_context_thread.hpp"
#include "src/startup/command_registry.hpp"
#include "src/startup/load_state.hpp"
#include "src/startup/process_guards.hpp"
#include "src/startup/subsystem_list.hpp"
#include "src/startup/wipe_mode.hpp"
#include "src/updates/app_control.hpp"

namespace novra::app::startup {
namespace {

// Shuts the runtime down when dropped: declared after the state its tasks
// use, so that on every way out they are stopped and joined first.
struct RuntimeStop {
  explicit RuntimeStop(platform::Runtime& r) : runtime(r) {}
  platform::Runtime& runtime;
  RuntimeStop(const RuntimeStop&) = delete;
  RuntimeStop& operator=(const RuntimeStop&) = delete;
  ~RuntimeStop() { runtime.shutdown(); }
};

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// The shell ends its loop with kRestartCode for a page's restart; the
// program's own restarts set the control's flag.
int restart_or_end(int code, const ProgramParts& parts) {
  auto control = parts.state->get<updates::AppControl>();
  if (code != shell::kRestartCode && !(control && control->restart_requested)) return code;
  if (parts.program.empty()) {
    std::fprintf(stderr, "novra: cannot restart: the running program's path is unknown\n");
    return 1;
  }
  log::log_event(log::LogLevel::info, "app_lib", "restarting " + parts.program.string());
  std::fflush(nullptr);
  auto failed = novra::updates::exec_program(parts.program, parts.args);
  std::fprintf(stderr, "novra: %s\n", failed.message.c_str());
  return 1;
}

}  // namespace

int app_run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // The command table for the web interface's generated types; nothing starts.
  if (args.size() == 2 && args[1] == "--command-types") {
    const std::string text = program_command_types();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::optional<ui::AppContext> built = build_app_context_on_large_stack();
  if (!built) return kContextFailedCode;
  const ui::AppContext& context = *built;

  // The program's log, before anything logs and after everything has.
  log::Log log;
  log::LogInstall log_installed(log);
  if (wipe_mode_selected(args)) {
    const WipeArgs wipe = parse_wipe_args(args);
    const std::string identifier = context.config.identifier;
    return wipe_after_exit(wipe, {[identifier] { return wipe_pass(identifier); }}) ? 1 : 0;
  }

  // Before anything is read or written under it. Other failures show later,
  // store by store; another user's folder is refused here.
  if (auto root = stores::ensure_data_root(); !root && std::holds_alternative<stores::StoreRefusal>(root.error())) {
    const std::string why = stores::store_error_display(root.error());
    log::log_event(log::LogLevel::error, "app_lib", why);
    std::fprintf(stderr, "novra: %s\n", why.c_str());
    return 1;
  }

  ProcessGuards guards;
  platform::Runtime runtime(app_runtime_options());
  std::unique_ptr<TaskRuntime> tasks = task_runtime_on(runtime);
  if (!guards.hold_single_instance(context.config.identifier, args)) return 0;
  ProgramParts parts{.args = args,
                     .context = context,
                     .log = log,
                     .runtime = runtime,
                     .tasks = *tasks,
                     // Read before anything can be swapped in under it: an update
                     // installs over this path, and a restart runs what is there then.
                     .program = novra::updates::running_program_path().value_or(std::filesystem::path()),
                     .headless = has_arg(args, "--headless"),
                     .shared = load_app_shared()};
  // This build has started: the one an update replaced is no longer needed.
  if (!parts.program.empty()) novra::updates::remove_previous_install(parts.program.parent_path());
  parts.app_state->shared = parts.shared;
  parts.state->manage(parts.app_state);

  SubsystemList subsystems;
  RuntimeStop stop_runtime(runtime);
  if (auto made = subsystems.build(parts); !made) {
    std::fprintf(stderr, "novra: cannot build the application: %s\n", made.error().text.c_str());
    return 1;
  }
  subsystems.register_commands();
  guards.attach(*parts.shell);
  const int code = parts.shell->run([&] { subsystems.start(*parts.shell); });

  // Shutdown, in order: no more signals or commands, every subsystem stopped
  // and every task joined, then the subsystems and the state destroyed.
  guards.release();
  subsystems.stop();
  runtime.shutdown();
  subsystems.destroy();
  std::fflush(nullptr);
  return restart_or_end(code, parts);
}

}  // namespace novra::app::startup
