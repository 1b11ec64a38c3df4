#include "novra-plugins/abi/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace novra::plugins::abi {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Target {
  std::string scheme;
  std::string host;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::expected<Target, PluginError> parse_target(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return std::unexpected(PluginError{"out of memory"});
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(PluginError{fmt::format("HTTP request refused: '{}' is not a valid URL", url)});
  Target t;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    t.scheme = lower(part);
    curl_free(part);
  }
  if (t.scheme != "http" && t.scheme != "https")
    return std::unexpected(PluginError{fmt::format("HTTP request refused: scheme '{}' is not allowed", t.scheme)});
  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    t.host = lower(part);
    curl_free(part);
  }
  return t;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct Exchange {
  HttpResponse response;
  size_t max_body = 0;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (x->response.body.size() + n > x->max_body) {
    x->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  x->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // Interim responses (100 Continue) bring their own status line.
  if (line.starts_with("HTTP/")) {
    x->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
      s.remove_suffix(1);
    return s;
  };
  x->response.headers.emplace_back(lower(std::string(trim(line.substr(0, colon)))),
                                   std::string(trim(line.substr(colon + 1))));
  return n;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<HttpResponse, PluginError> http_fetch(const HttpRequest& request, const HttpAllowList& allow,
                                                    const HttpLimits& limits) {
  init_curl_once();
  std::string method = request.method.empty() ? "GET" : request.method;
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!is_token(method)) return std::unexpected(PluginError{fmt::format("HTTP request refused: '{}' is not a method", method)});
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || has_line_break(value))
      return std::unexpected(PluginError{fmt::format("HTTP request refused: header '{}' is malformed", name)});
  }

  std::string url = request.url;
  std::string body = request.body;
  HttpHeaders headers = request.headers;
  std::string first_host;
  for (int hop = 0;; ++hop) {
    auto target = parse_target(url);
    if (!target) return std::unexpected(target.error());
    if (!allow.allows(target->host))
      return std::unexpected(PluginError{hop == 0 ? fmt::format("HTTP request to '{}' is not allowed", target->host)
                                      : fmt::format("HTTP redirect to '{}' is not allowed", target->host)});
    if (hop == 0) first_host = target->host;
    // Credentials meant for one host are not handed to another.
    if (target->host != first_host) {
      std::erase_if(headers, [](const auto& h) {
        std::string n = lower(h.first);
        return n == "authorization" || n == "cookie" || n == "proxy-authorization";
      });
    }

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline -
                                                                           std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return std::unexpected(PluginError{"HTTP request failed: time limit exceeded"});

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected(PluginError{"HTTP request failed: cannot start the HTTP client"});
    CURL* c = curl.get();
    Exchange x;
    x.max_body = limits.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here instead
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || !body.empty()) {
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    std::unique_ptr<curl_slist, SlistFree> list;
    for (const auto& [name, value] : headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (!next) return std::unexpected(PluginError{"HTTP request failed: out of memory"});
      (void)list.release();
      list.reset(next);
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    CURLcode rc = curl_easy_perform(c);
    if (x.too_large)
      return std::unexpected(PluginError{fmt::format("HTTP response body is larger than {} bytes", limits.max_body_bytes)});
    if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(PluginError{"HTTP request failed: time limit exceeded"});
    if (rc != CURLE_OK)
      return std::unexpected(PluginError{fmt::format("HTTP request failed: {}", error_text[0] ? error_text : curl_easy_strerror(rc))});

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location) {
      if (hop >= limits.max_redirects)
        return std::unexpected(PluginError{fmt::format("HTTP request failed: more than {} redirects", limits.max_redirects)});
      std::string next = location;
      // What browsers and curl do: 303 always, and 301/302 after a POST, turn into a GET without a body.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        if (method != "HEAD") method = "GET";
        body.clear();
      }
      url = std::move(next);
      continue;
    }
    x.response.status = status;
    x.response.url = url;
    return std::move(x.response);
  }
}

}  // namespace novra::plugins::abi
