#pragma once
// The hosts Novra's ssh runs may reach: the known-hosts file in the
// deployment folder, written only after the user confirmed a host's key.
//
// First contact is a pair of steps: host_key_fetch asks the host for its key
// (ssh-keyscan) and shows its SHA-256 fingerprint; host_key_trust asks again
// and records the key only when it still has the fingerprint the user
// confirmed. A host whose recorded key differs is refused with both
// fingerprints until the user forgets it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_target.hpp"
#include "novra-deploy/host_key_lines.hpp"
#include "novra-deploy/ssh_runner.hpp"
#include "novra-deploy/ssh_target.hpp"

namespace novra::deploy {

// The bare host on port 22, "[host]:port" otherwise, as OpenSSH names hosts.
std::string deploy_host_pattern(const DeployTarget& target);
std::string host_pattern(std::string_view host, std::uint16_t port);

struct HostKeyCheck {
  std::string host;  // the pattern
  HostKey offered;   // the key the host offers now
  bool known = false;  // the known-hosts file already holds exactly this key
};

[[nodiscard]] std::expected<HostKeyCheck, core::ApiError> host_key_fetch(const DeployTarget& target);
// The caller holds deploy_files_lock.
[[nodiscard]] std::expected<HostKeyCheck, core::ApiError> host_key_trust(const DeployTarget& target,
                                                                         std::string_view fingerprint);
// Removes every line of that host with ssh-keygen -R; nothing to do without a file.
[[nodiscard]] std::expected<void, core::ApiError> host_key_forget(const DeployTarget& target);
// The keys recorded for the target's host.
[[nodiscard]] std::expected<std::vector<HostKey>, core::ApiError> host_keys_known(const DeployTarget& target);

// ssh_error_explain of a failed run; when ssh refused a changed host key, the
// message goes on with the fingerprint Novra knows and the one the host sent.
core::ApiError ssh_failure_explained(const SshTarget& target, const SshOutput& output, std::string_view label);

}  // namespace novra::deploy
