/*
 * Pins down how failed cloud replies become errors, and how retry hints, RPC names and endpoint
 * settings are accepted or refused. Most tests walk a table of literal inputs, call one function
 * per row and compare the message, code and retry flag with the expected values. The message
 * prefix shows which converter built an error: "cloud:", "storage:" or "pg:". No server or fixture
 * takes part and the tests share no state, so a row can be added or moved freely.
 */
#include "novra-cloud/cloud_errors.hpp"

#include <gtest/gtest.h>

#include "novra-core/ids.hpp"

#include "novra-cloud/cloud_endpoint.hpp"
#include "novra-cloud/rpc_allow_list.hpp"

namespace novra::cloud {
namespace {

using core::ApiErrorCode;

// Row type of the two converters that need just a status and a body. The pg test declares its own,
// because its converter also takes a retry-after hint.
struct Expect {
  std::uint16_t status;
  std::string body;
  ApiErrorCode code;
  bool retryable;
  std::string message;
};

// The name after "cloud:" is the first usable string: a numeric error_code of 42 is passed over
// for "error", giving "cloud:weak: m". With no such field the status supplies it, so 429 becomes
// over_request_rate_limit, 500 and 502 unexpected_failure, and 404 http_404. The text works the
// same way: a null "msg" falls through to "message", and a body without either yields "HTTP
// <status>".
TEST(CloudErrorFromResponse, Table) {
  Expect cases[] = {
      {400, R"({"error_code":"otp_expired","msg":"Token has expired"})", ApiErrorCode::invalidArgument, false,
       "cloud:otp_expired: Token has expired"},
      {400, R"({"error":"invalid_grant","error_description":"Refresh token revoked"})", ApiErrorCode::invalidArgument,
       false, "cloud:invalid_grant: Refresh token revoked"},
      {400, R"({"error_code":42,"error":"weak","message":"m"})", ApiErrorCode::invalidArgument, false, "cloud:weak: m"},
      {429, "<html>slow down</html>", ApiErrorCode::busy, true, "cloud:over_request_rate_limit: HTTP 429"},
      {404, "", ApiErrorCode::invalidArgument, false, "cloud:http_404: HTTP 404"},
      {502, "", ApiErrorCode::internal, true, "cloud:unexpected_failure: HTTP 502"},
      {302, "", ApiErrorCode::invalidArgument, false, "cloud:http_302: HTTP 302"},
      {500, R"({"msg":null,"message":"db down"})", ApiErrorCode::internal, true, "cloud:unexpected_failure: db down"},
  };
  for (const auto& c : cases) {
    auto e = cloud_error_from_response(c.status, c.body);
    EXPECT_EQ(e.message, c.message) << c.body;
    EXPECT_EQ(e.code, c.code) << c.body;
    // The flag is an optional, and an empty optional does not equal false, so a row with false
    // demands that the converter set the flag.
    EXPECT_EQ(e.retryable, c.retryable) << c.body;
  }
}

// Here the status itself is the name in the message, whatever the body holds; a "message" that is
// not a string is replaced by "HTTP <status>". A 429 is flagged as not retryable, yet the download
// engine still retries it, since download_failure_retryable reads the status out of this text.
// Changing the "storage:<status>" form would therefore change retries too.
TEST(StorageErrorFromResponse, Table) {
  Expect cases[] = {
      {403, R"({"message":"new row violates policy"})", ApiErrorCode::permissionDenied, false,
       "storage:403: new row violates policy"},
      {503, "not json", ApiErrorCode::internal, true, "storage:503: HTTP 503"},
      {401, "", ApiErrorCode::permissionDenied, false, "storage:401: HTTP 401"},
      {404, R"({"message":7})", ApiErrorCode::invalidArgument, false, "storage:404: HTTP 404"},
      {429, "", ApiErrorCode::invalidArgument, false, "storage:429: HTTP 429"},
  };
  for (const auto& c : cases) {
    auto e = storage_error_from_response(c.status, c.body);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.retryable, c.retryable) << c.status;
  }
}

// Status and wording must both fit: "Duplicate" counts with 409 but not with 403, and "already
// exists" counts with 400 but not with 200. The match is case-sensitive, and the body need not be
// JSON.
TEST(StorageIsDuplicate, Table) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool duplicate;
  } cases[] = {{409, R"({"error":"Duplicate"})", true},   {400, "The resource already exists", true},
               {409, R"({"error":"Conflict"})", false},   {403, "Duplicate", false},
               {400, "duplicate", false},                 {200, "already exists", false}};
  for (const auto& c : cases) EXPECT_EQ(storage_is_duplicate(c.status, c.body), c.duplicate) << c.body;
}

