#pragma once
// Outbound HTTP for plug-ins, over the program's HTTP client: http and https
// only, every hop (the first request and each redirect) checked against the
// allow-list, and the whole exchange bounded by the caller's deadline.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "novra-net/http_client.hpp"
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
  int max_redirects = 10;
};

[[nodiscard]] std::expected<HttpResponse, PluginError> http_fetch(const HttpRequest& request, const HttpAllowList& allow,
                                                    const HttpLimits& limits);

}  // namespace novra::plugins::abi
