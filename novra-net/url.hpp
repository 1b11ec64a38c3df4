#pragma once
// Absolute URLs, parsed once and handed on as parsed: the scheme, the host in
// the form grants name it (lower case, international names in their ASCII
// form, IPv6 addresses in brackets, never the port) and the path. A
// "scheme:" not followed by "//" (mailto:, data:, urn:) names no host.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "novra-net/http_client.hpp"

namespace novra::net {

struct Url {
  std::string text;    // the whole URL, normalised by the parser
  std::string scheme;  // lower case
  std::string host;    // empty for a URL without one
  std::string path;    // without the query
  bool has_user_info = false;

  bool operator==(const Url&) const = default;
};

// `known`: only the schemes libcurl speaks are read; `any`: every scheme.
enum class UrlSchemes : std::uint8_t { any, known };

// The failure's message is the parser's.
[[nodiscard]] std::expected<Url, HttpError> url_parse(std::string_view text, UrlSchemes schemes = UrlSchemes::any);
// `location` (absolute or relative) read against `base`, as a redirect is.
[[nodiscard]] std::expected<Url, HttpError> url_resolve(const Url& base, std::string_view location);

// localhost, a name under .localhost, 127.0.0.0/8 or [::1].
bool loopback_host(std::string_view host);
// https, or http to a loopback host: where a stored credential may go.
bool credential_transport_ok(const Url& url);

}  // namespace novra::net