// A known SQL state picks the code while the status still drives the retry flag: 54000 sent with
// 500 is invalidArgument but retryable. P0001 follows the status for both. A numeric or empty
// "code" counts as absent and gives "pg:http_400", though the body's message is kept.
TEST(PgErrorFromResponse, SqlStatesAndStatuses) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> retry_after;
    ApiErrorCode code;
    bool retryable;
    std::string message;
  } cases[] = {
      {403, R"({"code":"42501","message":"denied"})", {}, ApiErrorCode::permissionDenied, false, "pg:42501: denied"},
      {400, R"({"code":"28000","message":"m"})", {}, ApiErrorCode::invalidState, false, "pg:28000: m"},
      {400, R"({"code":"22023","message":"m"})", {}, ApiErrorCode::invalidArgument, false, "pg:22023: m"},
      {409, R"({"code":"23505","message":"taken"})", {}, ApiErrorCode::invalidArgument, false, "pg:23505: taken"},
      {400, R"({"code":"23514","message":"m"})", {}, ApiErrorCode::invalidArgument, false, "pg:23514: m"},
      {400, R"({"code":"22P02","message":"m"})", {}, ApiErrorCode::invalidArgument, false, "pg:22P02: m"},
      {500, R"({"code":"54000","message":"m"})", {}, ApiErrorCode::invalidArgument, true, "pg:54000: m"},
      {500, R"({"code":"P0001","message":"boom"})", {}, ApiErrorCode::internal, true, "pg:P0001: boom"},
      {400, R"({"code":"P0001","message":""})", {}, ApiErrorCode::invalidArgument, false, "pg:P0001: "},
      {429, "", "30", ApiErrorCode::invalidArgument, true, "pg:http_429: HTTP 429 (retry after 30s)"},
      {500, "<html>", {}, ApiErrorCode::internal, true, "pg:http_500: HTTP 500"},
      {400, R"({"code":23505,"message":"m"})", {}, ApiErrorCode::invalidArgument, false, "pg:http_400: m"},
      {400, R"({"code":"","message":"m"})", {}, ApiErrorCode::invalidArgument, false, "pg:http_400: m"},
      {503, "", "007", ApiErrorCode::internal, true, "pg:http_503: HTTP 503 (retry after 007s)"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> hint;
    // The view borrows the row's string, which is safe because c refers to the array element and
    // not to a copy.
    if (c.retry_after) hint = *c.retry_after;
    auto e = pg_error_from_response(c.status, c.body, hint);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.retryable, c.retryable) << c.message;
  }
}

// The result is text, not a number, so "007" keeps its zeros. Spaces and tabs around the digits
// are dropped; a sign, a fraction, a date or a control byte makes the whole value unusable.
TEST(RetryAfter, OnlyDelaySeconds) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> digits;
  } cases[] = {{"30", "30"},   {"  30 ", "30"}, {"\t30\t", "30"}, {"007", "007"},
               {"1.5", {}},    {"-1", {}},      {"Wed, 21 Oct 2026 07:28:00 GMT", {}},
               {"", {}},       {"   ", {}},     {"3\x01", {}},    {std::nullopt, {}}};
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    if (c.header) h = *c.header;
    EXPECT_EQ(usable_retry_after(h), c.digits) << c.header.value_or("<none>");
  }
}

