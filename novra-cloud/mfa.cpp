/*
 * Runs two-step sign-in against the authentication service and reports its state. Each task first
 * fetches the user record and picks a factor from it; verifying and switching off then share one
 * challenge-and-verify step, which replaces the stored session. The status joins two sources: the
 * user record tells whether a factor is enrolled, the access token's claims tell when a code was
 * last given. That is why the status is read only after the new session is stored.
 */
#include "novra-cloud/mfa.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-cloud/auth_response.hpp"
#include "novra-core/base64.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "novra-cloud/sign_in.hpp"

namespace novra::cloud {

using nlohmann::json;

namespace {

core::ApiError invalid(std::string_view text) { return core::api_error_invalid_argument(text); }

// The pointer leads into `object` and is valid only as long as that lives. A member that is
// present but null gives a pointer to a null value, not nullptr.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The 2xx body as a parsed document; an empty body reads as null.
std::expected<core::json::Document, core::ApiError> auth_json_document(CloudContext& cloud, std::string_view method,
                                                                       std::string_view path,
                                                                       const std::optional<json>& body) {
  CloudReply reply = TRY(cloud_auth_call_retry(cloud, method, path, body));
  if (reply.status < 200 || reply.status > 299)
    return std::unexpected(cloud_error_from_response(reply.status, reply.body));
  // A reply without a body, or with white space only, is not valid JSON, so the text "null" is
  // parsed in its place.
  std::string_view trimmed = core::unicode_trim(reply.body);
  auto doc = core::json::parse(trimmed.empty() ? std::string("null") : std::string(trimmed));
  if (!doc)
    return std::unexpected(core::api_error_internal(fmt::format("cloud: {} json: {}", path, doc.error().text())));
  return std::move(*doc);
}

// The library also counts unsigned values as integers, and its parser stores non-negative numbers
// as unsigned, so an ordinary timestamp takes the second branch. Fractions such as 1.5 and values
// above the signed 64-bit maximum give nullopt.
std::optional<std::int64_t> json_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

}  // namespace

void write_json(core::json::Writer& w, const MfaEnrollment& e) {
  w.begin_object()
      .member("secret", e.secret)
      .member("otpauthUri", e.otpauthUri)
      .member("issuer", e.issuer)
      .member("account", e.account)
      .end_object();
}

// Times go out in milliseconds, as mfa_status_from fills them; graceEndsAt is written as null in
// every case.
void write_json(core::json::Writer& w, const MfaStatus& s) {
  w.begin_object()
      .member("enrolled", s.enrolled)
      .member("enrolledAt", s.enrolledAt)
      .member("verifiedAt", s.verifiedAt)
      .member("verifiedRecently", s.verifiedRecently)
      .member("validUntil", s.validUntil)
      .member("required", s.required)
      .key("graceEndsAt")
      .null()
      .member("recoveryCodesLeft", s.recoveryCodesLeft)
      .end_object();
}

std::expected<std::string, core::ApiError> mfa_code_digits(std::string_view code) {
  // "123 456" passes as 123456, while "12345" is rejected before a request is spent on it.
  std::string digits = keep_ascii_digits(code);
  if (digits.size() != 6) return std::unexpected(invalid("cloud:mfa_invalid_code: enter the 6-digit code from your app"));
  return digits;
}

bool mfa_factor_is_totp(const json& factor) { return text_member(factor, "factor_type") == "totp"; }
bool mfa_factor_is_verified(const json& factor) { return text_member(factor, "status") == "verified"; }

std::vector<json> mfa_totp_factors(const json& user) {
  std::vector<json> out;
  const json* factors = member(user, "factors");
  // A record without a factor list counts as one with no factors, not as an error.
  if (!factors || !factors->is_array()) return out;
  for (const json& f : *factors)
    if (mfa_factor_is_totp(f)) out.push_back(f);
  return out;
}

// The first verified factor in the service's order decides, the same one mfa_status_from reports
// on.
std::optional<std::string> mfa_verified_totp_id(const json& user) {
  for (const json& f : mfa_totp_factors(user))
    if (mfa_factor_is_verified(f)) return text_member(f, "id");
  return std::nullopt;
}

// A factor without a text id is left out, since the id is needed to build its request path.
std::vector<std::string> mfa_unverified_totp_ids(const json& user) {
  std::vector<std::string> out;
  for (const json& f : mfa_totp_factors(user))
    if (!mfa_factor_is_verified(f))
      if (auto id = text_member(f, "id")) out.push_back(std::move(*id));
  return out;
}

// Compares the timestamps as text, which matches their order in time as long as they share one
// format and offset. A factor without a date sorts as the oldest.
bool mfa_created_at_less(const json& a, const json& b) {
  return text_member(a, "created_at").value_or("") < text_member(b, "created_at").value_or("");
}

// Only decodes the claims; the signature is not checked, so nothing here proves that the token is
// genuine.
std::optional<json> token_claims(std::string_view access_token) {
  std::size_t dot = access_token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view segment = access_token.substr(dot + 1);
  // From "h.p.s" this leaves "p". Without a second dot, find gives npos and the whole rest is
  // kept. Padding is stripped next because the decoder expects none.
  segment = segment.substr(0, segment.find('.'));
  while (!segment.empty() && segment.back() == '=') segment.remove_suffix(1);
  auto bytes = core::base64url_decode_unpadded(segment);
  if (!bytes) return std::nullopt;
  auto value = core::json::read_text(std::move(*bytes), core::json::read_free_value);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// `now` and the token's timestamps are in seconds, while the times in the result are in
// milliseconds.
MfaStatus mfa_status_from(const json& user, std::string_view access_token, std::int64_t now) {
  MfaStatus s;
  for (const json& f : mfa_totp_factors(user)) {
    if (!mfa_factor_is_verified(f)) continue;
    s.enrolled = true;
    // A missing or unreadable date leaves enrolledAt empty; the factor still counts as enrolled.
    if (auto created = text_member(f, "created_at"))
      if (auto at = core::utc_timestamp_parse(*created)) s.enrolledAt = at->seconds * 1000;
    break;
  }

  std::optional<json> claims = token_claims(access_token);
  // Without readable claims, or without the aal member, this is false and no verification is
  // reported.
  bool level_two = claims && text_member(*claims, "aal") == "aal2";
  std::optional<std::int64_t> latest;
  if (const json* amr = claims ? member(*claims, "amr") : nullptr; amr && amr->is_array()) {
    for (const json& entry : *amr) {
      if (text_member(entry, "method") != "totp") continue;
      const json* ts = member(entry, "timestamp");
      if (!ts) continue;
      auto t = json_i64(*ts);
      // Keeps the greatest timestamp, so the order of the amr entries does not matter.
      if (t && (!latest || *t > *latest)) latest = t;
    }
  }
  // Both signs are needed: a totp entry in a token below aal2 leaves verifiedAt empty.
  if (level_two && latest) {
    s.verifiedAt = *latest * 1000;
    // With a code given at second 1000, the window of 43200 holds up to second 44199 and is over
    // at 44200; validUntil is then 44200000.
    if (now - *latest < kMfaRecentWindow) {
      s.verifiedRecently = true;
      s.validUntil = *latest * 1000 + kMfaRecentWindow * 1000;
    }
  }
  return s;
}

std::expected<json, core::ApiError> cloud_auth_json(CloudContext& cloud, std::string_view method, std::string_view path,
                                                    const std::optional<json>& body) {
  core::json::Document doc = TRY(auth_json_document(cloud, method, path, body));
  auto value = core::json::read_free_value(doc.root());
  if (!value)
    return std::unexpected(core::api_error_internal(fmt::format("cloud: {} json: {}", path, value.error().text())));
  return std::move(*value);
}

std::expected<MfaStatus, core::ApiError> cloud_mfa_status_read(CloudContext& cloud) {
  json user = TRY(cloud_auth_json(cloud, "GET", "user", std::nullopt));
  std::string token = TRY(cloud_access_token(cloud));
  return mfa_status_from(user, token, static_cast<std::int64_t>(cloud.now()));
}

std::expected<MfaEnrollment, core::ApiError> cloud_mfa_enroll_task(CloudContext& cloud) {
  json user = TRY(cloud_auth_json(cloud, "GET", "user", std::nullopt));
  // Stops before anything is deleted or created, so a working factor is not touched by a second
  // enrolment.
  if (mfa_verified_totp_id(user))
    return std::unexpected(invalid("cloud:mfa_already_on: two-step sign-in is already on"));
  // Leftovers of abandoned enrolments; whatever becomes of each deletion, the
  // enrolment goes on.
  for (const std::string& id : mfa_unverified_totp_ids(user))
    (void)cloud_auth_call_retry(cloud, "DELETE", "factors/" + id, std::nullopt);

  std::string issuer = cloud.hooks().product_name.value_or("Novra");
  std::string account = text_member(user, "email").value_or("");
  json created = TRY(cloud_auth_json(
      cloud, "POST", "factors",
      json{{"factor_type", "totp"}, {"friendly_name", issuer + " authenticator"}, {"issuer", issuer}}));
  // Secret and URI start as null and stay so when the reply lacks them, which the caller has to
  // expect.
  MfaEnrollment e{nullptr, nullptr, issuer, account};
  if (const json* totp = member(created, "totp")) {
    if (const json* secret = member(*totp, "secret")) e.secret = *secret;
    if (const json* uri = member(*totp, "uri")) e.otpauthUri = *uri;
  }
  // An otpauth URI contains the secret as well, so both are registered, and before either leaves
  // this function. The type test is needed because get throws on anything but a string.
  if (e.secret.is_string()) cloud.register_secret(e.secret.get<std::string>());
  if (e.otpauthUri.is_string()) cloud.register_secret(e.otpauthUri.get<std::string>());
  return e;
}

// Trades a code for a new session: the challenge yields an id, the verification answers with fresh
// tokens, and these replace the stored session. Any failure before the store leaves the session
// unreplaced by this function.
std::expected<void, core::ApiError> cloud_mfa_challenge_verify(CloudContext& cloud, const std::string& factor_id,
                                                               const std::string& digits) {
  json challenge = TRY(cloud_auth_json(cloud, "POST", "factors/" + factor_id + "/challenge", json::object()));
  auto challenge_id = text_member(challenge, "id");
  if (!challenge_id) return std::unexpected(api_error_internal_msg("cloud: no challenge id"));
  core::json::Document verified = TRY(auth_json_document(cloud, "POST", "factors/" + factor_id + "/verify",
                                                         json{{"challenge_id", *challenge_id}, {"code", digits}}));
  // Read after both requests, so that a session replaced in the meantime is the one handed on.
  std::optional<CloudSession> current = cloud.session();
  auto reply = read_auth_response(verified.root());
  if (!reply)
    return std::unexpected(core::api_error_internal(fmt::format("cloud: mfa session json: {}", reply.error().text())));
  // Both tokens are registered before the steps that can still fail.
  cloud.register_secret(reply->access_token);
  cloud.register_secret(reply->refresh_token);
  CloudSession next = TRY(cloud_session_from_auth(*reply, cloud.now(), current));
  TRY(cloud.store(std::move(next)));
  // Reached only once the session is stored, so nobody is notified of one that failed to be saved.
  cloud.notify();
  return {};
}

std::expected<MfaStatus, core::ApiError> cloud_mfa_verify_task(CloudContext& cloud, const std::string& digits) {
  json user = TRY(cloud_auth_json(cloud, "GET", "user", std::nullopt));
  std::optional<std::string> factor = mfa_verified_totp_id(user);
  // With no verified factor the code is taken as the end of an enrolment, so the newest unverified
  // one is tried.
  if (!factor) {
    std::vector<json> unverified;
    for (const json& f : mfa_totp_factors(user))
      if (!mfa_factor_is_verified(f)) unverified.push_back(f);
    // Sorted from oldest to newest, so back() is the latest; of two with equal dates, the one
    // listed later wins.
    std::stable_sort(unverified.begin(), unverified.end(), mfa_created_at_less);
    if (!unverified.empty()) factor = text_member(unverified.back(), "id");
  }
  if (!factor) return std::unexpected(invalid("cloud:mfa_not_set_up: set up two-step sign-in first"));
  TRY(cloud_mfa_challenge_verify(cloud, *factor, digits));
  return cloud_mfa_status_read(cloud);
}

std::expected<MfaStatus, core::ApiError> cloud_mfa_unenroll_task(CloudContext& cloud, const std::string& digits) {
  json user = TRY(cloud_auth_json(cloud, "GET", "user", std::nullopt));
  std::optional<std::string> factor = mfa_verified_totp_id(user);
  if (!factor) return std::unexpected(invalid("cloud:mfa_not_set_up: two-step sign-in is already off"));
  // Has to pass before the deletion: a wrong code returns here and the factor stays.
  TRY(cloud_mfa_challenge_verify(cloud, *factor, digits));
  TRY(cloud_auth_json(cloud, "DELETE", "factors/" + *factor, std::nullopt));
  return cloud_mfa_status_read(cloud);
}

}  // namespace novra::cloud
