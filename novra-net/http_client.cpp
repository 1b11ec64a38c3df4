#include "novra-net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-net/fetch.hpp"
#include "novra-net/url.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::net {
namespace {

struct Transfer {
  const HttpRequest* request;
  HttpResponse response;
  bool stopped = false;
  CURL* curl = nullptr;
  bool started = false;
  // The stall watch: bytes moved so far both ways, and when that last grew.
  std::optional<std::chrono::milliseconds> stall_timeout;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point moved_at = std::chrono::steady_clock::now();
  bool stalled = false;
};

// libcurl calls this about once a second, and whenever bytes move.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down + up != t->moved) {
    t->moved = down + up;
    t->moved_at = now;
    return 0;
  }
  if (now - t->moved_at < *t->stall_timeout) return 0;
  t->stalled = true;
  return 1;
}

// "60 s", or "250 ms" for a limit that is no whole number of seconds.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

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

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t got = t->request->body_source(buffer, size * n);
  if (got == HttpRequest::kBodyAbort) {
    t->stopped = true;
    return CURL_READFUNC_ABORT;
  }
  return got;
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
    case CURLE_PEER_FAILED_VERIFICATION: return HttpErrorKind::untrusted_certificate;
    case CURLE_SSL_CACERT_BADFILE: return HttpErrorKind::bad_ca_file;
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
  if (request.follow_redirects) {
    // Redirects go through fetch()'s loop; an address it cannot read goes to
    // the transport as it is, for libcurl's own account of what is wrong.
    if (auto url = url_parse(request.url, UrlSchemes::known)) return send_following(request, std::move(*url));
  }
  TRY(http_global_init());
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
  // Redirects are fetch()'s to follow, hop by hop; the transport sends one.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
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
  if (config_.low_speed_bytes) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, *config_.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.low_speed_time.count()));
  }
  if (config_.stall_timeout) {
    t.stall_timeout = config_.stall_timeout;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.body_source) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_length));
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
  // A body goes with the content type its sender gave or none: libcurl would
  // label it a form otherwise, and JSON APIs refuse or misread that.
  const bool has_body = request.method != "HEAD" && (request.body_source || request.method != "GET" || !request.body.empty());
  const bool typed = std::ranges::any_of(request.headers, [](const auto& h) { return core::ascii_lower(h.first) == "content-type"; });
  if (has_body && !typed) cleanup.headers = curl_slist_append(cleanup.headers, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);

  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    if (t.stopped) return std::unexpected(HttpError{HttpErrorKind::aborted, "transfer stopped by the receiver"});
    if (t.stalled)
      return std::unexpected(
          HttpError{HttpErrorKind::timeout, "the transfer moved no byte for " + limit_text(*config_.stall_timeout)});
    std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    return std::unexpected(HttpError{kind_of(rc), std::move(message)});
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    t.response.redirect_url = std::string(location);
  // A response without a body never reached on_write: announce it here.
  if (!t.started && request.on_response && !request.on_response(t.response.status, t.response.headers))
    return std::unexpected(HttpError{HttpErrorKind::aborted, "transfer stopped by the receiver"});
  return std::move(t.response);
}

std::expected<HttpResponse, HttpError> HttpClient::send_following(const HttpRequest& request, Url url) const {
  FetchRequest out;
  out.method = request.method;
  out.url = std::move(url);
  out.headers = request.headers;
  out.body = request.body;
  out.body_source = request.body_source;
  out.body_length = request.body_length;
  bool stopped = false;
  if (request.on_response)
    out.on_head = [&](long status, const HttpHeaders& headers) -> std::expected<void, core::ApiError> {
      if (request.on_response(status, headers)) return {};
      stopped = true;
      return std::unexpected(core::api_error_internal("stopped"));
    };
  if (request.on_body)
    out.on_body = [&](std::string_view bytes) -> std::expected<void, core::ApiError> {
      if (request.on_body(bytes)) return {};
      stopped = true;
      return std::unexpected(core::api_error_internal("stopped"));
    };
  FetchPolicy policy;
  policy.web_schemes_only = false;  // the first hop's scheme is the caller's and the protocols setting's
  policy.credential_to = nullptr;
  policy.transport = config_;
  // The time-out bounds the whole request, every hop of it (zero: no bound).
  if (config_.total_timeout.count() > 0) policy.deadline = std::chrono::steady_clock::now() + config_.total_timeout;
  auto fetched = fetch(std::move(out), policy);
  if (!fetched && stopped) return std::unexpected(HttpError{HttpErrorKind::aborted, "transfer stopped by the receiver"});
  if (!fetched && fetched.error().kind == HttpErrorKind::scheme)
    return std::unexpected(HttpError{HttpErrorKind::other, fmt::format("refused the redirect to the '{}' scheme", fetched.error().message)});
  if (!fetched) return novra::fail(std::move(fetched).error());
  HttpResponse response;
  response.status = fetched->status;
  response.headers = std::move(fetched->headers);
  response.body = std::move(fetched->body);
  return response;
}

}  // namespace novra::net
