#pragma once
// A download into the shared blob pool: one GET, judged hop by hop like every
// chip request, streamed through the hasher into a temporary file and stored
// as "<blake3>.<ext>"; the extension comes from the URL the chip gave, else
// from the reply's content type. A failed download leaves nothing behind.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-webint/http_hops.hpp"
#include "novra-webint/http_request.hpp"
#include "novra-webint/web_env.hpp"

namespace novra::webint {

// The blob id.
[[nodiscard]] std::expected<std::string, core::ApiError> http_fetch_to_blob_run(const WebEnv& env, const HostCheck& allow_host,
                                                                  const std::filesystem::path& pool,
                                                                  std::string_view plugin_id, const WebUrl& url,
                                                                  const std::optional<HttpAuth>& auth);

}  // namespace novra::webint
