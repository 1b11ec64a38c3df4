#pragma once
// One run of the OpenSSH client per remote step: the subsystem's key and
// known-hosts file, never a prompt, and the script as the single argument of
// `sh -c` on the host. The argument list is built here and handed to the
// child as a vector: no local shell ever reads it.
//
// Host keys are checked strictly: a host is reached only once the user has
// confirmed its fingerprint (known_hosts_trust.hpp), so ssh refuses a host it
// has not met and a host whose key changed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-deploy/ssh_target.hpp"

namespace novra::deploy {

struct SshOutput {
  std::string stdout_text;  // UTF-8, ill-formed sequences as U+FFFD
  std::string stderr_text;
  std::optional<int> exit_code;  // none when a signal ended the client
};

// The program to start for an OpenSSH tool ("ssh", "ssh-keygen",
// "ssh-keyscan"): the bare name, found on the search path.
std::string ssh_exe_path(std::string_view tool);
// The whole argument vector, the program first.
std::vector<std::string> ssh_command(const SshTarget& target, std::string_view script);
// Runs the script with empty input until the client ends. A non-zero exit is
// no error here; only a client that cannot be started is.
[[nodiscard]] std::expected<SshOutput, core::ApiError> ssh_run(const SshTarget& target, std::string_view script);
// The user's message for a failed run, code io, prefixed by `label`.
core::ApiError ssh_error_explain(const SshOutput& output, std::string_view label);

}  // namespace novra::deploy
