/*
 * Pins the exact JSON and the display text of API errors. The first test compares whole dumps, so
 * an added or missing member fails it; the second goes through a table of codes, each with two
 * spellings.
 */
#include "novra-core/api_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace novra::core {
namespace {

TEST(ApiError, JsonFormCarriesRetryableOnlyWhenSet) {
  EXPECT_EQ(api_error_to_json(api_error_not_found("x")).dump(),
            R"({"code":"notFound","message":"x","retryable":false})");
  // With no retryable value the member is left out, which differs from the explicit false above.
  // The empty message is still written.
  EXPECT_EQ(api_error_to_json(api_error_invalid_state("", std::nullopt)).dump(),
            R"({"code":"invalidState","message":""})");
  ApiError retry = api_error_internal("cloud: 503");
  retry.retryable = true;
  EXPECT_EQ(api_error_to_json(retry).dump(), R"({"code":"internal","message":"cloud: 503","retryable":true})");
}

TEST(ApiError, CodesHaveJsonTextsAndDisplayNames) {
  struct Case {
    ApiErrorCode code;
    const char* json;
    const char* name;
  };
  // The JSON text starts in lower case and the display name in upper case, so neither can stand in
  // for the other.
  const Case cases[] = {
      {ApiErrorCode::invalidState, "invalidState", "InvalidState"},
      {ApiErrorCode::notFound, "notFound", "NotFound"},
      {ApiErrorCode::invalidArgument, "invalidArgument", "InvalidArgument"},
      {ApiErrorCode::io, "io", "Io"},
      {ApiErrorCode::permissionDenied, "permissionDenied", "PermissionDenied"},
      {ApiErrorCode::busy, "busy", "Busy"},
      {ApiErrorCode::internal, "internal", "Internal"},
      {ApiErrorCode::moduleDisabled, "moduleDisabled", "ModuleDisabled"},
      {ApiErrorCode::pluginFailed, "pluginFailed", "PluginFailed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_error_code_json(c.code), c.json);
    EXPECT_EQ(api_error_code_name(c.code), c.name);
  }
  // The readable form uses the display name, not the JSON text.
  EXPECT_EQ(api_error_text(api_error_not_found("x")), "NotFound: x");
}

}  // namespace
}  // namespace novra::core
