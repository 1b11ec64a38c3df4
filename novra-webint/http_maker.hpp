#pragma once
// The HTTP client the web engines are given: the caller decides time-outs,
// the user agent and the VPN route when it builds one per operation.
#include <expected>
#include <functional>

#include "novra-core/api_error.hpp"
#include "novra-net/fetch.hpp"
#include "novra-net/http_client.hpp"

namespace novra::webint {

using novra::net::HttpClient;
using novra::net::HttpError;
using novra::net::HttpErrorKind;
using novra::net::HttpHeaders;
using novra::net::HttpResponse;

using HttpClientMaker = std::function<std::expected<HttpClient, core::ApiError>()>;

}  // namespace novra::webint
