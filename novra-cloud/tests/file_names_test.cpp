/*
 * Checks the pure functions that turn untrimmed or mixed-case names, ids and server replies into
 * canonical text or a typed error. Most tests walk a table of inputs and compare the result or the
 * exact error message, so the wording of those messages is part of the contract. The functions
 * share no state and the tests can run in any order. The company path tests rest on the same
 * normal form as the uuid and hash tests at the end: trimmed, lower case, fixed length.
 */
#include "novra-cloud/file_names.hpp"

#include <gtest/gtest.h>

namespace novra::cloud {
namespace {

using core::ApiErrorCode;

TEST(ValidateFileName, Table) {
  // The length limit is inclusive: 200 characters pass and 201 fail. Three dots are an ordinary
  // name, while one or two are refused as path steps. Control characters are refused beyond ASCII
  // too: the bytes C2 85 are U+0085 in UTF-8. The literals are split before the b because a hex
  // escape would otherwise take that letter as another digit.
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {std::string(200, 'a'), true}, {std::string(201, 'a'), false}, {"...", true},    {"my file é.txt", true},
      {"a\tb", false},               {"a\x7f" "b", false},           {"a\xc2\x85" "b", false}, {"a/b", false},
      {"a\\b", false},               {"", false},                    {".", false},     {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_file_name(c.value, "fileId").has_value(), c.ok) << c.value;
  // The second argument is the label that the message gives to the rejected value.
  auto empty = validate_file_name("", "collection");
  EXPECT_EQ(empty.error().message, "invalid collection ''");
  EXPECT_EQ(empty.error().code, ApiErrorCode::invalidArgument);
  EXPECT_EQ(empty.error().retryable, false);
}

TEST(PluginFileUrl, TrimsBaseEncodesSegmentsAndChecksInOrder) {
  // The space becomes %20 and # becomes %23, while ~ stays as it is. The padded base must lose
  // both its outer spaces and its run of trailing slashes to give the same URL.
  auto bare = plugin_file_url("https://team.example", "chip", "docs", "a b#~");
  auto padded = plugin_file_url("  https://team.example///  ", "chip", "docs", "a b#~");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, "https://team.example/v1/plugin-files/chip/docs/a%20b%23~");
  EXPECT_EQ(*padded, *bare);
  // All three parts are invalid here and the plugin id is the one reported. The next two lines
  // make the earlier parts valid in turn, which pins the order as plugin id, collection, fileId.
  EXPECT_EQ(plugin_file_url("b", "", "", "").error().message, "invalid plugin id ''");
  EXPECT_EQ(plugin_file_url("b", "p", "a/b", "").error().message, "invalid collection 'a/b'");
  EXPECT_EQ(plugin_file_url("b", "p", "c", "..").error().message, "invalid fileId '..'");
}

TEST(TeamServerError, Table) {
  // The two leading spaces count towards the cut: the first 300 characters are 2 spaces and 298 x,
  // and trimming afterwards leaves the 298 that the 502 row expects. Trimming before the cut would
  // give 300.
  std::string html = "  " + std::string(1000, 'x') + "  ";
  // The 413 and 401 rows ignore the body, and the 507 row drops the context. An error field that
  // is not a string, as in the 400 row, makes the raw body the detail.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string context;
    ApiErrorCode code;
    std::string message;
  } cases[] = {
      {404, R"({"error":"gone"})", "download", ApiErrorCode::notFound, "download: no such file \u2014 gone"},
      {413, R"({"error":"x"})", "upload", ApiErrorCode::invalidArgument,
       "upload: file too large for the server (cap 512 MB)"},
      {502, html, "download", ApiErrorCode::internal, "download: server HTTP 502: " + std::string(298, 'x')},
      {507, R"({"error":"full"})", "upload", ApiErrorCode::io, "storage quota exceeded \u2014 full"},
      {400, R"({"error":5})", "set acl", ApiErrorCode::invalidArgument, R"(set acl: {"error":5})"},
      {401, "whatever", "download", ApiErrorCode::permissionDenied, "download: not signed in or session expired"},
      {403, "", "upload", ApiErrorCode::permissionDenied, "upload: server refused \u2014 "},
  };
  for (const auto& c : cases) {
    auto e = team_server_error_from_response(c.status, c.body, c.context);
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
    EXPECT_EQ(e.retryable, false);
  }
  // The cut counts characters, not bytes.
  std::string accents;
  // With é taking two bytes in UTF-8, the 300 characters kept are the 600 bytes expected below.
  for (int i = 0; i < 400; ++i) accents += "é";
  auto e = team_server_error_from_response(500, accents, "download");
  EXPECT_EQ(e.message.size(), std::string("download: server HTTP 500: ").size() + 600);
}

