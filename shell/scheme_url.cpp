/*
 * Builds custom-scheme URLs and works back from a page's address to who is calling.
 * caller_from_page() reduces the address to an origin with url_origin(), compares that with the
 * app's origin, then with the chip scheme, and takes the rest as remote. An address without a
 * usable origin gives "null", which matches neither and so ends as remote.
 */
#include "shell/scheme_url.hpp"

#include <cctype>

#include "novra-core/text.hpp"

namespace novra::shell {

std::string scheme_url(std::string_view scheme, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out(scheme);
  out += "://localhost/";
  out += path;
  return out;
}

std::string scheme_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

std::string url_origin(std::string_view url) {
  if (url.starts_with("blob:")) return url_origin(url.substr(5));
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "null";
  std::string scheme = core::ascii_lower(url.substr(0, sep));
  for (char c : scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return "null";
  }
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty() || scheme == "file") return "null";
  return scheme + "://" + core::ascii_lower(authority);
}

Caller caller_from_page(std::string_view window_label, std::string_view page_url) {
  Caller c;
  c.window_label = std::string(window_label);
  c.origin = url_origin(page_url);
  const std::string app = scheme_origin(kAppScheme);
  const std::string plugin_prefix = std::string(kPluginScheme) + "://";
  if (c.origin == app) {
    c.kind = OriginKind::App;
    return c;
  }
  if (c.origin.starts_with(plugin_prefix)) {
    std::string host = c.origin.substr(plugin_prefix.size());
    std::string id;
    if (host == "localhost") {
      // The id is the first path segment.
      std::string_view rest = page_url.substr(page_url.find("://") + 3);
      auto slash = rest.find('/');
      if (slash != std::string_view::npos) {
        rest = rest.substr(slash + 1);
        id = std::string(rest.substr(0, rest.find_first_of("/?#")));
      }
    } else {
      id = host;
    }
    if (!id.empty()) {
      c.kind = OriginKind::Chip;
      c.chip_id = std::move(id);
      return c;
    }
  }
  c.kind = OriginKind::Remote;
  return c;
}

}  // namespace novra::shell
