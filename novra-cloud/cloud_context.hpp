#pragma once
// The cloud side of the running application: the one session slot of the
// process (loaded lazily from the credential store), the refresh lock, the
// stream-URL registry, and what the cloud code reaches of the rest of the
// program through its hooks (settings, event emission, the App MCP server,
// the clock, the HTTP client builders, the log and its redaction).
//
// Locks: the refresh lock may be held while the session lock is taken, never
// the reverse; the stream registry's lock is never held with the session
// lock; none is held across a request, a credential-store call or an event.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "novra-cloud/cloud_endpoint.hpp"
#include "novra-cloud/cloud_session.hpp"
#include "novra-cloud/stream_registry.hpp"
#include "novra-cloud/transfer_registry.hpp"
#include "novra-net/http_client.hpp"

namespace novra::cloud {

class UploadSessions;

using net::HttpClient;
using net::HttpClientConfig;
using net::HttpHeaders;
using net::HttpRequest;
using net::HttpResponse;

inline constexpr std::string_view kCloudUserAgent = "Novra-Desktop";
// A large transfer may take its whole 1800 s, but one that moves no byte
// for this long has stalled: it ends as a network failure, which the
// transfers retry.
inline constexpr std::chrono::seconds kTransferStallLimit{60};

std::uint64_t unix_now_secs();

// A hook left as it is does nothing (or, for the HTTP builders, fails).
struct CloudHooks {
  // Copies `cloudUrl` and `cloudPublishableKey` under the settings lock.
  std::function<CloudEndpointSettings()> settings = [] { return CloudEndpointSettings{}; };
  // The build's address and key, used unless both settings are given.
  CloudEndpoint built_in;
  // Emits the `cloudSessionChanged` engine event.
  std::function<void(const CloudSessionInfo&)> session_changed;
  // The App MCP server's reaction to a changed session, after the event.
  std::function<void()> mcp_session_changed;
  std::function<void()> mcp_ensure_running;
  // Whole seconds since 1970 UTC.
  std::function<std::uint64_t()> now_secs = unix_now_secs;
  // The ordinary cloud client (30 s, user agent "Novra-Desktop") and the
  // large-transfer client (20 s connect, 1800 s overall, ended once no byte
  // has moved for kTransferStallLimit, no gateway proxy).
  std::function<std::expected<HttpClient, core::ApiError>()> agent_client;
  std::function<std::expected<HttpClient, core::ApiError>()> transfer_client;
  // Lines for the application log under `target`.
  std::function<void(std::string_view target, std::string_view message)> warn;
  std::function<void(std::string_view target, std::string_view message)> info;
  // A token or key that the log must never show from now on.
  std::function<void(std::string_view secret)> register_secret;
  // The product name of the application configuration (the TOTP issuer).
  std::optional<std::string> product_name;
  // The monotonic clock that stream tickets expire by.
  const platform::Clock* clock = &platform::steady_clock();
  // The URL under which pages reach a stream token, in the form of the shell
  // that serves the "novra-file" scheme.
  std::function<std::string(std::string_view token)> stream_url;
};

class CloudContext {
 public:
  CloudContext(platform::CredentialStore& credentials, CloudHooks hooks);
  ~CloudContext();
  CloudContext(const CloudContext&) = delete;
  CloudContext& operator=(const CloudContext&) = delete;

  CloudEndpoint endpoint() const;
  std::uint64_t now() const { return hooks_.now_secs(); }
  const CloudHooks& hooks() const { return hooks_; }
  [[nodiscard]] std::expected<HttpClient, core::ApiError> agent_client() const;
  [[nodiscard]] std::expected<HttpClient, core::ApiError> transfer_client() const;
  void warn(std::string_view target, std::string_view message) const;
  void info(std::string_view target, std::string_view message) const;
  void register_secret(std::string_view secret) const;
  platform::Clock::time_point steady_now() const { return hooks_.clock->now(); }
  std::string stream_url(std::string_view token) const;

  // A copy of the slot (the first use loads it from the credential store).
  std::optional<CloudSession> session();
  CloudSessionInfo session_info();
  [[nodiscard]] std::expected<std::string, core::ApiError> current_user_id();

  // Keeps the session (tokens registered for redaction, entry written, then
  // the slot swapped) or, with none, clears it (stream tickets dropped, entry
  // deleted, slot emptied). Announces nothing.
  [[nodiscard]] std::expected<void, core::ApiError> store(std::optional<CloudSession> session);
  // Emits `cloudSessionChanged` for the slot as it stands, then tells the
  // App MCP server.
  void notify();

  // The one token refresh allowed at a time.
  std::mutex& refresh_lock() { return refresh_mutex_; }
  StreamRegistry& streams() { return streams_; }
  DownloadTurns& download_turns() { return download_turns_; }
  DownloadClaims& download_claims() { return download_claims_; }
  // The resumable uploads this process drives.
  UploadSessions& upload_sessions() { return *upload_sessions_; }
  platform::CredentialStore& credentials() { return credentials_; }

 private:
  void load_once();
  std::string target() const;

  platform::CredentialStore& credentials_;
  CloudHooks hooks_;
  std::once_flag loaded_;
  std::mutex session_mutex_;  // guards session_
  std::optional<CloudSession> session_;
  std::mutex refresh_mutex_;  // guards no data: held while a refresh runs
  StreamRegistry streams_;
  DownloadTurns download_turns_;
  DownloadClaims download_claims_;
  std::unique_ptr<UploadSessions> upload_sessions_;
};

}  // namespace novra::cloud
