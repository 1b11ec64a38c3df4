#pragma once
// The database functions of the cloud backend that the program may call.
// Nothing outside this list is ever sent to /rest/v1/rpc/: the name is
// compared exactly (length, then bytes; no trimming, case-sensitive).
#include <span>
#include <string_view>

namespace novra::cloud {

inline constexpr std::size_t kCloudRpcAllowListSize = 162;

std::span<const std::string_view> cloud_rpc_allow_list();
bool cloud_rpc_allowed(std::string_view name);

}  // namespace novra::cloud
