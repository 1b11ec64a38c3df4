#include "novra-cloud/cloud_context.hpp"

#include <chrono>

#include <fmt/format.h>

#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/upload_sessions.hpp"

namespace novra::cloud {

std::uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

CloudContext::CloudContext(platform::CredentialStore& credentials, CloudHooks hooks)
    : credentials_(credentials), hooks_(std::move(hooks)), upload_sessions_(std::make_unique<UploadSessions>()) {}

CloudContext::~CloudContext() = default;

CloudEndpoint CloudContext::endpoint() const { return cloud_endpoint_from(hooks_.settings(), hooks_.built_in); }

namespace {

std::expected<HttpClient, core::ApiError> client_from(
    const std::function<std::expected<HttpClient, core::ApiError>()>& build) {
  if (!build) return std::unexpected(core::api_error_internal("cloud: no HTTP client"));
  return build();
}

}  // namespace

std::expected<HttpClient, core::ApiError> CloudContext::agent_client() const { return client_from(hooks_.agent_client); }

std::expected<HttpClient, core::ApiError> CloudContext::transfer_client() const {
  return client_from(hooks_.transfer_client);
}

std::string CloudContext::stream_url(std::string_view token) const {
  return hooks_.stream_url ? hooks_.stream_url(token) : std::string(token);
}

void CloudContext::warn(std::string_view target, std::string_view message) const {
  if (hooks_.warn) hooks_.warn(target, message);
}

void CloudContext::info(std::string_view target, std::string_view message) const {
  if (hooks_.info) hooks_.info(target, message);
}

void CloudContext::register_secret(std::string_view secret) const {
  if (hooks_.register_secret) hooks_.register_secret(secret);
}

std::string CloudContext::target() const {
  return platform::credential_target(kCloudCredentialService, kCloudCredentialAccount);
}

// An entry that is missing, unreadable or not a session leaves the slot
// empty and is not touched: the next store or clear replaces or deletes it.
void CloudContext::load_once() {
  std::call_once(loaded_, [this] {
    auto secret = credentials_.read(target());
    if (!secret) return;
    auto session = parse_cloud_session_entry(std::move(*secret));
    if (!session) return;
    register_secret(session->access);
    register_secret(session->refresh);
    std::lock_guard lock(session_mutex_);
    session_ = std::move(*session);
  });
}

std::optional<CloudSession> CloudContext::session() {
  load_once();
  std::lock_guard lock(session_mutex_);
  return session_;
}

CloudSessionInfo CloudContext::session_info() {
  load_once();
  std::lock_guard lock(session_mutex_);
  return cloud_session_info(session_);
}

std::expected<std::string, core::ApiError> CloudContext::current_user_id() {
  auto s = session();
  if (!s) return std::unexpected(cloud_not_signed_in());
  return s->user_id;
}

std::expected<void, core::ApiError> CloudContext::store(std::optional<CloudSession> session) {
  load_once();
  if (session) {
    register_secret(session->access);
    register_secret(session->refresh);
    auto text = cloud_session_entry_text(*session);
    if (!text) return std::unexpected(core::api_error_internal(fmt::format("keychain write: {}", text.error().text)));
    auto written = credentials_.write(target(), kCloudCredentialAccount, *text);
    if (!written) {
      if (written.error().kind == platform::CredentialErrorKind::unavailable)
        return std::unexpected(api_error_internal_msg("keychain unavailable"));
      return std::unexpected(core::api_error_internal(fmt::format("keychain write: {}", written.error().message)));
    }
    std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
    return {};
  }

  {
    auto streams = streams_.lock();
    streams.tickets.clear();
  }
  // A failed deletion still empties memory, but is reported: otherwise the
  // next start would come up signed in again. A store that cannot be reached
  // holds nothing to delete.
  std::optional<core::ApiError> failure;
  auto removed = credentials_.remove(target());
  if (!removed && removed.error().kind != platform::CredentialErrorKind::no_entry &&
      removed.error().kind != platform::CredentialErrorKind::unavailable) {
    warn("cloud", fmt::format("keychain delete failed: {}", removed.error().message));
    failure = core::api_error_internal(fmt::format("keychain delete: {}", removed.error().message));
  }
  {
    std::lock_guard lock(session_mutex_);
    session_.reset();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

void CloudContext::notify() {
  CloudSessionInfo info = session_info();
  if (hooks_.session_changed) hooks_.session_changed(info);
  if (hooks_.mcp_session_changed) hooks_.mcp_session_changed();
}

}  // namespace novra::cloud
