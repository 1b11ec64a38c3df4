#include "novra-core/api_error.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

namespace novra::core {
namespace {
constexpr std::array<std::string_view, 9> kJsonTexts = {
    "invalidState", "notFound", "invalidArgument", "io",          "permissionDenied",
    "busy",         "internal", "moduleDisabled",  "pluginFailed"};
constexpr std::array<std::string_view, 9> kNames = {
    "InvalidState", "NotFound", "InvalidArgument", "Io",          "PermissionDenied",
    "Busy",         "Internal", "ModuleDisabled",  "PluginFailed"};

ApiError make(ApiErrorCode code, std::string message, std::optional<bool> retryable) {
  return ApiError{code, std::move(message), retryable};
}
}  // namespace

std::string_view api_error_code_json(ApiErrorCode code) {
  return kJsonTexts.at(static_cast<std::size_t>(code));
}

std::string_view api_error_code_name(ApiErrorCode code) {
  return kNames.at(static_cast<std::size_t>(code));
}

nlohmann::ordered_json api_error_to_json(const ApiError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(api_error_code_json(error.code));
  out["message"] = error.message;
  if (error.retryable) out["retryable"] = *error.retryable;
  return out;
}

std::string api_error_text(const ApiError& error) {
  std::string out(api_error_code_name(error.code));
  out += ": ";
  out += error.message;
  return out;
}

ApiError api_error_new(std::string_view message, ApiErrorCode code) {
  return make(code, std::string(message), false);
}
ApiError api_error_new_unset(std::string_view message, ApiErrorCode code) {
  return make(code, std::string(message), std::nullopt);
}
ApiError api_error_io(std::string message) { return make(ApiErrorCode::io, std::move(message), false); }
ApiError api_error_io_str(std::string_view message) {
  return make(ApiErrorCode::io, std::string(message), false);
}
ApiError api_error_from_io(const std::error_code& error) {
  return make(ApiErrorCode::io, error.message(), false);
}
ApiError api_error_internal(std::string_view failure) {
  return make(ApiErrorCode::internal, std::string(failure), false);
}
ApiError api_error_internal_text(std::string message) {
  return make(ApiErrorCode::internal, std::move(message), false);
}

}  // namespace novra::core
