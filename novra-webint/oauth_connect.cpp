/*
 * Runs one OAuth authorization-code grant from start to stored tokens. The flow checks the
 * configuration, makes fresh PKCE values, and opens a loopback listener whose port becomes part of
 * the redirect address. It then sends the browser to the authorization URL and polls the listener
 * until a request brings a code, a refusal arrives, time runs out or the program stops. The code
 * is exchanged together with the verifier, and the resulting bundle is saved under the grant's
 * lock. The order matters: the listener must be up before the browser opens, and the state must
 * match before the code is used.
 */
#include "novra-webint/oauth_connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "novra-core/base64.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/percent_coding.hpp"
#include "novra-core/text.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"
#include "novra-webint/token_post.hpp"
#include "novra-webint/web_url.hpp"

namespace novra::webint {
namespace json = core::json;

json::Result<OAuthConfig> read_oauth_config(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"authUrl", "tokenUrl", "clientId", "scopes", "redirect", "audience"};
  auto r = TRY(json::Record::open(v, "OAuthConfig", kFields));
  OAuthConfig c;
  c.authUrl = TRY(r.required<std::string>("authUrl"));
  c.tokenUrl = TRY(r.required<std::string>("tokenUrl"));
  c.clientId = TRY(r.required<std::string>("clientId"));
  c.scopes = TRY(r.optional<std::vector<std::string>>("scopes")).value_or(std::vector<std::string>{});
  c.redirect = TRY(r.optional<std::string>("redirect"));
  c.audience = TRY(r.optional<std::string>("audience"));
  return c;
}

// Writes the value out as text and reads it back, so a parsed configuration passes the same field
// checks as one read from text.
std::expected<OAuthConfig, WebintError> oauth_config_from(const nlohmann::json& value) {
  auto r = json::read_text(value.dump(), read_oauth_config);
  if (!r) return std::unexpected(WebintError{r.error().message});
  return std::move(*r);
}

namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::string form_value(std::string_view v) { return core::percent_encode(v); }

constexpr std::string_view kPage =
    "<!DOCTYPE html><html><body style=\"font-family:sans-serif\"><h3>Novra</h3>"
    "<p>You can close this window and return to the app.</p></body></html>";

struct Redirect {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// Picks the query values out of the request line alone; headers are ignored. "GET
// /?code=a%2Bb&state=x HTTP/1.1" has the target "/?code=a%2Bb&state=x" and gives code "a+b" and
// state "x". A line without a target or a query leaves all three fields unset.
Redirect read_redirect(std::string_view request) {
  Redirect out;
  std::string_view line = request.substr(0, request.find_first_of("\r\n"));
  std::size_t first_space = line.find_first_of(" \t");
  if (first_space == std::string_view::npos) return out;
  // Skips the whole run of blanks after the method. When nothing follows it, the start is the
  // line's size, which gives an empty target rather than an out-of-range substr.
  std::string_view rest = line.substr(line.find_first_not_of(" \t", first_space) == std::string_view::npos
                                          ? line.size()
                                          : line.find_first_not_of(" \t", first_space));
  std::string_view target = rest.substr(0, rest.find_first_of(" \t"));
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::string_view piece = query.substr(0, query.find('&'));
    // Drops the piece and its "&"; the last piece has no "&", so min stops at the end.
    query.remove_prefix(std::min(query.size(), piece.size() + 1));
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = piece.substr(0, eq);
    std::string value = query_value_decode(piece.substr(eq + 1));
    // A repeated key keeps its last value, and "code=" sets an empty string, which still counts as
    // present. Other keys are ignored.
    if (key == "code") out.code = std::move(value);
    else if (key == "state") out.state = std::move(value);
    else if (key == "error") out.error = std::move(value);
  }
  return out;
}

void answer_browser(int fd) {
  std::string reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                  kPage.size(), kPage);
  std::string_view left = reply;
  while (!left.empty()) {
    // send may take just part of the reply, hence the loop. MSG_NOSIGNAL turns a browser that has
    // already hung up into an error return; otherwise SIGPIPE would by default end the process. A
    // failed send is dropped, since the grant does not depend on the page.
    ssize_t put = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(put));
  }
}

