#pragma once
// The one error value with which every named command fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace novra::core {

enum class ApiErrorCode : std::uint8_t {
  invalidState = 0,
  notFound = 1,
  invalidArgument = 2,
  io = 3,
  permissionDenied = 4,
  busy = 5,
  internal = 6,
  moduleDisabled = 7,
  pluginFailed = 8,
};

struct ApiError {
  ApiErrorCode code = ApiErrorCode::internal;
  std::string message;
  std::optional<bool> retryable;  // unset: left out of the JSON form

  bool operator==(const ApiError&) const = default;
};

// "invalidState", "notFound", ... as the web interface receives them.
std::string_view api_error_code_json(ApiErrorCode code);
// "InvalidState", "NotFound", ..., "Io": the names used in log lines and messages.
std::string_view api_error_code_name(ApiErrorCode code);

// {"code", "message"[, "retryable"]} in that order.
nlohmann::ordered_json api_error_to_json(const ApiError& error);
// "<Name>: <message>".
std::string api_error_text(const ApiError& error);

// One constructor per code. `retryable` is false unless given; std::nullopt
// leaves it out of the JSON form.
ApiError api_error_invalid_state(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_not_found(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_invalid_argument(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_io(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_permission_denied(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_busy(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_internal(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_module_disabled(std::string_view message, std::optional<bool> retryable = false);
ApiError api_error_plugin_failed(std::string_view message, std::optional<bool> retryable = false);
// An io error carrying the system's message.
ApiError api_error_from_io(const std::error_code& error);

}  // namespace novra::core
