#pragma once
// One HTTP request for a chip: the method checked, the caller's headers, the
// stored credential, redirects judged hop by hop (http_hops.hpp), and the
// reply's status, printable headers and body (text or JSON) of at most
// kFetchBodyCap bytes. No more than kFetchBodyCap + 1 bytes are ever kept.
#include <cstdint>
#include <expected>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-webint/http_hops.hpp"
#include "novra-webint/http_request.hpp"
#include "novra-webint/web_env.hpp"

namespace novra::webint {

inline constexpr std::uint64_t kFetchBodyCap = 8388608;

[[nodiscard]] std::expected<HttpFetchResponse, core::ApiError> http_fetch_run(const WebEnv& env, const HostCheck& allow_host,
                                                                std::string_view plugin_id, const HttpRequest& request,
                                                                const WebUrl& url);

}  // namespace novra::webint
