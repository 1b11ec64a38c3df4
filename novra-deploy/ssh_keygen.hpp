#pragma once
// Runs ssh-keygen with an argument vector and empty input, as the key and
// known-hosts operations need it: a start failure and a non-zero exit become
// the two io errors the user sees.
#include <expected>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"

namespace novra::deploy {

// The standard output on success; "couldn't run ssh-keygen: <error>" or
// "ssh-keygen failed: <trimmed stderr>" otherwise.
[[nodiscard]] std::expected<std::string, core::ApiError> run_ssh_keygen(const std::vector<std::string>& args);

}  // namespace novra::deploy
