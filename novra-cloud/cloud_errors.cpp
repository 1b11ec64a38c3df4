#include "novra-cloud/cloud_errors.hpp"

#include <array>

#include <fmt/format.h>

#include "novra-cloud/json_members.hpp"

namespace novra::cloud {

using core::ApiError;
using core::ApiErrorCode;

namespace {

ApiError make(ApiErrorCode code, std::string message, bool retryable) {
  return ApiError{code, std::move(message), retryable};
}

std::optional<core::json::Document> parse_body(std::string_view body) {
  auto doc = core::json::parse(std::string(body));
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<std::string> first_string(const std::optional<core::json::Document>& doc,
                                        std::initializer_list<std::string_view> keys) {
  if (!doc) return std::nullopt;
  for (std::string_view key : keys)
    if (auto s = json_string_member(*doc, key)) return s;
  return std::nullopt;
}

}  // namespace

ApiError cloud_network_error(std::string_view context, std::string_view error) {
  return make(ApiErrorCode::internal, fmt::format("cloud:network: couldn't reach Novra Cloud ({}): {}", context, error),
              true);
}

ApiError cloud_error_from_response(std::uint16_t status, std::string_view body) {
  auto doc = parse_body(body);
  std::string code;
  if (auto c = first_string(doc, {"error_code", "error"})) {
    code = std::move(*c);
  } else if (status == 429) {
    code = "over_request_rate_limit";
  } else if (status < 500) {
    code = fmt::format("http_{}", status);
  } else {
    code = "unexpected_failure";
  }
  std::string message = first_string(doc, {"msg", "message", "error_description"})
                            .value_or(fmt::format("HTTP {}", status));
  std::string text = fmt::format("cloud:{}: {}", code, message);
  if (status == 429) return make(ApiErrorCode::busy, std::move(text), true);
  if (status >= 500) return make(ApiErrorCode::internal, std::move(text), true);
  return make(ApiErrorCode::invalidArgument, std::move(text), false);
}

ApiError cloud_not_signed_in() {
  return make(ApiErrorCode::invalidState, "cloud:not_signed_in: sign in to Novra Cloud", true);
}

ApiError storage_error_from_response(std::uint16_t status, std::string_view body) {
  std::string message = json_string_member(body, "message").value_or(fmt::format("HTTP {}", status));
  std::string text = fmt::format("storage:{}: {}", status, message);
  if (status == 401 || status == 403) return make(ApiErrorCode::permissionDenied, std::move(text), false);
  if (status >= 500) return make(ApiErrorCode::internal, std::move(text), true);
  return make(ApiErrorCode::invalidArgument, std::move(text), false);
}

ApiError api_error_internal_msg(std::string_view text) { return make(ApiErrorCode::internal, std::string(text), false); }

ApiError api_error_from_json(const core::json::Error& error) {
  return make(ApiErrorCode::internal, error.text(), false);
}

bool storage_is_duplicate(std::uint16_t status, std::string_view body) {
  if (status != 409 && status != 400) return false;
  return body.find("Duplicate") != std::string_view::npos || body.find("already exists") != std::string_view::npos;
}

std::optional<std::string> usable_retry_after(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (char c : *header)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  std::string_view v = *header;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(v);
}

ApiError pg_error_from_response(std::uint16_t status, std::string_view body,
                                std::optional<std::string_view> retry_after_digits) {
  auto doc = parse_body(body);
  std::optional<std::string> code = doc ? json_string_member(*doc, "code") : std::nullopt;
  if (code && code->empty()) code.reset();
  std::string code_text = code.value_or(fmt::format("http_{}", status));
  std::string message =
      (doc ? json_string_member(*doc, "message") : std::nullopt).value_or(fmt::format("HTTP {}", status));

  struct Mapped {
    std::string_view sqlstate;
    ApiErrorCode code;
  };
  static constexpr std::array<Mapped, 7> kSqlStates = {{
      {"42501", ApiErrorCode::permissionDenied},
      {"28000", ApiErrorCode::invalidState},
      {"22023", ApiErrorCode::invalidArgument},
      {"23505", ApiErrorCode::invalidArgument},
      {"23514", ApiErrorCode::invalidArgument},
      {"22P02", ApiErrorCode::invalidArgument},
      {"54000", ApiErrorCode::invalidArgument},
  }};
  ApiErrorCode api_code = status >= 500 ? ApiErrorCode::internal : ApiErrorCode::invalidArgument;
  for (const auto& m : kSqlStates)
    if (m.sqlstate == code_text) api_code = m.code;
  bool retryable = status >= 500 || status == 429;
  std::string suffix = retry_after_digits ? fmt::format(" (retry after {}s)", *retry_after_digits) : "";
  return make(api_code, fmt::format("pg:{}: {}{}", code_text, message, suffix), retryable);
}

}  // namespace novra::cloud
