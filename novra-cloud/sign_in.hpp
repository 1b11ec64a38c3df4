#pragma once
// E-mail code sign-in, the session query and sign-out. The checks run in the
// command before any request; the tasks block on the network and the
// credential store and run on the blocking pool.
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

// Only the ASCII digits 0-9, in their order.
std::string keep_ascii_digits(std::string_view text);
// Works on the trimmed address: an "@" that is not first, a "." somewhere
// after it but not right after it and not last, at most 254 bytes, and no
// white space anywhere.
bool email_looks_valid(std::string_view address);
bool is_unicode_white_space(char32_t c);

// The trimmed address, or "cloud:email_address_invalid: enter a valid email address".
[[nodiscard]] std::expected<std::string, core::ApiError> cloud_send_code_check(std::string_view email);
struct VerifyCodeArgs {
  std::string email;  // trimmed
  std::string token;  // 6 to 10 digits
};
// A bad address or code: "cloud:otp_invalid: check the code and try again".
[[nodiscard]] std::expected<VerifyCodeArgs, core::ApiError> cloud_verify_code_check(std::string_view email, std::string_view code);

[[nodiscard]] std::expected<void, core::ApiError> cloud_send_code_task(CloudContext& cloud, const std::string& email);
[[nodiscard]] std::expected<CloudSessionInfo, core::ApiError> cloud_verify_code_task(CloudContext& cloud, const VerifyCodeArgs& args);
CloudSessionInfo cloud_session_task(CloudContext& cloud);

}  // namespace novra::cloud