TEST(RpcAllowList, ExactNamesOnly) {
  EXPECT_EQ(cloud_rpc_allow_list().size(), kCloudRpcAllowListSize);
  for (std::string_view name : {"get_me", "slug_available", "company_request_decide", "pf_upload_check", "pf_register",
                                "pf_set_acl", "pf_gc", "pf_download"})
    EXPECT_TRUE(cloud_rpc_allowed(name)) << name;
  for (std::string_view name : {"GET_ME", " get_me", "get_me1", "", "get_m", "pg_sleep"})
    EXPECT_FALSE(cloud_rpc_allowed(name)) << name;
  // The explicit length keeps the zero byte inside the view. Built from the literal alone, the
  // view would end at "get_me", which is an allowed name.
  EXPECT_FALSE(cloud_rpc_allowed(std::string_view("get_me\0", 7)));
  // No entry appears twice.
  auto list = cloud_rpc_allow_list();
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j) EXPECT_NE(list[i], list[j]);
}

// Address and key are taken as a pair: if either is missing or blank, both defaults apply, so a
// custom address is not combined with the built-in key. Surrounding spaces and all trailing
// slashes go, from the built-in address as well.
TEST(CloudEndpoint, SettingsOrBothDefaults) {
  const CloudEndpoint built_in{"https://built.example//", "built-key"};
  CloudEndpoint custom = cloud_endpoint_from({"  https://x.example///  ", " key "}, built_in);
  EXPECT_EQ(custom.base_url, "https://x.example");
  EXPECT_EQ(custom.publishable_key, "key");
  CloudEndpointSettings half[] = {{"https://x.example", std::nullopt},
                                  {"https://x.example", ""},
                                  {"https://x.example", "   "},
                                  {std::nullopt, "key"},
                                  {" ", "key"}};
  for (const auto& s : half) {
    CloudEndpoint e = cloud_endpoint_from(s, built_in);
    EXPECT_EQ(e.base_url, "https://built.example");
    EXPECT_EQ(e.publishable_key, "built-key");
  }
}

// The last label of the host decides, ignoring letter case, a final dot, the port and the path. It
// must be exactly "invalid", so "notinvalid" and "invalid.example.com" pass.
TEST(CloudEndpoint, APlaceholderAddressIsNoCloud) {
  const std::pair<std::string, bool> cases[] = {
      {"https://cloud.novra.invalid", false},
      {"https://CLOUD.Novra.INVALID.:8443/base", false},
      {"https://invalid", false},
      {"https://cloud.example.com", true},
      {"http://127.0.0.1:5000", true},
      {"https://invalid.example.com", true},
      {"https://notinvalid", true},
      {"not a url", true},  // the request itself says what is wrong
  };
  for (const auto& [url, configured] : cases) {
    auto refusal = cloud_endpoint_unconfigured({url, "key"});
    // The function returns a refusal or nothing, so an empty result means the address is
    // configured.
    EXPECT_EQ(!refusal, configured) << url;
    if (!refusal) continue;
    EXPECT_EQ(refusal->code, ApiErrorCode::invalidState);
    EXPECT_EQ(refusal->message,
              "cloud:not_configured: this build has no Novra Cloud configured. Set cloudUrl and cloudPublishableKey in "
              "settings.json in the data folder to your cloud's address and publishable key, then try again");
  }
}

// Neither error comes from an HTTP reply. Both are flagged retryable, even the missing sign-in
// with its invalidState code.
TEST(CloudNetworkError, TextAndFlags) {
  auto e = cloud_network_error("refresh", "Connection refused");
  EXPECT_EQ(e.message, "cloud:network: couldn't reach Novra Cloud (refresh): Connection refused");
  EXPECT_EQ(e.code, ApiErrorCode::internal);
  EXPECT_EQ(e.retryable, true);
  auto n = cloud_not_signed_in();
  EXPECT_EQ(n.message, "cloud:not_signed_in: sign in to Novra Cloud");
  EXPECT_EQ(n.code, ApiErrorCode::invalidState);
  EXPECT_EQ(n.retryable, true);
}

}  // namespace
}  // namespace novra::cloud