TEST(ReservedDeviceNames, Table) {
  // The part before the first dot decides, with case and surrounding spaces ignored, but the
  // underscore goes in front of the name exactly as given. A longer word such as auxiliary and a
  // two-digit com10 are not reserved.
  struct Case {
    std::string in, out;
  } cases[] = {{"CON.txt", "_CON.txt"},   {"lpt1", "_lpt1"},          {"NuL.tar.gz", "_NuL.tar.gz"},
               {" aux .txt", "_ aux .txt"}, {"auxiliary", "auxiliary"}, {"com10", "com10"},
               {"console.txt", "console.txt"}};
  for (const auto& c : cases) EXPECT_EQ(escape_reserved_device_name(c.in), c.out);
}

// The same id in both cases, so that a comparison by plain bytes would fail the tests below.
constexpr std::string_view kCompany = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr std::string_view kCompanyLower = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kHash = std::string(64, 'A');
const std::string kHashLower = std::string(64, 'a');

TEST(CompanyFilePath, WithoutChip) {
  std::string c(kCompanyLower), u(kUser);
  // Without a chip the path is company/hash or company/user/hash. A path that is well formed but
  // starts with another company gets its own error, apart from the one for a bad shape.
  struct Case {
    std::string path;
    std::optional<std::string> canonical;
    std::string error;
  } cases[] = {
      {std::string(kCompany) + "/" + kHash, c + "/" + kHashLower, ""},
      {c + "/" + u + "/" + kHash, c + "/" + u + "/" + kHashLower, ""},
      {c + "/not-a-uuid/" + kHash, std::nullopt, "bad file path"},
      {c, std::nullopt, "bad file path"},
      {c + "//" + kHash, std::nullopt, "bad file path"},
      {u + "/" + kHash, std::nullopt, "file path is not in this company"},
      {c + "/" + std::string(63, 'a'), std::nullopt, "bad file path"},
  };
  for (const auto& k : cases) {
    auto r = parse_company_file_path(kCompany, std::nullopt, k.path);
    if (k.canonical) {
      // The assertion has to stop the test here, because the next lines dereference r.
      ASSERT_TRUE(r) << k.path << ": " << r.error().message;
      EXPECT_EQ(r->path, *k.canonical);
      EXPECT_EQ(r->hash, kHashLower);
    } else {
      ASSERT_FALSE(r) << k.path;
      EXPECT_EQ(r.error().message, k.error) << k.path;
    }
  }
  // The path itself is acceptable, so the error can come from the company id alone.
  EXPECT_EQ(parse_company_file_path("nope", std::nullopt, c + "/" + kHash).error().message, "bad company id");
}

TEST(CompanyFilePath, WithAnyChip) {
  std::string c(kCompanyLower), u(kUser);
  // A chip argument makes the chip segment mandatory, and "*" accepts any valid name there. That
  // is why company/hash, accepted without a chip, fails below, and why ".." fails even under the
  // wildcard.
  auto ok = parse_company_file_path(kCompany, "*", c + "/chip.one/" + kHash);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->path, c + "/chip.one/" + kHashLower);
  auto with_user = parse_company_file_path(kCompany, "*", c + "/chip/" + u + "/" + kHash);
  ASSERT_TRUE(with_user);
  EXPECT_EQ(with_user->path, c + "/chip/" + u + "/" + kHashLower);
  EXPECT_EQ(parse_company_file_path(kCompany, "*", c + "/" + kHash).error().message, "bad file path");
  EXPECT_EQ(parse_company_file_path(kCompany, "*", c + "/../" + kHash).error().message, "bad file path");
  EXPECT_EQ(parse_company_file_path(kCompany, "other", c + "/chip/" + kHash).error().message, "bad file path");
  EXPECT_TRUE(parse_company_file_path(kCompany, "chip", c + "/chip/" + kHash));
}

TEST(Normalize, UuidAndHash) {
  // Outer whitespace and case are forgiven, but the hyphens are required and g is not a hex digit.
  EXPECT_EQ(normalize_uuid("  0F8FAD5B-D9CB-469F-A165-70867728950E "), std::string(kCompanyLower));
  EXPECT_FALSE(normalize_uuid("0f8fad5bd9cb469fa16570867728950e"));
  EXPECT_FALSE(normalize_uuid("0f8fad5b-d9cb-469f-a165-70867728950g"));
  EXPECT_EQ(normalize_sha256_hex(" " + kHash + "\n"), kHashLower);
  EXPECT_FALSE(normalize_sha256_hex(std::string(64, 'g')));
}

}  // namespace
}  // namespace novra::cloud
