#pragma once
// Absolute URLs as the chip-facing web commands read them: the HTTP layer's
// URL type (novra-net/url.hpp), with the parser's message as the web
// integrations' error.
#include <expected>
#include <string_view>

#include "novra-net/url.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

using WebUrl = novra::net::Url;
using novra::net::credential_transport_ok;
using novra::net::loopback_host;

[[nodiscard]] std::expected<WebUrl, WebintError> web_url_parse(std::string_view text);
// `location` (absolute or relative) read against `base`, as a redirect is.
[[nodiscard]] std::expected<WebUrl, WebintError> web_url_resolve(const WebUrl& base, std::string_view location);

}  // namespace novra::webint
