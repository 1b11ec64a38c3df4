#pragma once
// The cleaning and field tests of a target before it is saved. Every value
// that later reaches ssh's argument list or a remote script passes these.
#include <expected>
#include <optional>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_target.hpp"

namespace novra::deploy {

// 1 to 253 bytes of ASCII letters, digits, ".", "_", "-" (and `extra` when
// given), not beginning with "-".
bool deploy_is_safe_name(std::string_view text, std::optional<char> extra);
// Absolute, at most 256 bytes, no ".." segment, letters, digits and "/_.-" only.
bool deploy_is_project_dir(std::string_view text);
// "http://" or "https://" first, no Unicode white space anywhere.
bool deploy_is_server_address(std::string_view text);

// Label, host and user trimmed; address and folder trimmed and stripped of
// trailing "/". Id and port unchanged.
DeployTarget deploy_target_cleaned(DeployTarget target);
// The first failing test as invalidArgument, in the order the form shows them.
[[nodiscard]] std::expected<void, core::ApiError> deploy_target_check(const DeployTarget& target);

}  // namespace novra::deploy
