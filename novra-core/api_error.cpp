/*
 * Builds error values and renders them in two ways, as a JSON object and as one line of text. Each
 * rendering turns the code into a name by using its number as an index into a table, so both
 * tables depend on the enumerators' order. The per-code constructors differ only in the code they
 * hand to one shared helper.
 */
#include "novra-core/api_error.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

namespace novra::core {
namespace {
// Entry n names the enumerator whose value is n: busy is 5 and finds the sixth entry. A new code
// needs its name at the same position in both tables; a number past the end makes at() throw
// std::out_of_range.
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
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // keys in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(api_error_code_json(error.code));
  out["message"] = error.message;
  // The test is on the optional, not on the value inside it: a stored false is still written, and
  // only an unset one is left out.
  if (error.retryable) out["retryable"] = *error.retryable;
  return out;
}

std::string api_error_text(const ApiError& error) {
  std::string out(api_error_code_name(error.code));
  out += ": ";
  out += error.message;
  return out;
}

ApiError api_error_invalid_state(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::invalidState, std::string(message), retryable);
}
ApiError api_error_not_found(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::notFound, std::string(message), retryable);
}
ApiError api_error_invalid_argument(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::invalidArgument, std::string(message), retryable);
}
ApiError api_error_io(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::io, std::string(message), retryable);
}
ApiError api_error_permission_denied(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::permissionDenied, std::string(message), retryable);
}
ApiError api_error_busy(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::busy, std::string(message), retryable);
}
ApiError api_error_internal(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::internal, std::string(message), retryable);
}
ApiError api_error_module_disabled(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::moduleDisabled, std::string(message), retryable);
}
ApiError api_error_plugin_failed(std::string_view message, std::optional<bool> retryable) {
  return make(ApiErrorCode::pluginFailed, std::string(message), retryable);
}
// The text comes from the error's own category; the number itself is not kept, so callers can't
// get it back from the result.
ApiError api_error_from_io(const std::error_code& error) {
  return make(ApiErrorCode::io, error.message(), false);
}

}  // namespace novra::core
