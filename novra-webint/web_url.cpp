/*
 * Passes URL parsing and resolving on to the HTTP layer and keeps only the message of its errors,
 * so that callers deal with WebintError alone.
 */
#include "novra-webint/web_url.hpp"

namespace novra::webint {

std::expected<WebUrl, WebintError> web_url_parse(std::string_view text) {
  auto url = novra::net::url_parse(text);
  if (!url) return std::unexpected(WebintError{url.error().message});
  return std::move(*url);
}

std::expected<WebUrl, WebintError> web_url_resolve(const WebUrl& base, std::string_view location) {
  auto url = novra::net::url_resolve(base, location);
  if (!url) return std::unexpected(WebintError{url.error().message});
  return std::move(*url);
}

}  // namespace novra::webint
