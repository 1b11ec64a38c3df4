#pragma once
// Two-step sign-in: TOTP factors kept by the authentication service. The
// program never computes a code; it creates, challenges, verifies and
// deletes factors and reads the state from the user record and the access
// token's claims (aal, amr), which only serve for reporting.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

inline constexpr std::int64_t kMfaRecentWindow = 43200;

struct MfaEnrollment {
  nlohmann::json secret;      // as received; null when missing
  nlohmann::json otpauthUri;  // as received; null when missing
  std::string issuer;
  std::string account;
};

struct MfaStatus {
  bool enrolled = false;
  std::optional<std::int64_t> enrolledAt;
  std::optional<std::int64_t> verifiedAt;
  bool verifiedRecently = false;
  std::optional<std::int64_t> validUntil;
  bool required = false;
  std::int64_t recoveryCodesLeft = 0;
};

void write_json(core::json::Writer& w, const MfaEnrollment& e);
void write_json(core::json::Writer& w, const MfaStatus& s);

// Exactly six ASCII digits once everything else is dropped.
[[nodiscard]] std::expected<std::string, core::ApiError> mfa_code_digits(std::string_view code);

// Factor rules on the user record, as the service sends it.
std::vector<nlohmann::json> mfa_totp_factors(const nlohmann::json& user);
bool mfa_factor_is_totp(const nlohmann::json& factor);
bool mfa_factor_is_verified(const nlohmann::json& factor);
std::optional<std::string> mfa_verified_totp_id(const nlohmann::json& user);
std::vector<std::string> mfa_unverified_totp_ids(const nlohmann::json& user);
bool mfa_created_at_less(const nlohmann::json& a, const nlohmann::json& b);

// The status from a user record, an access token and the time.
MfaStatus mfa_status_from(const nlohmann::json& user, std::string_view access_token, std::int64_t now);
// The claims segment of a token, when it decodes to JSON.
std::optional<nlohmann::json> token_claims(std::string_view access_token);

// One authenticated request of the authentication service, its 2xx body as
// JSON (null when empty).
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> cloud_auth_json(CloudContext& cloud, std::string_view method,
                                                              std::string_view path,
                                                              const std::optional<nlohmann::json>& body);

[[nodiscard]] std::expected<MfaStatus, core::ApiError> cloud_mfa_status_read(CloudContext& cloud);
[[nodiscard]] std::expected<MfaEnrollment, core::ApiError> cloud_mfa_enroll_task(CloudContext& cloud);
[[nodiscard]] std::expected<void, core::ApiError> cloud_mfa_challenge_verify(CloudContext& cloud, const std::string& factor_id,
                                                               const std::string& digits);
[[nodiscard]] std::expected<MfaStatus, core::ApiError> cloud_mfa_verify_task(CloudContext& cloud, const std::string& digits);
[[nodiscard]] std::expected<MfaStatus, core::ApiError> cloud_mfa_unenroll_task(CloudContext& cloud, const std::string& digits);

}  // namespace novra::cloud
