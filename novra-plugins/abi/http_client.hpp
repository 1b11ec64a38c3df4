#pragma once
// Outbound HTTP for plug-ins, through the HTTP layer's fetch(): http and
// https only, every hop (the first request and each redirect) decided by the
// chip's grant (its allow-list), refused with the same text as the chip
// page's requests, the whole exchange bounded by the caller's deadline, and
// routed through the studio VPN while its gateway runs.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "novra-net/fetch.hpp"
#include "novra-plugins/abi/http_allow_list.hpp"
#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins::abi {

using net::HttpHeaders;

// What a chip may ask for; redirects and time-outs are decided here.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the last response, names in lower case
  std::string body;
  std::string url;      // where the last hop went
};

struct HttpLimits {
  std::chrono::steady_clock::time_point deadline;
  size_t max_body_bytes = 64u << 20;
  int max_redirects = net::kDefaultMaxRedirects;
};

// Whose requests these are, what its grant lets it reach, and where the
// studio VPN's gateway listens (empty: no VPN route).
struct HttpAccess {
  std::string chip_id;
  HttpAllowList allow;
  net::GatewayPortProvider gateway_port = {};
};

[[nodiscard]] std::expected<HttpResponse, PluginError> http_fetch(const HttpRequest& request, const HttpAccess& access,
                                                                  const HttpLimits& limits);

}  // namespace novra::plugins::abi
