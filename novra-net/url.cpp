/*
 * Parses and resolves URLs with libcurl's URL API and decides from the parsed scheme and host
 * whether a credential may travel. When every scheme is allowed, url_parse first picks out texts
 * without // after the scheme and reads those itself; the rest goes through a CURLU handle and
 * read_parts. read_parts lower-cases scheme and host, and loopback_host and
 * credential_transport_ok depend on that, since they compare with lower-case literals.
 */
#include "novra-net/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "novra-core/text.hpp"

namespace novra::net {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

HttpError url_error(std::string_view message) { return HttpError{HttpErrorKind::other, std::string(message)}; }

// An absent part and a failed read both give an empty string. The text belongs to libcurl's
// allocator, so it is copied and then released with curl_free.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Unlike part, this tells a part that is present but empty from one that is absent.
bool has_part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return false;
  curl_free(text);
  return true;
}

bool opaque_url(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : text.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return false;
  return !text.substr(colon + 1).starts_with("//");
}

Url read_parts(CURLU* u) {
  Url url;
  url.text = part(u, CURLUPART_URL);
  url.scheme = core::ascii_lower(part(u, CURLUPART_SCHEME));
  // International names in their ASCII form, where libcurl was built with IDN.
  std::string host = part(u, CURLUPART_HOST, CURLU_PUNYCODE);
  if (host.empty()) host = part(u, CURLUPART_HOST);
  url.host = core::ascii_lower(host);
  url.path = part(u, CURLUPART_PATH);
  url.has_user_info = has_part(u, CURLUPART_USER) || has_part(u, CURLUPART_PASSWORD);
  return url;
}

}  // namespace

std::expected<Url, HttpError> url_parse(std::string_view text, UrlSchemes schemes) {
  if (schemes == UrlSchemes::any && opaque_url(text)) {
    Url url;
    url.text = std::string(text);
    url.scheme = core::ascii_lower(text.substr(0, text.find(':')));
    return url;
  }
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(url_error("out of memory"));
  const unsigned flags = schemes == UrlSchemes::any ? CURLU_NON_SUPPORT_SCHEME : 0;
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), flags);
  if (rc != CURLUE_OK) return std::unexpected(url_error(curl_url_strerror(rc)));
  return read_parts(u.get());
}

std::expected<Url, HttpError> url_resolve(const Url& base, std::string_view location) {
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(url_error("out of memory"));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // The base has to be set first: libcurl resolves a relative text against the URL the handle
  // already holds, and an absolute one replaces it.
  if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(url_error(curl_url_strerror(rc)));
  return read_parts(u.get());
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

bool credential_transport_ok(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && loopback_host(url.host));
}

}  // namespace novra::net
