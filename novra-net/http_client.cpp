#include "novra-net/http_client.hpp"

#include <curl/curl.h>

#include "novra-core/text.hpp"

namespace novra::net {
namespace {

struct Transfer {
  const HttpRequest* request;
  HttpResponse response;
  bool stopped = false;
  CURL* curl = nullptr;
  bool started = false;
};

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * n;
  if (!t->started) {
    t->started = true;
    if (t->request->on_response) {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (!t->request->on_response(status, t->response.headers)) {
        t->stopped = true;
        return 0;
      }
    }
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, bytes))) {
      t->stopped = true;
      return 0;
    }
    return bytes;
  }
  t->response.body.append(data, bytes);
  return bytes;
}

// A header's name or value without the blanks and line end around it.
std::string_view trim_field(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * n;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response (after a redirect or 100 Continue)
    return bytes;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  t->response.headers.emplace_back(std::string(trim_field(line.substr(0, colon))),
                                   std::string(trim_field(line.substr(colon + 1))));
  return bytes;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT: return HttpErrorKind::connect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorKind::resolve;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: return HttpErrorKind::aborted;
    default: return HttpErrorKind::other;
  }
}

}  // namespace

std::expected<void, HttpError> http_global_init() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return std::unexpected(HttpError{HttpErrorKind::other, curl_easy_strerror(init)});
  return {};
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  std::string wanted = core::ascii_lower(name);
  for (const auto& [n, v] : headers)
    if (core::ascii_lower(n) == wanted) return std::string_view(v);
  return std::nullopt;
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  if (auto init = http_global_init(); !init) return std::unexpected(init.error());
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpError{HttpErrorKind::other, "cannot create a transfer"});
  struct Cleanup {
    CURL* c;
    curl_slist* headers = nullptr;
    ~Cleanup() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(c);
    }
  } cleanup{curl};

  Transfer t{&request, {}, false, curl};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (config_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, config_.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
  if (config_.protocols) curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, config_.protocols->c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.total_timeout.count()));
  // libcurl's own default is 300 s; without a connect time-out of our own,
  // only the whole-request limit bounds connecting.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(config_.connect_timeout ? config_.connect_timeout->count()
                                                             : config_.total_timeout.count()));
  if (config_.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, config_.user_agent->c_str());
  if (config_.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, config_.proxy->c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, config_.no_proxy.c_str());
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(cleanup.headers, line.c_str());
    if (!next) return std::unexpected(HttpError{HttpErrorKind::other, "out of memory"});
    cleanup.headers = next;
  }
  // No "Expect: 100-continue" round trip for uploads.
  cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);

  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    if (t.stopped) return std::unexpected(HttpError{HttpErrorKind::aborted, "transfer stopped by the receiver"});
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    return std::unexpected(HttpError{kind_of(rc), std::move(message)});
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* location = nullptr;
  if (!request.follow_redirects && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    t.response.redirect_url = std::string(location);
  // A response without a body never reached on_write: announce it here.
  if (!t.started && request.on_response && !request.on_response(t.response.status, t.response.headers))
    return std::unexpected(HttpError{HttpErrorKind::aborted, "transfer stopped by the receiver"});
  return std::move(t.response);
}

}  // namespace novra::net
