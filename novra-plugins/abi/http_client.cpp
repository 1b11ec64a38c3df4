#include "novra-plugins/abi/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace novra::plugins::abi {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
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

}  // namespace

std::expected<HttpResponse, PluginError> http_fetch(const HttpRequest& request, const HttpAllowList& allow,
                                                    const HttpLimits& limits) {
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

    net::HttpClientConfig config;
    config.total_timeout = remaining;
    config.protocols = "http,https";
    std::string collected;
    bool too_large = false;
    net::HttpRequest hop_request;
    hop_request.method = method;
    hop_request.url = url;
    hop_request.headers = headers;
    hop_request.body = body;
    hop_request.follow_redirects = false;  // each hop is checked here instead
    hop_request.on_body = [&](std::string_view piece) {
      if (collected.size() + piece.size() > limits.max_body_bytes) {
        too_large = true;
        return false;
      }
      collected.append(piece);
      return true;
    };
    auto reply = net::HttpClient(std::move(config)).send(hop_request);
    if (too_large)
      return std::unexpected(PluginError{fmt::format("HTTP response body is larger than {} bytes", limits.max_body_bytes)});
    if (!reply && reply.error().kind == net::HttpErrorKind::timeout)
      return std::unexpected(PluginError{"HTTP request failed: time limit exceeded"});
    if (!reply) return std::unexpected(PluginError{fmt::format("HTTP request failed: {}", reply.error().message)});

    long status = reply->status;
    if (status >= 300 && status < 400 && reply->redirect_url) {
      if (hop >= limits.max_redirects)
        return std::unexpected(PluginError{fmt::format("HTTP request failed: more than {} redirects", limits.max_redirects)});
      // What browsers and curl do: 303 always, and 301/302 after a POST, turn into a GET without a body.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        if (method != "HEAD") method = "GET";
        body.clear();
      }
      url = std::move(*reply->redirect_url);
      continue;
    }
    HttpResponse response;
    response.status = status;
    for (auto& [name, value] : reply->headers) response.headers.emplace_back(lower(std::move(name)), std::move(value));
    response.body = std::move(collected);
    response.url = url;
    return response;
  }
}

}  // namespace novra::plugins::abi
