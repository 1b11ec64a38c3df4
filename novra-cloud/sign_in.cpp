/*
 * Signs a user in with a code sent by e-mail, in two rounds. The check functions clean and judge
 * the input without touching the network; their results are what the two tasks post to the auth
 * service. The first task asks for a code, the second trades address and code for a session,
 * stores it and then announces it. The session query reads that stored state back.
 */
#include "novra-cloud/sign_in.hpp"

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-cloud/auth_response.hpp"
#include "novra-cloud/cloud_endpoint.hpp"
#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_requests.hpp"

namespace novra::cloud {

// Lets a code be pasted with separators: "123 456" and "123-456" both become "123456".
std::string keep_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes UTF-8 by hand, because white space such as U+3000 takes several bytes and a bytewise
// test would miss it.
bool holds_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the s[i +
    // k] reads below in bounds.
    if (i + len > s.size()) len = 1;
    // Keeps the payload bits of the lead byte. For E3 80 80, len is 3 and the mask 0x0F, giving 3;
    // the two following bytes then make it 0xC0 and 0x3000.
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (is_unicode_white_space(c)) return true;
    i += len;
  }
  return false;
}

}  // namespace

bool email_looks_valid(std::string_view address) {
  std::string_view a = core::unicode_trim(address);
  std::size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = a.substr(at + 1);
  // Must precede domain.front(): a domain that holds a "." is not empty, whereas "name@" would
  // leave nothing to read.
  if (domain.find('.') == std::string_view::npos) return false;
  if (domain.front() == '.') return false;
  if (a.size() > 254) return false;
  if (a.back() == '.') return false;
  return !holds_white_space(a);
}

std::expected<std::string, core::ApiError> cloud_send_code_check(std::string_view email) {
  std::string_view trimmed = core::unicode_trim(email);
  if (!email_looks_valid(trimmed))
    return std::unexpected(core::api_error_invalid_argument("cloud:email_address_invalid: enter a valid email address"));
  return std::string(trimmed);
}

std::expected<VerifyCodeArgs, core::ApiError> cloud_verify_code_check(std::string_view email, std::string_view code) {
  std::string_view trimmed = core::unicode_trim(email);
  std::string token = keep_ascii_digits(code);
  // The length is counted after the other characters are dropped, so "123 456" counts as 6. A bad
  // address and a bad code share one error.
  if (!email_looks_valid(trimmed) || token.size() < 6 || token.size() > 10)
    return std::unexpected(
        core::api_error_invalid_argument("cloud:otp_invalid: check the code and try again"));
  return VerifyCodeArgs{std::string(trimmed), std::move(token)};
}

std::expected<void, core::ApiError> cloud_send_code_task(CloudContext& cloud, const std::string& email) {
  CloudEndpoint endpoint = cloud.endpoint();
  if (auto none = cloud_endpoint_unconfigured(endpoint)) return std::unexpected(std::move(*none));
  HttpClient client = TRY(cloud.agent_client());
  // No access token is passed, since the user has no session yet at this point.
  HttpRequest request = cloud_request("POST", endpoint.base_url + "/auth/v1/otp", endpoint, std::nullopt);
  set_json_body(request, compact_json(nlohmann::json{{"email", email}, {"create_user", true}}));
  CloudReply reply = cloud_read_response(TRY(cloud_send(client, request, "send code")));
  if (reply.status >= 200 && reply.status <= 299) return {};
  return std::unexpected(cloud_error_from_response(reply.status, reply.body));
}

std::expected<CloudSessionInfo, core::ApiError> cloud_verify_code_task(CloudContext& cloud, const VerifyCodeArgs& args) {
  CloudEndpoint endpoint = cloud.endpoint();
  if (auto none = cloud_endpoint_unconfigured(endpoint)) return std::unexpected(std::move(*none));
  HttpClient client = TRY(cloud.agent_client());
  HttpRequest request = cloud_request("POST", endpoint.base_url + "/auth/v1/verify", endpoint, std::nullopt);
  set_json_body(request, compact_json(nlohmann::json{{"type", "email"}, {"email", args.email}, {"token", args.token}}));
  CloudReply reply = cloud_read_response(TRY(cloud_send(client, request, "verify code")));
  if (reply.status < 200 || reply.status > 299)
    return std::unexpected(cloud_error_from_response(reply.status, reply.body));
  // Takes the body away from the reply, so the status branch above has to use it first.
  auto auth = parse_auth_response(cloud, std::move(reply.body));
  if (!auth) return std::unexpected(core::api_error_internal(fmt::format("cloud: verify json: {}", auth.error().text())));
  CloudSession session = TRY(cloud_session_from_auth(*auth, cloud.now(), std::nullopt));
  // Storing comes before notify(), and a failed store returns here, so no sign-in is announced
  // that was not kept.
  TRY(cloud.store(std::move(session)));
  cloud.notify();
  return cloud.session_info();
}

CloudSessionInfo cloud_session_task(CloudContext& cloud) {
  CloudSessionInfo info = cloud.session_info();
  if (info.signedIn && cloud.hooks().mcp_ensure_running) cloud.hooks().mcp_ensure_running();
  return info;
}

}  // namespace novra::cloud
