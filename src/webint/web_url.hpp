#pragma once
// Absolute URLs as the chip-facing web commands read them: the scheme, the
// host in the form grants name it ("http:<host>": lower case, international
// names in their ASCII form, IPv6 addresses in brackets, never the port) and
// the path.
#include <expected>
#include <string>
#include <string_view>

#include "src/webint/webint_error.hpp"

namespace novra::app::webint {

struct WebUrl {
  std::string text;    // the whole URL, normalised by the parser
  std::string scheme;  // lower case
  std::string host;    // empty for a URL without one
  std::string path;    // without the query
};

// The parser's message on failure.
[[nodiscard]] std::expected<WebUrl, WebintError> web_url_parse(std::string_view text);
// `location` (absolute or relative) read against `base`, as a redirect is.
[[nodiscard]] std::expected<WebUrl, WebintError> web_url_resolve(const WebUrl& base, std::string_view location);

// localhost, a name under .localhost, 127.0.0.0/8 or [::1].
bool loopback_host(std::string_view host);
// https, or http to a loopback host: where a stored credential may go.
bool credential_transport_ok(const WebUrl& url);

}  // namespace novra::app::webint
