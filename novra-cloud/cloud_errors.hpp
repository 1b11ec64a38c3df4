#pragma once
// How every failure of a conversation with the cloud backend becomes a
// command error, with a fixed text form, code and retryable flag:
//   "cloud:network: couldn't reach Novra Cloud (<context>): <error>"  internal, retryable
//   "cloud:<code>: <message>"      auth-shaped replies; 429 busy, 5xx internal (both retryable), else invalidArgument
//   "cloud:not_signed_in: sign in to Novra Cloud"                     invalidState, retryable
//   "storage:<status>: <message>"  401/403 permissionDenied, 5xx internal retryable, else invalidArgument
//   "pg:<code>: <message>[ (retry after <n>s)]"  database functions, see pg_error_from_response
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_error.hpp"

namespace novra::cloud {

core::ApiError cloud_network_error(std::string_view context, std::string_view error);
core::ApiError cloud_error_from_response(std::uint16_t status, std::string_view body);
core::ApiError cloud_not_signed_in();
core::ApiError storage_error_from_response(std::uint16_t status, std::string_view body);
core::ApiError api_error_internal_msg(std::string_view text);
core::ApiError api_error_from_json(const core::json::Error& error);

// A 400 or 409 reply whose raw body says the object is already there.
bool storage_is_duplicate(std::uint16_t status, std::string_view body);

// The delay-seconds of a retry-after header: visible ASCII and tabs only,
// and once trimmed one or more ASCII digits, kept as written.
std::optional<std::string> usable_retry_after(std::optional<std::string_view> header);
core::ApiError pg_error_from_response(std::uint16_t status, std::string_view body,
                                      std::optional<std::string_view> retry_after_digits);

}  // namespace novra::cloud
