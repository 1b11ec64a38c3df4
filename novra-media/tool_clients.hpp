#pragma once
// The HTTP clients of the media and tool installers: the large-transfer
// time-outs of the application's maker and their own user agents.
#include <memory>

#include "novra-media/tool_installers.hpp"
#include "novra-net/http_clients.hpp"

namespace novra::media {

// Clients of `http` with user agent "Novra-Tools/1.0".
ClientFactory installer_http_client(std::shared_ptr<const net::HttpClients> http);
// Clients of `http` with user agent "Novra-Media/1.0".
ClientFactory media_http_client(std::shared_ptr<const net::HttpClients> http);

}  // namespace novra::media
