#pragma once
// What a chip asks of an HTTP request (HttpRequest, with the credential
// source HttpAuth) and what it gets back (HttpFetchResponse).
//   HttpRequest:  {"url", "method"?, "headers"?: {name: value}, "body"?, "json"?, "auth"?}
//   HttpAuth:     {"secret"?, "oauth"?, "scheme"?, "header"?}
// Either record may also be given as an array of its values in that order
// (an HttpRequest's array holds all six); null counts as absent and other
// keys are ignored.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

struct HttpAuth {
  std::optional<std::string> secret;
  std::optional<std::string> oauth;
  std::optional<std::string> scheme;
  std::optional<std::string> header;
};

struct HttpRequest {
  std::string url;
  std::optional<std::string> method;
  std::map<std::string, std::string> headers;  // sent in this (byte) order
  std::optional<std::string> body;
  bool json = false;
  std::optional<HttpAuth> auth;
};

struct HttpFetchResponse {
  std::uint16_t status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  nlohmann::json body;
};

[[nodiscard]] core::json::Result<HttpAuth> read_http_auth(core::json::ValueRef v);
[[nodiscard]] core::json::Result<HttpRequest> read_http_request(core::json::ValueRef v);
// A value the command table already read, read again as the record; the
// failure is the reader's description.
[[nodiscard]] std::expected<HttpRequest, WebintError> http_request_from(const nlohmann::json& value);
[[nodiscard]] std::expected<HttpAuth, WebintError> http_auth_from(const nlohmann::json& value);

// {"status":..,"headers":{..},"body":..} in that order.
std::string http_fetch_response_json(const HttpFetchResponse& response);

}  // namespace novra::webint
