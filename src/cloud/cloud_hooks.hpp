#pragma once
// The cloud engine's hooks as the program fills them: its HTTP client
// builders (through the studio VPN's gateway where it runs), its log and the
// redaction of tokens, the built-in cloud address and the "novra-file" form
// of stream URLs. Settings and event emission are left for start-up to fill.
#include <expected>
#include <memory>

#include "novra-cloud/cloud_context.hpp"
#include "novra-core/api_error.hpp"
#include "src/app/http_client.hpp"

namespace novra::app::cloud {

using namespace novra::cloud;

CloudHooks default_cloud_hooks(std::shared_ptr<const HttpClients> http);
// The large-transfer client: 20 s connect, 1800 s overall, ended once no
// byte has moved for `stall`, no gateway proxy.
[[nodiscard]] std::expected<HttpClient, core::ApiError> transfer_http_client(
    std::chrono::milliseconds stall = kTransferStallLimit);
// The build's cloud address and publishable key (the address as it stands;
// cloud_endpoint_from trims it).
CloudEndpoint built_in_cloud_endpoint();

}  // namespace novra::app::cloud
