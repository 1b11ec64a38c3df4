// The value rules of sign-in, two-step sign-in, images, blobs and transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "novra-cloud/auth_response.hpp"
#include "novra-core/base64.hpp"
#include "novra-cloud/company_assets.hpp"
#include "novra-cloud/file_transfer.hpp"
#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/mfa.hpp"
#include "novra-cloud/sign_in.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "novra-cloud/uuid_forms.hpp"
#include "platform/sha256.hpp"

namespace novra::cloud {
namespace {

using json = nlohmann::json;

TEST(EmailRule, Table) {
  // "@b.co" has 5 characters, so the local part gets 249 and the whole address is exactly 254. One
  // more character makes 255, which the table expects to fail.
  std::string long_local(254 - std::string("@b.co").size(), 'a');
  // The domain needs a dot that is neither its first nor its last character. A second @ and
  // non-ASCII letters are allowed. Outer spaces are ignored, while inner ones fail, including the
  // no-break space U+00A0.
  struct Case {
    std::string address;
    bool ok;
  } cases[] = {
      {"a@b.c", true},         {"  Ada@Example.COM  ", true}, {"a@b@c.d", true},     {"é@ü.de", true},
      {long_local + "@b.co", true}, {long_local + "a@b.co", false}, {"@b.c", false}, {"a@.b.c", false},
      {"a@b.c.", false},       {"a@bc", false},                 {"a b@c.d", false},  {"a@b.c\u00a0x", false},
      {"", false},             {"abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(email_looks_valid(c.address), c.ok) << c.address;
  // The address is handed back trimmed but with its case unchanged.
  EXPECT_EQ(cloud_send_code_check("  Ada@Example.COM ").value(), "Ada@Example.COM");
}

TEST(CodeRule, DigitsOnly) {
  // Whatever is not an ASCII digit is dropped before the count, so separators and letters do no
  // harm. Five digits are too few and eleven too many. Arabic-Indic digits are dropped as well,
  // which leaves nothing.
  struct Case {
    std::string code;
    std::optional<std::string> token;
  } cases[] = {{"123 456", "123456"}, {"12-34-56-78", "12345678"}, {"ab123456", "123456"},
               {"12345", {}},        {"12345678901", {}},         {"١٢٣٤٥٦", {}}};
  for (const auto& c : cases) {
    auto r = cloud_verify_code_check("a@b.c", c.code);
    EXPECT_EQ(r ? std::optional(r->token) : std::nullopt, c.token) << c.code;
  }
  // The authenticator code is cleaned in the same way but must come to exactly 6 digits: 7 are
  // refused here, although the sign-in code above may have 8.
  EXPECT_EQ(mfa_code_digits("123 456").value(), "123456");
  EXPECT_EQ(mfa_code_digits("12-3456").value(), "123456");
  for (std::string bad : {"12345", "1234567", "١٢٣٤٥٦"})
    EXPECT_EQ(mfa_code_digits(bad).error().message, "cloud:mfa_invalid_code: enter the 6-digit code from your app");
}

// Turns standard base64 into the form that token segments use: - and _ in place of + and /, and no
// trailing padding.
std::string base64url(std::string_view bytes) {
  std::string s = core::base64_encode(bytes);
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}
// Builds a three-part token in which the middle segment, the claims, is the part that matters to
// the status.
std::string token_with(const json& claims) { return "h." + base64url(claims.dump()) + ".sig"; }

TEST(MfaStatus, FromFactorsAndClaims) {
  // The claims and the clock argument count seconds, while the resulting status counts
  // milliseconds, hence the factors of 1000 below.
  const std::int64_t T = 1700000000;
  json user = {{"factors",
                {{{"id", "f1"}, {"factor_type", "totp"}, {"status", "verified"}, {"created_at", "2024-05-01T10:00:00.75+02:00"}}}}};
  // Of the two whole-number totp stamps the later one, T + 3600, must win. The otp stamp is later
  // still but belongs to another method, and the stamp of 1.0e12, a floating-point number far in
  // the future, is not picked either.
  json claims = {{"aal", "aal2"},
                 {"amr", {{{"method", "totp"}, {"timestamp", T}}, {{"method", "totp"}, {"timestamp", T + 3600}},
                          {{"method", "otp"}, {"timestamp", T + 9000}}, {{"method", "totp"}, {"timestamp", 1.0e12}}}}};
  // The clock stands 6400 seconds after the chosen stamp, well inside the window of 43200 seconds
  // (12 hours).
  MfaStatus s = mfa_status_from(user, token_with(claims), T + 10000);
  EXPECT_TRUE(s.enrolled);
  EXPECT_EQ(s.enrolledAt, 1714550400000);  // 08:00:00 UTC, fraction dropped
  EXPECT_EQ(s.verifiedAt, (T + 3600) * 1000);
  EXPECT_TRUE(s.verifiedRecently);
  EXPECT_EQ(s.validUntil, (T + 3600 + 43200) * 1000);

  // At an age of exactly 43200 seconds the window has closed, so its end is exclusive. The time of
  // the verification is still reported, but validUntil is not.
  MfaStatus edge = mfa_status_from(user, token_with(claims), T + 3600 + 43200);
  EXPECT_EQ(edge.verifiedAt, (T + 3600) * 1000);
  EXPECT_FALSE(edge.verifiedRecently);
  EXPECT_EQ(edge.validUntil, std::nullopt);

  // At level aal1 the same totp stamps no longer count as a verification.
  claims["aal"] = "aal1";
  MfaStatus level_one = mfa_status_from(user, token_with(claims), T + 10000);
  EXPECT_EQ(level_one.verifiedAt, std::nullopt);
  EXPECT_FALSE(level_one.verifiedRecently);

  // None of these tokens yields a verification time, yet enrolment holds because it comes from the
  // user's factors. The literals are wrapped in std::string since a braced list in a range-for
  // must have a single element type.
  for (std::string token : {std::string("no-dots"), std::string("h.!!!.s"), "h." + base64url("not json") + ".s",
                            "h." + base64url(R"({"aal":"aal2"})") + "=.s"}) {
    MfaStatus t = mfa_status_from(user, token, T);
    EXPECT_TRUE(t.enrolled) << token;
    EXPECT_EQ(t.verifiedAt, std::nullopt) << token;
  }
  // A creation date that cannot be parsed costs the date and not the enrolment.
  json unparsable = {{"factors", {{{"id", "f"}, {"factor_type", "totp"}, {"status", "verified"}, {"created_at", "x"}}}}};
  EXPECT_TRUE(mfa_status_from(unparsable, "", T).enrolled);
  EXPECT_EQ(mfa_status_from(unparsable, "", T).enrolledAt, std::nullopt);
  EXPECT_FALSE(mfa_status_from(json::object(), "", T).enrolled);

  core::json::Writer w(core::json::Style::Compact);
  // Absent times are written as null and not left out, so a reader finds the full set of keys in
  // this order.
  write_json(w, MfaStatus{});
  // finish() is called on an rvalue, so the writer is spent afterwards.
  EXPECT_EQ(std::move(w).finish().value(),
            R"({"enrolled":false,"enrolledAt":null,"verifiedAt":null,"verifiedRecently":false,"validUntil":null,)"
            R"("required":false,"graceEndsAt":null,"recoveryCodesLeft":0})");
}

TEST(MfaFactors, SelectionRules) {
  // The totp factor "a" has no status and counts as unverified. The one whose id is the number 7
  // is still a totp factor, hence the size of 3 below, but it is missing from the id list because
  // its id is not a string.
  json user = {{"factors",
                {{{"id", "phone"}, {"factor_type", "phone"}, {"status", "verified"}},
                 {{"id", "b"}, {"factor_type", "totp"}, {"status", "unverified"}, {"created_at", "2024-05-02T09:00:00Z"}},
                 {{"id", "a"}, {"factor_type", "totp"}, {"created_at", "2024-05-01T10:00:00Z"}},
                 {{"id", 7}, {"factor_type", "totp"}, {"status", "unverified"}}}}};
  EXPECT_EQ(mfa_verified_totp_id(user), std::nullopt) << "a verified factor of another type does not count";
  // The ids keep the order of the reply; they are not sorted by creation date.
  EXPECT_EQ(mfa_unverified_totp_ids(user), (std::vector<std::string>{"b", "a"}));
  auto totp = mfa_totp_factors(user);
  ASSERT_EQ(totp.size(), 3u);
  // totp[2] is the factor without a date, totp[1] is from 1 May and totp[0] from 2 May. The last
  // check compares an element with itself, which must give false for the function to serve as a
  // sort predicate.
  EXPECT_TRUE(mfa_created_at_less(totp[2], totp[1])) << "a missing created_at sorts first";
  EXPECT_TRUE(mfa_created_at_less(totp[1], totp[0]));
  EXPECT_FALSE(mfa_created_at_less(totp[0], totp[0]));
}

TEST(ImageDataUrl, Table) {
  std::string img = core::base64_encode("img");
  // The type is matched in any case and returned in lower case, but "data:" and "base64" must be
  // written in lower case. An extra parameter such as a charset makes the type unacceptable.
  // Whitespace around the payload is trimmed, while a space inside it is an error. An empty image
  // shares the message of one that is too large.
  struct Case {
    std::string url;
    std::string result;  // mime, or the error
  } cases[] = {
      {"data:IMAGE/PNG;base64," + img, "image/png"},
      {"data:image/jpg;base64," + img, "image/jpg"},
      {"data:image/webp;base64,  " + img + "\n", "image/webp"},
      {"DATA:image/png;base64," + img, "image must be a data URL"},
      {"data:image/png;base64", "malformed data URL"},
      {"data:image/png;BASE64," + img, "image must be base64"},
      {"data:image/png;charset=utf-8;base64," + img, "use a PNG, JPEG or WebP image"},
      {"data:image/gif;base64," + img, "use a PNG, JPEG or WebP image"},
      {"data:image/png;base64,a b=", "image data is not valid base64"},
      {"data:image/png;base64,", "image must be under 5 MB"},
      {"data:image/png;base64," + core::base64_encode(std::string(kAssetMaxBytes + 1, 'x')), "image must be under 5 MB"},
  };
  for (const auto& c : cases) {
    auto r = parse_image_data_url(c.url);
    // The URL is cut in the failure text because one of the rows is several megabytes long.
    EXPECT_EQ(r ? r->mime : r.error().message, c.result) << c.url.substr(0, 60);
  }
  // Exactly kAssetMaxBytes is accepted; the table holds the case of one byte more.
  EXPECT_TRUE(parse_image_data_url("data:image/png;base64," + core::base64_encode(std::string(kAssetMaxBytes, 'x'))));
}

TEST(UuidForms, FourForms) {
  std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Plain, hyphenated, braced and URN spellings all come out hyphenated and in lower case. Unlike
  // normalize_uuid, this parser does not trim, so the leading space in the next list is an error.
  for (std::string form : {"0F8FAD5BD9CB469FA16570867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e",
                           "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"})
    EXPECT_EQ(parse_uuid_any_form(form), canonical) << form;
  for (std::string bad : {" 0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950", "{x}", ""})
    EXPECT_EQ(parse_uuid_any_form(bad), std::nullopt) << bad;
}

TEST(Thumbnails, WidthAndTransform) {
  // Widths are clamped to the range 64 to 2500 and not refused, so 0 becomes 64 too.
  EXPECT_EQ(thumbnail_width(10), 64u);
  EXPECT_EQ(thumbnail_width(0), 64u);
  EXPECT_EQ(thumbnail_width(5000), 2500u);
  EXPECT_EQ(thumbnail_width(300), 300u);
  // The transform may be an object, where unknown keys are ignored, or an array that gives the
  // width by position.
  for (std::string ok : {R"({"width":300,"other":1})", "[300]"})
    EXPECT_EQ(core::json::read_text(ok, read_image_transform).value().width, 300u) << ok;
  // The width must be written as an integer that fits 32 bits without a sign. 4294967296 is 2 to
  // the power 32, one too many, and 3.0 and 1e2 are refused although their values are whole.
  for (std::string bad : {R"({"width":-1})", R"({"width":4294967296})", R"({"width":3.0})", R"({"width":1e2})", "{}"})
    EXPECT_FALSE(core::json::read_text(bad, read_image_transform)) << bad;
}

TEST(SessionFromAuth, UserAndExpiry) {
  AuthResponse reply{"a", "r", 60, std::nullopt, std::nullopt};
  // A reply without a user is acceptable only when an earlier session can supply one, as prev does
  // below.
  EXPECT_EQ(cloud_session_from_auth(reply, 1000, std::nullopt).error().message, "cloud: sign-in response had no user");
  CloudSession prev{"old", "old-r", "u1", "e@x.y", 5};
  auto s = cloud_session_from_auth(reply, 1000, prev);
  // 1000 + 60. Without expires_in the lifetime is taken as 3600 seconds, giving 4600, while an
  // explicit 0 is respected and gives 1000.
  EXPECT_EQ(s->expiry, 1060u);
  EXPECT_EQ(s->user_id, "u1");
  reply.expires_in.reset();
  EXPECT_EQ(cloud_session_from_auth(reply, 1000, prev)->expiry, 4600u);
  reply.expires_in = 0;
  EXPECT_EQ(cloud_session_from_auth(reply, 1000, prev)->expiry, 1000u);
}

// Adds a signed-in session, a scratch directory and an HTTP client for streaming objects out of
// the fake storage.
class Transfer : public testing::CloudFixture {
 protected:
  void SetUp() override {
    sign_in();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("novra-cloud-transfer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The request points at client_, so it must not outlive the fixture.
  PluginFileRequest request(const std::string& path) {
    return PluginFileRequest{cloud->endpoint(), path, &client_, "download"};
  }
  std::filesystem::path dir_;
  // Initialised while the fixture is being constructed, before SetUp signs in, so the base class
  // must have created cloud by then.
  HttpClient client_ = *cloud->agent_client();
};

TEST_F(Transfer, StreamsIntoAFileWhileHashing) {
  // Because 7 is odd, i * 7 + 3 runs through all 256 byte values, zero included, before it
  // repeats. Text-mode writing or a stop at a zero byte would therefore show up in the comparison.
  std::string big(700000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  fake.put_object("plugin-files", "org/chip/obj", big);
  std::string token = *cloud->session().transform([](auto s) { return s.access; });
  // The function under test owns the file and the hash and lends the callback a sink. The callback
  // sends the request, and the body flows through the sink as it arrives.
  auto got = download_to_temp_hashed(dir_ / "part", [&](const BodySink& sink) {
    return plugin_file_object_send(request("org/chip/obj"), token, &sink);
  });
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->bytes, big.size());
  EXPECT_EQ(got->sha256, platform::sha256_hex(big));
  std::ifstream in(dir_ / "part", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), big);

  fake.put_object("plugin-files", "org/chip/empty", "");
  // An empty object still creates its file and still gets a digest, so callers need no special
  // case for it.
  auto empty = download_to_temp_hashed(dir_ / "empty", [&](const BodySink& sink) {
    return plugin_file_object_send(request("org/chip/empty"), token, &sink);
  });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, 0u);
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "empty"));

  // The fault applies to the next matching request and breaks off its body, so the failure comes
  // after the file has been opened.
  fake.add_fault({"GET", "/storage/v1/object/authenticated/plugin-files", 1, novra::testing::FaultKind::cut_body, 0, "", {}});
  auto cut = download_to_temp_hashed(dir_ / "cut", [&](const BodySink& sink) {
    return plugin_file_object_send(request("org/chip/obj"), token, &sink);
  });
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("download body: ")) << cut.error().message;
  EXPECT_EQ(cut.error().code, core::ApiErrorCode::io);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "cut")) << "the caller removes its partial file";

  auto missing = download_to_temp_hashed(dir_ / "missing", [&](const BodySink& sink) {
    return plugin_file_object_send(request("org/chip/none"), token, &sink);
  });
  // A refusal by the server is a completed transfer and not an error of the call, so callers must
  // look at the status before they use the file.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->bytes, 0u) << "a refusal's body is not written as the file";
  EXPECT_NE(missing->error_body.find("Object not found"), std::string::npos) << missing->error_body;
}

TEST_F(Transfer, ObjectGetResendsOnceAfter401) {
  fake.put_object("plugin-files", "org/chip/obj", "bytes");
  // The fault covers two requests, the first send and the resend, so both get a 401. Once it is
  // used up, the last request of the test succeeds.
  fake.add_fault({"GET", "/storage/v1/object/authenticated/plugin-files", 2, novra::testing::FaultKind::status, 401, "", {}});
  auto second = plugin_file_object_get(*cloud, request("org/chip/obj"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 401) << "the second reply is returned whatever it is";
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/plugin-files"), 2u);
  auto fine = plugin_file_object_get(*cloud, request("org/chip/obj"));
  EXPECT_EQ(fine->body, "bytes");
}

}  // namespace
}  // namespace novra::cloud
