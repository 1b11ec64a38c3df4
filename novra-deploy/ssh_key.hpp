#pragma once
// The program's own SSH identity: one Ed25519 key pair in the deployment
// folder, made once by ssh-keygen and never replaced.
#include <expected>
#include <optional>
#include <string>

#include "novra-core/api_error.hpp"

namespace novra::deploy {

// "novra-server-update@" and COMPUTERNAME, else HOSTNAME, else nothing.
std::string deploy_key_comment();
// The public key file's text, trimmed; none when it cannot be read as UTF-8.
std::optional<std::string> deploy_read_public_key();
// The public key, made first when there is none. The caller holds
// deploy_files_lock so that two calls never run ssh-keygen on one path.
[[nodiscard]] std::expected<std::string, core::ApiError> deploy_ensure_key();

}  // namespace novra::deploy
