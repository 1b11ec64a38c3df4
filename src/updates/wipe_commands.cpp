/*
 * Runs the wipe and restart commands against the AppControl held in the application state. Both
 * wipe commands go through run_wipe and answer its report: sign-out asks for the narrower scope,
 * device removal for the full one, with steps of its own before and after the pass. Trouble inside
 * the pass is listed in the report, whereas a missing AppControl or credential store fails the
 * command before anything is touched.
 */
#include "src/updates/wipe_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "src/app/app_state.hpp"
#include "src/app/launch_at_login.hpp"
#include "novra-log/logging.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/updates/app_control.hpp"
#include "src/updates/wipe_pass.hpp"

extern char** environ;

namespace novra::app::updates {
namespace {

std::shared_ptr<AppControl> control_of(const CommandCall& c) {
  return c.app().state ? c.app().state->get<AppControl>() : nullptr;
}

CommandResult wipe_unavailable() {
  return std::unexpected(Failure(core::api_error_internal("wipe task: AppControl is not managed", false)));
}

// Gives the callbacks only when both are set, since clearing needs the labels as well as the clear
// call. Null makes run_wipe skip the web views. The pointer leads into `control`, so the caller
// must keep that alive for as long as it is used.
const WipeWebViews* web_views_of(const AppControl& control) {
  return control.web_views.labels && control.web_views.clear ? &control.web_views : nullptr;
}

CommandResult local_data_sign_out_wipe(CommandCall& c) {
  auto control = control_of(c);
  if (!control || !control->credentials) return wipe_unavailable();
  stores::WipeReport report = run_wipe(web_views_of(*control), control->identifier, false, *control->credentials);
  return reply_json(report);
}

// The caller must have found AppControl and its credentials first; that lookup also proves the
// application state is not null, which the code below relies on. The sessions are forgotten before
// the pass starts, each under its own lock, and the two locks are not held together.
stores::WipeReport remove_device_task(CommandCall& c, AppControl& control, bool trash_app) {
  if (control.cloud_sign_out) control.cloud_sign_out();
  if (auto state = c.app().state->get<AppState>()) {
    {
      std::lock_guard lock(state->server_session->mutex);
      state->server_session->value.reset();
    }
    std::lock_guard lock(state->storage_session->mutex);
    state->storage_session->value.reset();
  }
  if (c.app().launch_at_login) (void)c.app().launch_at_login->disable();
  // The result is dropped here; the full pass below tries the same entry again and reports how
  // that went.
  discovery_remove_own_entry();
  stores::WipeReport report = run_wipe(web_views_of(control), control.identifier, true, *control.credentials);
  // Started after the pass in this process. If the copy cannot be started, that becomes one more
  // failed entry, and the report is still answered and the program still ends.
  if (auto started = start_post_exit_wipe(control.program); started)
    report.notes.push_back("finishing the wipe after Novra quits");
  else
    report.failed.push_back("post-exit wipe helper: " + started.error().message);
  if (trash_app) report.notes.push_back("not running from an app bundle; nothing moved to the Bin");
  return report;
}

CommandResult local_data_remove_device(CommandCall& c) {
  const bool trash_app = c.get<bool>("trashApp");
  auto control = control_of(c);
  if (!control || !control->credentials) return wipe_unavailable();
  stores::WipeReport report = remove_device_task(c, *control, trash_app);
  // The exit is scheduled before the report is returned, so the delay is the time the answer has
  // to reach the caller.
  control->exit_after(std::chrono::milliseconds(1500));
  return reply_json(report);
}

CommandResult net_restart(CommandCall& c) {
  auto control = control_of(c);
  if (!control) return std::unexpected(Failure(core::api_error_internal("AppControl is not managed")));
  control->request_restart();
  return Reply::no_answer();
}

}  // namespace

std::expected<void, novra::updates::UpdateError> start_post_exit_wipe(const std::filesystem::path& program) {
  if (program.empty()) return std::unexpected(novra::updates::UpdateError{"the running program's path is unknown"});
  const std::string pid = std::to_string(::getpid());
  // argv holds bare pointers into these strings, so `args` must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<std::string> args = {program.string(), "--wipe-local-data", "--after-pid", pid};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A session of its own: nothing that ends this program's process group ends the copy.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, which is why the message is
  // made from rc. The path is used as given, without a PATH search, and the copy inherits this
  // process's environment.
  const int rc = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(novra::updates::UpdateError{program.string() + ": " + std::strerror(rc)});
  return {};
}

void register_wipe_commands(CommandTable& table) {
  table.add(CommandDef{.name = "local_data_sign_out_wipe", .runs = Runs::async_blocking, .body = local_data_sign_out_wipe});
  table.add(CommandDef{.name = "local_data_remove_device",
                       .args = {{"trashApp", ArgKind::boolean}},
                       .runs = Runs::async_blocking,
                       .body = local_data_remove_device});
  table.add(CommandDef{.name = "net_restart", .runs = Runs::sync, .answers = Answers::restart, .body = net_restart});
}

}  // namespace novra::app::updates
