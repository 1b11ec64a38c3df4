/*
 * Starts the tool, waits for it and turns both kinds of failure into an error message.
 */
#include "novra-deploy/ssh_keygen.hpp"

#include "novra-core/text.hpp"
#include "platform/run_process.hpp"
#include "novra-deploy/ssh_runner.hpp"

namespace novra::deploy {

std::expected<std::string, core::ApiError> run_ssh_keygen(const std::vector<std::string>& args) {
  platform::ProcessSpec process;
  process.argv.push_back(ssh_exe_path("ssh-keygen"));
  process.argv.insert(process.argv.end(), args.begin(), args.end());
  // An empty but present input makes a question from the tool meet end of input instead of waiting
  // for an answer.
  process.stdin_bytes = std::string();
  auto ran = platform::run_process(process);
  if (!ran) return std::unexpected(core::api_error_io("couldn't run ssh-keygen: " + ran.error().error.message()));
  // A run without an exit code also differs from 0, so it counts as failed.
  if (ran->status.code != 0)
    return std::unexpected(core::api_error_io(
        "ssh-keygen failed: " + std::string(core::unicode_trim(core::utf8_lossy(ran->stderr_bytes)))));
  return core::utf8_lossy(ran->stdout_bytes);
}

}  // namespace novra::deploy
