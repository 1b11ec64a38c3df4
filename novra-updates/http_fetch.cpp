#include "novra-updates/http_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "novra-core/text.hpp"

namespace novra::updates {
namespace {

struct Transfer {
  const FetchOptions* options = nullptr;
  CURL* curl = nullptr;
  std::string body;
  std::optional<std::uint64_t> total;
  std::string location;  // the Location of the latest response that had one
  long status = 0;
  bool refused = false;  // an unsuccessful status: the body is not wanted
};

std::optional<std::uint64_t> content_length(std::string_view value) {
  value = core::unicode_trim(value);
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t->total.reset();  // a new response (after a redirect or a 100)
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  const std::string name = core::ascii_lower(line.substr(0, colon));
  if (name == "content-length") t->total = content_length(line.substr(colon + 1));
  if (name == "location") t->location = std::string(core::unicode_trim(line.substr(colon + 1)));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
  if (t->status < 200 || t->status > 299) {
    t->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  if (t->options->on_chunk) t->options->on_chunk(n, t->total);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<std::string, UpdateError> http_fetch(const std::string& url, const FetchOptions& options) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(UpdateError{"cannot start an HTTP transfer"});
  Transfer t;
  t.options = &options;
  t.curl = curl.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (!options.accept.empty()) headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  const bool secure = core::ascii_lower(std::string_view(url).substr(0, 8)) == "https://";
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  if (!options.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Novra-updater");
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &t.status);
  if (t.refused || (rc == CURLE_OK && (t.status < 200 || t.status > 299)))
    return std::unexpected(UpdateError{"the server answered " + std::to_string(t.status)});
  if (rc == CURLE_OK) return std::move(t.body);
  const std::string why = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure && !t.location.empty())
    return std::unexpected(UpdateError{"refused the redirect to " + t.location + ": a transfer begun over https stays on https"});
  if (rc == CURLE_PEER_FAILED_VERIFICATION)
    return std::unexpected(UpdateError{"the server's certificate is not trusted: " + why});
  if (rc == CURLE_SSL_CACERT_BADFILE)
    return std::unexpected(UpdateError{"cannot use the CA file " + options.ca_file + ": " + why});
  return std::unexpected(UpdateError{why});
}

}  // namespace novra::updates
