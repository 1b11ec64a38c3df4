#pragma once
// The HTTP layer's names as the application uses them.
#include "novra-net/fetch.hpp"
#include "novra-net/http_client.hpp"
#include "novra-net/http_clients.hpp"

namespace novra::app {

using novra::net::HttpClient;
using novra::net::HttpClientConfig;
using novra::net::HttpError;
using novra::net::HttpErrorKind;
using novra::net::HttpHeaders;
using novra::net::HttpRequest;
using novra::net::HttpResponse;
using novra::net::kNoProxyHosts;

using GatewayPortProvider = novra::net::GatewayPortProvider;
using novra::net::HttpClients;

}  // namespace novra::app