// One read of the request's first bytes, waiting briefly for them to arrive.
std::string read_request(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A client that connects but sends nothing would otherwise hold up the accept loop in recv.
  // After two seconds it yields an empty request, which carries no code, and the loop goes on.
  if (::poll(&p, 1, 2000) <= 0) return {};
  std::array<char, 8192> buffer{};
  ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (got <= 0) return {};
  return core::utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

bool endpoint_ok(std::string_view text) {
  auto url = web_url_parse(text);
  return url && !url->host.empty() && credential_transport_ok(*url);
}

}  // namespace

// The two joined ids give 64 characters, within the 43 to 128 that PKCE allows. The hash covers
// those characters as text, not the bytes they spell in hex, because the server hashes the
// verifier as it receives it. The 32-byte digest becomes 43 base64url characters.
Pkce pkce_new() {
  Pkce p;
  p.verifier = core::new_uuid_simple() + core::new_uuid_simple();
  auto digest = platform::sha256(p.verifier);
  p.challenge = core::base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  p.state = core::new_uuid_simple();
  return p;
}

std::expected<std::string, WebintError> oauth_authorization_url(const OAuthConfig& config, const std::string& redirect_uri,
                                                                const Pkce& pkce) {
  // Parsing here is just a check; its result is discarded and the text itself is extended below.
  if (auto parsed = novra::net::url_parse(config.authUrl, novra::net::UrlSchemes::known); !parsed)
    return std::unexpected(WebintError{parsed.error().message});
  // The URL as given (libcurl would rewrite its escapes), pairs after its query.
  std::string base = config.authUrl;
  std::string fragment;
  // The fragment is set aside and put back last, since anything after "#" would not reach the
  // server. "/auth?t=1#top" becomes "/auth?t=1&client_id=...#top".
  if (std::size_t hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  std::string query;
  auto add = [&](std::string_view key, std::string_view value) {
    if (!query.empty()) query += '&';
    query += fmt::format("{}={}", key, form_value(value));
  };
  add("client_id", config.clientId);
  add("response_type", "code");
  add("redirect_uri", redirect_uri);
  add("state", pkce.state);
  add("code_challenge", pkce.challenge);
  // Must name the method pkce_new uses for the challenge, or the server will refuse the verifier
  // at the exchange.
  add("code_challenge_method", "S256");
  if (!config.scopes.empty()) {
    std::string scope;
    // Scopes form one value with single spaces between them: "read" and "write" become "read
    // write" before encoding.
    for (std::size_t i = 0; i < config.scopes.size(); ++i) scope += (i ? " " : "") + config.scopes[i];
    add("scope", scope);
  }
  if (config.audience) add("audience", *config.audience);
  // "/auth" gets "?", "/auth?t=1" gets "&", and "/auth?" or "/auth?t=1&" gets nothing, as its
  // separator is already there.
  const char* joint = base.find('?') == std::string::npos ? "?" : (base.ends_with("?") || base.ends_with("&") ? "" : "&");
  return base + joint + query + fragment;
}

std::string query_value_decode(std::string_view raw) {
  std::string plus(raw);
  // Must come before the percent decoding: "a+b%2Bc" becomes "a b+c". In the other order the
  // encoded plus would turn into a space as well.
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return core::utf8_lossy(core::percent_decode(plus));
}

std::string_view oauth_return_page() { return kPage; }

// Blocks the calling thread until the grant is stored or fails. env.tokens must point to a live
// object; env.stop may be null. Nothing is saved unless the exchange succeeds.
std::expected<std::uint64_t, core::ApiError> oauth_connect_flow(const OAuthFlowEnv& env, std::string_view plugin_id,
                                                                std::string_view provider, const OAuthConfig& config) {
  if (config.redirect && *config.redirect != "loopback")
    return std::unexpected(core::api_error_invalid_argument(
        fmt::format("unsupported redirect '{}' (only 'loopback' is supported)", *config.redirect)));
  if (!endpoint_ok(config.authUrl) || !endpoint_ok(config.tokenUrl))
    return std::unexpected(core::api_error_invalid_argument(
        "authUrl and tokenUrl must be https URLs (plain http only on a loopback host)"));
  const Pkce pkce = pkce_new();

  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(core::api_error_internal("loopback bind: " + errno_text(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 16) != 0)
    return std::unexpected(core::api_error_internal("loopback bind: " + errno_text(errno)));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(core::api_error_internal(errno_text(errno)));
  // The authorization request and the token exchange both use this one string, because the
  // provider compares them.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));

  auto auth_url = oauth_authorization_url(config, redirect_uri, pkce);
  if (!auth_url) return std::unexpected(core::api_error_invalid_argument("bad authUrl: " + auth_url.error().text));
  if (!env.open_url) return std::unexpected(core::api_error_internal("open browser: no browser to open"));
  // The socket is already listening, so a redirect that arrives before the first accept waits in
  // its queue.
  if (auto opened = env.open_url(*auth_url); !opened)
    return std::unexpected(core::api_error_internal("open browser: " + opened.error().text));

  // Without O_NONBLOCK, accept would sleep until a connection came, and neither the deadline nor
  // the stop signal would be noticed.
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(core::api_error_internal(errno_text(errno)));
  // Counted from after the browser was opened, on a clock that changes to the system time do not
  // move.
  const auto deadline = std::chrono::steady_clock::now() + env.window;

  Redirect got;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(core::api_error_busy("oauth redirect timed out"));
    platform::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      // These mean that no connection is ready, a signal interrupted the call or the client left
      // before being accepted. They lead to a short pause and another try; other errors end the
      // run.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        constexpr auto kAcceptPoll = std::chrono::milliseconds(100);
        if (!env.stop) {
          std::this_thread::sleep_for(kAcceptPoll);
        } else if (!env.stop->sleep_for(kAcceptPoll)) {
          return std::unexpected(core::api_error_busy("oauth connect cancelled: the program is shutting down"));
        }
        continue;
      }
      return std::unexpected(core::api_error_internal("loopback accept: " + errno_text(errno)));
    }
    Redirect r = read_redirect(read_request(conn.get()));
    // The page goes out before the request is judged, so a refusal and an unrelated request get it
    // too.
    answer_browser(conn.get());
    // A refusal counts just when it carries this run's state; an error with another state falls
    // through to the next test and is ignored.
    if (r.error && !r.code && r.state == pkce.state)
      return std::unexpected(core::api_error_permission_denied(fmt::format("oauth authorization refused: {}", *r.error)));
    // Browsers also ask for things such as an icon; those requests carry no code and must not end
    // the wait.
    if (!r.code) continue;
    got = std::move(r);
    break;
  }
  // The first request with a code ends the loop, whatever its state. A missing or different state
  // fails here, before the code is sent to the token endpoint.
  if (got.state != pkce.state) return std::unexpected(core::api_error_permission_denied("oauth state mismatch"));

  auto client = TRY(env.client());
  // The verifier leaves the program for the first time here; the server hashes it and compares the
  // result with the challenge from the authorization URL.
  novra::caps::FormPairs form = {{"grant_type", "authorization_code"},
                                 {"code", *got.code},
                                 {"redirect_uri", redirect_uri},
                                 {"client_id", config.clientId},
                                 {"code_verifier", pkce.verifier}};
  auto reply = oauth_token_post(client, config.tokenUrl, form);
  if (!reply) {
    const std::string& why = reply.error().text;
    // Failures marked "read: " are reported as a token JSON fault with the six-character mark cut
    // off; the rest count as a failed exchange.
    if (why.starts_with("read: ")) return std::unexpected(core::api_error_internal("token json: " + why.substr(6)));
    return std::unexpected(core::api_error_internal("token exchange: " + why));
  }
  novra::caps::TokenBundle bundle;
  bundle.access = reply->access_token;
  bundle.refresh = reply->refresh_token;
  // Turns a lifetime into a point in time: at 1000 with expires_in 3600 the expiry is 4600. A
  // reply without a lifetime gets the default one.
  bundle.expiry = env.tokens->now_secs() + reply->expires_in.value_or(novra::caps::kDefaultTokenLifetimeSeconds);
  bundle.token_url = config.tokenUrl;
  bundle.client_id = config.clientId;
  bundle.scopes = config.scopes;
  // Held until the function returns, so the save happens under it. Taking it this late keeps the
  // grant unlocked during the long wait for the browser.
  auto held = env.tokens->lock_grant(plugin_id, provider);
  TRY(novra::caps::oauth_bundle_save(env.tokens->store(), plugin_id, provider, bundle));
  return bundle.expiry;
}

}  // namespace novra::webint
