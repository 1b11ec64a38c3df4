// The cloud commands through the command table, against the fake backend:
// what the web interface sends and receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/run_process.hpp"
#include "novra-core/base64.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/command/command_table.hpp"
#include "novra-log/log_redact.hpp"
#include "novra-log/test_log.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "platform/sha256.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::cloud {
namespace {

using json = nlohmann::json;
using novra::testing::Fault;
using novra::testing::FaultKind;

// Lowercase on purpose: several tests pass the same id in capitals and expect this form in the
// stored path.
constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Sends calls through the real command table and a real CloudContext to the fake backend, so a
// test sees argument parsing, the requests on the wire and the JSON the page would get.
class Commands : public novra::cloud::testing::CloudFixture {
 protected:
  // The context must be in the managed state before the first call, because the commands look it
  // up there.
  Commands() {
    // Secrets go to the program's own log redaction, as start-up wires them.
    CloudHooks h = hooks();
    // Only this hook is the program's own. The others stay the fixture's, which is how the tests
    // can count announcements and read warnings.
    h.register_secret = default_cloud_hooks(std::make_shared<HttpClients>()).register_secret;
    cloud = std::make_shared<CloudContext>(store, std::move(h));
    state.manage(cloud);
    register_cloud_commands(table);
  }

  // The answer as {"ok": value} or {"err": error object}; raw bytes as {"bytes": text}.
  json call(std::string name, json args) {
    auto c = app::testing::make_call(std::move(name), args.dump());
    EXPECT_TRUE(table.dispatch(c.request));
    auto a = c.box->wait();
    // An unanswered call becomes a value of its own, so the comparison in the test fails with a
    // readable message instead of a crash.
    if (!a) return json{{"none", true}};
    if (auto* j = std::get_if<shell::JsonAnswer>(&*a)) return json{{"ok", json::parse(j->text)}};
    // The error text is parsed as JSON of whatever kind: mostly an object, but a plain string when
    // an argument is missing.
    if (auto* e = std::get_if<shell::ErrorAnswer>(&*a)) return json{{"err", json::parse(e->json_text)}};
    auto& b = std::get<shell::BytesAnswer>(*a).bytes;
    return json{{"bytes", std::string(b.begin(), b.end())}};
  }
  // Builds the whole error object, so a comparison with it also checks the retryable mark, not
  // just the code and message.
  static json err(std::string_view code, std::string_view message, bool retryable = false) {
    return json{{"err", {{"code", code}, {"message", message}, {"retryable", retryable}}}};
  }
  // The address is padded with spaces and the code is sent as "123 456", so each sign-in also
  // checks that both are tidied before use.
  void sign_in_through_table(const std::string& email = "ada@example.com") {
    ASSERT_EQ(call("cloud_send_code", {{"email", "  " + email + " "}}), (json{{"ok", nullptr}}));
    auto code = fake.code_for(email);
    ASSERT_TRUE(code);
    auto verified = call("cloud_verify_code", {{"email", email}, {"code", code->substr(0, 3) + " " + code->substr(3)}});
    ASSERT_TRUE(verified.contains("ok")) << verified;
  }

  // The order matters: app points at state and at the task runtime, and table refers to app.
  // Members are destroyed in reverse, so the table goes before the things it uses.
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{nullptr, &state, tasks.get()};
  CommandTable table{app};
};

// Follows one user from signed out to signed in and back. The mcp_ensures counter must still be 0
// after a signed-out session query and reach 1 once a session exists.
TEST_F(Commands, SignInSessionAndSignOut) {
  EXPECT_EQ(call("cloud_session", json::object()), (json{{"ok", {{"signedIn", false}}}}));
  EXPECT_EQ(mcp_ensures, 0);

  sign_in_through_table("Ada@Example.com");
  auto requests = fake.requests();
  // The padding added by the helper is gone, but the capitals of the address are kept.
  EXPECT_EQ(json::parse(requests[0].body), (json{{"email", "Ada@Example.com"}, {"create_user", true}}));
  // Six characters means the space in the middle of the code was removed before sending.
  EXPECT_EQ(json::parse(requests[1].body)["token"].get<std::string>().size(), 6u);
  EXPECT_EQ(requests[1].headers["user-agent"], "Novra-Desktop");

  std::string user = *fake.user_id_for("Ada@Example.com");
  json signed_in = {{"signedIn", true}, {"email", "Ada@Example.com"}, {"userId", user}};
  EXPECT_EQ(call("cloud_session", json::object()), (json{{"ok", signed_in}}));
  EXPECT_EQ(mcp_ensures, 1);

  EXPECT_EQ(call("cloud_sign_out", json::object()), (json{{"ok", {{"signedIn", false}}}}));
  EXPECT_EQ(call("cloud_session", json::object()), (json{{"ok", {{"signedIn", false}}}}));
  auto events = announced();
  // One announcement for the sign-in and one for the sign-out. The session queries in between add
  // none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].signedIn);
  EXPECT_FALSE(events[1].signedIn);
}

TEST_F(Commands, BadAddressesAndCodesAreRefusedBeforeAnyRequest) {
  EXPECT_EQ(call("cloud_send_code", {{"email", "a@b"}}),
            err("invalidArgument", "cloud:email_address_invalid: enter a valid email address"));
  // Five and eleven digits fall just outside the accepted lengths.
  for (std::string code : {"12345", "12345678901"})
    EXPECT_EQ(call("cloud_verify_code", {{"email", "a@b.c"}, {"code", code}}),
              err("invalidArgument", "cloud:otp_invalid: check the code and try again"));
  // During verification a bad address is reported with the same message as a bad code, even though
  // the code here has a valid form.
  EXPECT_EQ(call("cloud_verify_code", {{"email", "bad"}, {"code", "123456"}}),
            err("invalidArgument", "cloud:otp_invalid: check the code and try again"));
  EXPECT_TRUE(fake.requests().empty());
  // A missing argument is answered with a plain string, not with an error object like the refusals
  // above.
  auto missing = call("cloud_send_code", json::object());
  EXPECT_EQ(missing["err"].get<std::string>(),
            "invalid args `email` for command `cloud_send_code`: command cloud_send_code missing required key email");
}

TEST_F(Commands, WrongCodeIsTheServiceError) {
  // The code below is 11 characters long with its dashes, as long as a code refused in the test
  // above. It reaches the service all the same, which shows that the dashes are dropped before the
  // digits are counted.
  ASSERT_TRUE(call("cloud_send_code", {{"email", "ada@example.com"}}).contains("ok"));
  EXPECT_EQ(call("cloud_verify_code", {{"email", "ada@example.com"}, {"code", "00-00-00-00"}}),
            err("invalidArgument", "cloud:otp_expired: Token has expired or is invalid"));
  // A refused code must leave neither a session nor an announcement behind.
  EXPECT_FALSE(cloud->session());
  EXPECT_TRUE(announced().empty());
}

// The caller is a chip page here. The dispatch itself still returns true, because the request is
// handled: its answer is the error.
TEST_F(Commands, ChipPagesCannotCallCloudCommands) {
  auto c = app::testing::make_call("cloud_session", "{}",
                                   shell::Caller{"pluginwin-x", "novra-plugin://chip", shell::OriginKind::Chip, "chip"});
  ASSERT_TRUE(table.dispatch(c.request));
  EXPECT_TRUE(app::testing::answer_of(c).starts_with("err:")) << app::testing::answer_of(c);
}

// Names are matched exactly, so capitals, a leading space or an extra digit are refused. The args
// in that loop are an array, which is wrong as well, yet the error names the call: the name is
// checked first.
TEST_F(Commands, RpcNamesAndArguments) {
  // Refused before any session or network work, even signed out.
  for (std::string name : {"GET_ME", " get_me", "get_me1", ""})
    EXPECT_EQ(call("cloud_rpc", {{"name", name}, {"args", json::array()}}),
              err("permissionDenied", "cloud: `" + name + "` is not an allowed Novra Cloud call"));
  // An allowed name gets past the name check and then fails for want of a session, which is marked
  // retryable.
  EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}}),
            err("invalidState", "cloud:not_signed_in: sign in to Novra Cloud", true));
  EXPECT_TRUE(fake.requests().empty());

  sign_in_through_table();
  // Even an empty array is refused: the arguments must be a JSON object.
  for (json bad : {json::array(), json("x"), json(3)})
    EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}, {"args", bad}}),
              err("invalidArgument", "cloud: rpc args must be an object"));
  fake.clear_requests();
  std::string user = *fake.user_id_for("ada@example.com");
  EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}}),
            (json{{"ok", {{"fn", "get_me"}, {"args", json::object()}, {"user", user}}}}));
  // An explicit null counts as no arguments and is sent as an empty object, the same as leaving
  // args out.
  EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}, {"args", nullptr}})["ok"]["args"], json::object());
  EXPECT_EQ(call("cloud_rpc", {{"name", "list_tags"}, {"args", {{"org", kOrg}}}})["ok"]["args"], (json{{"org", kOrg}}));
  auto requests = fake.requests();
  EXPECT_EQ(requests[0].target, "/rest/v1/rpc/get_me");
  EXPECT_EQ(requests[0].body, "{}");
  // The call must carry the access token of the current session.
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + cloud->session()->access);
}

TEST_F(Commands, RpcRepliesAndErrors) {
  sign_in_through_table();
  // Each row is a reply of the service and the answer the page should get. An empty or blank
  // success body becomes null. A retry-after in seconds is added to the message, while one given
  // as a date is left out. The 429, 500 and 503 rows are retryable, the 400 and 403 rows are not.
  struct Case {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    json expected;
  } cases[] = {
      {204, "", {}, json{{"ok", nullptr}}},
      {200, "  \n ", {}, json{{"ok", nullptr}}},
      {200, R"("just text")", {}, json{{"ok", "just text"}}},
      {200, "42", {}, json{{"ok", 42}}},
      {400, R"({"code":"23505","message":"slug taken"})", {}, err("invalidArgument", "pg:23505: slug taken")},
      {403, R"({"code":"42501","message":"no"})", {}, err("permissionDenied", "pg:42501: no")},
      {429, "", {{"retry-after", "30"}}, err("invalidArgument", "pg:http_429: HTTP 429 (retry after 30s)", true)},
      {503, "", {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}}, err("internal", "pg:http_503: HTTP 503", true)},
      {500, "<html>", {}, err("internal", "pg:http_500: HTTP 500", true)},
  };
  for (const auto& c : cases) {
    fake.add_fault(Fault{"POST", "/rest/v1/rpc/get_me", 1, FaultKind::status, c.status, c.body, c.headers});
    EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}}), c.expected) << c.status << " " << c.body;
  }
  // A success status with a body that is not JSON must be an error. Only the start of the message
  // is compared, since the rest is the parser's own text.
  fake.add_fault(Fault{"POST", "/rest/v1/rpc/get_me", 1, FaultKind::non_json, 200, "", {}});
  auto not_json = call("cloud_rpc", {{"name", "get_me"}});
  EXPECT_TRUE(not_json["err"]["message"].get<std::string>().starts_with("cloud: get_me json: ")) << not_json;
  fake.add_fault(Fault{"POST", "/rest/v1/rpc/get_me", 1, FaultKind::cut_body, 200, "", {}});
  auto cut = call("cloud_rpc", {{"name", "get_me"}});
  EXPECT_TRUE(cut["err"]["message"].get<std::string>().starts_with("cloud:network: couldn't reach Novra Cloud (get_me)"))
      << "a success whose body broke off is not answered as null: " << cut;
  // A refusal whose body broke off keeps its status, read with an empty body.
  fake.add_fault(Fault{"POST", "/rest/v1/rpc/get_me", 1, FaultKind::cut_body, 503, "", {}});
  EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}}), err("internal", "pg:http_503: HTTP 503", true));
}

// Covers both ends of the resend rule: a refresh that helps, and one that does not.
TEST_F(Commands, RpcResendsOnceAfter401) {
  sign_in_through_table();
  fake.clear_requests();
  fake.expire_access_tokens();  // the next call meets a 401, refreshes, resends
  auto ok = call("cloud_rpc", {{"name", "get_me"}});
  EXPECT_TRUE(ok.contains("ok")) << ok;
  // Two sends and one refresh: the refused call, the new token, then the same call again.
  EXPECT_EQ(fake.count("POST", "/rest/v1/rpc/get_me"), 2u);
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);

  fake.clear_requests();
  // Both the first send and the resend meet a 401. The second refusal is reported to the page, and
  // no further refresh is tried.
  fake.add_fault(Fault{"POST", "/rest/v1/rpc/get_me", 2, FaultKind::status, 401, R"({"message":"JWT expired"})", {}});
  EXPECT_EQ(call("cloud_rpc", {{"name", "get_me"}}), err("invalidArgument", "pg:http_401: JWT expired"));
  EXPECT_EQ(fake.count("POST", "/rest/v1/rpc/get_me"), 2u);
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);
}

// Gets the current code from the oathtool program, so the secret is checked against an independent
// implementation. The program must be installed where the tests run. If it fails, the expectation
// is recorded and an empty text is returned.
std::string oathtool_totp(const std::string& secret) {
  platform::ProcessSpec desc;
  desc.argv = {"oathtool", "--totp", "-b", secret};
  auto r = platform::run_process(desc);
  EXPECT_TRUE(r && r->succeeded());
  std::string out = r ? r->stdout_bytes : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(Commands, TotpEnrolVerifyAndUnenrolWithOathtool) {
  log::logging_init();  // the enrolment's secret is registered with the installed log
  sign_in_through_table();
  auto status = call("cloud_mfa_status", json::object());
  EXPECT_EQ(status["ok"]["enrolled"], false);
  EXPECT_EQ(status["ok"]["verifiedAt"], nullptr);
  // With no factor enrolled, even a well-formed code is refused.
  EXPECT_EQ(call("cloud_mfa_verify", {{"code", "123456"}}),
            err("invalidArgument", "cloud:mfa_not_set_up: set up two-step sign-in first"));

  // An abandoned enrolment is cleaned away by the next one.
  ASSERT_TRUE(call("cloud_mfa_enroll", json::object()).contains("ok"));
  // The second enrolment must replace the first: one factor is left, and its secret is the one in
  // this answer.
  auto enrolled = call("cloud_mfa_enroll", json::object());
  ASSERT_TRUE(enrolled.contains("ok")) << enrolled;
  auto factors = fake.factors_of("ada@example.com");
  ASSERT_EQ(factors.size(), 1u);
  std::string secret = enrolled["ok"]["secret"];
  EXPECT_EQ(secret, factors[0].secret);
  EXPECT_EQ(enrolled["ok"]["issuer"], "Novra");
  EXPECT_EQ(enrolled["ok"]["account"], "ada@example.com");
  EXPECT_TRUE(enrolled["ok"]["otpauthUri"].get<std::string>().starts_with("otpauth://totp/"));
  // The secret must already be known to the log redaction by the time the page receives it.
  EXPECT_EQ(log::log_redact("secret " + secret), "secret [REDACTED]");

  // Without its space this code has five digits, so it is refused for its form. The wrong code
  // further down has six and gets the service's own message.
  EXPECT_EQ(call("cloud_mfa_verify", {{"code", "12 345"}}),
            err("invalidArgument", "cloud:mfa_invalid_code: enter the 6-digit code from your app"));
  // Should the real code happen to be "000000", the other constant is used, so the code sent
  // differs from the current one.
  std::string wrong = oathtool_totp(secret) == "000000" ? "111111" : "000000";
  auto refused = call("cloud_mfa_verify", {{"code", wrong}});
  EXPECT_EQ(refused, err("invalidArgument", "cloud:mfa_verification_failed: Invalid TOTP code entered"));

  std::size_t events_before = announced().size();
  // Computed again at this point, because a code is valid only for a short time step. The dash put
  // into it below must be ignored.
  std::string code = oathtool_totp(secret);
  auto verified = call("cloud_mfa_verify", {{"code", code.substr(0, 3) + "-" + code.substr(3)}});
  ASSERT_TRUE(verified.contains("ok")) << verified;
  EXPECT_EQ(verified["ok"]["enrolled"], true);
  EXPECT_EQ(verified["ok"]["verifiedRecently"], true);
  EXPECT_TRUE(verified["ok"]["enrolledAt"].is_number_integer());
  // Compared with verifiedAt from the same answer, so the check does not depend on the clock of
  // the test.
  EXPECT_EQ(verified["ok"]["validUntil"].get<std::int64_t>(), verified["ok"]["verifiedAt"].get<std::int64_t>() + 43200000);
  // The claim is read from the token in the current session, which shows that the session took
  // over the token issued by the verification.
  EXPECT_EQ(fake.claims_of(cloud->session()->access).value()["aal"], "aal2");
  EXPECT_EQ(announced().size(), events_before + 1) << "the raised session is announced";

  EXPECT_EQ(call("cloud_mfa_enroll", json::object()),
            err("invalidArgument", "cloud:mfa_already_on: two-step sign-in is already on"));

  // Removal needs a valid code as well, so it is computed afresh.
  auto removed = call("cloud_mfa_unenroll", {{"code", oathtool_totp(secret)}});
  ASSERT_TRUE(removed.contains("ok")) << removed;
  EXPECT_EQ(removed["ok"]["enrolled"], false);
  EXPECT_EQ(removed["ok"]["verifiedRecently"], true) << "the new token still describes the verification";
  EXPECT_TRUE(fake.factors_of("ada@example.com").empty());
  EXPECT_EQ(call("cloud_mfa_unenroll", {{"code", "123456"}}),
            err("invalidArgument", "cloud:mfa_not_set_up: two-step sign-in is already off"));
}

// Covers the upload of company images and the signed addresses for reading them, including which
// of the two refreshes an expired token.
TEST_F(Commands, CompanyAssets) {
  std::string png = "\x89PNG\r\n\x1a\nfake image bytes";
  // The media type is in capitals on purpose. The stored object must still have the type image/png
  // and a name ending in ".png".
  std::string url = "data:IMAGE/PNG;base64," + core::base64_encode(png);
  // Not signed in is reported before the company id is looked at.
  EXPECT_EQ(call("cloud_upload_asset", {{"orgId", "nope"}, {"kind", "logo"}, {"dataUrl", url}}),
            err("invalidState", "cloud:not_signed_in: sign in to Novra Cloud", true));
  sign_in_through_table();
  std::string user = *fake.user_id_for("ada@example.com");

  auto logo = call("cloud_upload_asset", {{"orgId", kOrg}, {"kind", "logo"}, {"dataUrl", url}});
  ASSERT_TRUE(logo.contains("ok")) << logo;
  std::string path = logo["ok"];
  EXPECT_TRUE(path.starts_with(std::string(kOrg) + "/logo/logo-")) << path;
  EXPECT_TRUE(path.ends_with(".png"));
  EXPECT_EQ(fake.object("org-assets", path), png);
  EXPECT_EQ(fake.object_content_type("org-assets", path), "image/png");

  // A photo is filed under the user's id, while the logo above belongs to the company as a whole.
  // The type image/jpg is accepted here.
  auto photo = call("cloud_upload_asset",
                    {{"orgId", kOrg}, {"kind", "photo"}, {"dataUrl", "data:image/jpg;base64," + core::base64_encode("jpg")}});
  EXPECT_TRUE(photo["ok"].get<std::string>().starts_with(std::string(kOrg) + "/people/" + user + "/photo-")) << photo;
  // The kind is matched exactly, so a capital letter is enough for a refusal.
  EXPECT_EQ(call("cloud_upload_asset", {{"orgId", kOrg}, {"kind", "Logo"}, {"dataUrl", url}}),
            err("invalidArgument", "asset kind must be logo, photo or a letterhead part"));

  auto signed_url = call("cloud_asset_url", {{"path", path}});
  ASSERT_TRUE(signed_url.contains("ok")) << signed_url;
  EXPECT_TRUE(signed_url["ok"].get<std::string>().starts_with(fake.base_url() + "/storage/v1/object/sign/org-assets/" +
                                                               path + "?token="));
  EXPECT_EQ(json::parse(fake.requests().back().body), (json{{"expiresIn", 3600}}));

  // The signed-address request takes no refresh: a refused token is reported.
  fake.clear_requests();
  // The address request fails and leaves the session as it is, so the upload after it starts with
  // the same expired token and has to refresh it.
  fake.expire_access_tokens();
  EXPECT_EQ(call("cloud_asset_url", {{"path", path}}), err("permissionDenied", "storage:401: invalid signature"));
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 0u);
  // The upload of the same kind is refreshed and resent once.
  auto resent = call("cloud_upload_asset", {{"orgId", kOrg}, {"kind", "letterhead_page"}, {"dataUrl", url}});
  EXPECT_TRUE(resent["ok"].get<std::string>().starts_with(std::string(kOrg) + "/letterhead/page-")) << resent;
  EXPECT_EQ(fake.count("POST", "/auth/v1/token"), 1u);

  // In turn: nothing below the company, an empty segment, a parent segment, too many segments, a
  // company id that is not a UUID, and an empty last segment.
  for (std::string bad : std::vector<std::string>{std::string(kOrg), std::string(kOrg) + "/a//b", std::string(kOrg) + "/../x",
                          std::string(kOrg) + "/a/b/c/d/e/f/g/h/i", "not-a-uuid/logo/x.png", std::string(kOrg) + "/"})
    EXPECT_EQ(call("cloud_asset_url", {{"path", bad}}), err("invalidArgument", "cloud: bad asset path")) << bad;
}

// A blob's name depends on its content, and this test relies on that for the repeated upload and
// for the strict check of ids on download.
TEST_F(Commands, ChipBlobsUploadDedupeAndDownload) {
  sign_in_through_table();
  std::string bytes = "chip payload \x01\x02";
  // The company id is in capitals, and the extension and the data are padded with blanks. All
  // three are tidied before the object is stored.
  json args = {{"orgId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"pluginId", "chip.one"}, {"ext", " PNG "},
               {"data", "  " + core::base64_encode(bytes) + "\n"}};
  auto first = call("cloud_blob_upload", args);
  ASSERT_TRUE(first.contains("ok")) << first;
  std::string blob = first["ok"]["blobId"];
  EXPECT_EQ(first["ok"]["size"], bytes.size());
  // 64 characters for the hash and four for ".png".
  EXPECT_EQ(blob.size(), 64u + 4u);
  EXPECT_TRUE(blob.ends_with(".png"));
  std::string object_path = std::string(kOrg) + "/chip.one/" + blob;
  EXPECT_EQ(fake.object("plugin-blobs", object_path), bytes);

  // The same bytes again: the storage service says duplicate, which is success.
  args["orgId"] = kOrg;
  // The answer must equal the first one in full, and the object count stays at one, so the page
  // cannot tell a repeat from a first upload.
  EXPECT_EQ(call("cloud_blob_upload", args), first);
  EXPECT_EQ(fake.object_count(), 1u);

  EXPECT_EQ(call("cloud_blob_download", {{"orgId", kOrg}, {"pluginId", "chip.one"}, {"blobId", blob}}),
            (json{{"ok", core::base64_encode(bytes)}}));

  // Each row breaks one rule. "YQ=" lacks a padding character, and "YW\nJj" has a line break
  // inside, which is refused although blanks around the data are accepted. "abcdefghi" is one
  // letter too long, and 10485761 bytes is one over the cap.
  struct Bad {
    json args;
    std::string message;
  } bads[] = {
      {{{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "png"}, {"data", "YQ="}}, "file data is not valid base64"},
      {{{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "png"}, {"data", "YW\nJj"}}, "file data is not valid base64"},
      {{{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "png"}, {"data", ""}}, "empty upload body"},
      {{{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "tar.gz"}, {"data", "YQ=="}}, "ext must be 1-8 letters or digits"},
      {{{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "abcdefghi"}, {"data", "YQ=="}}, "ext must be 1-8 letters or digits"},
      {{{"orgId", "x"}, {"pluginId", "c"}, {"ext", "png"}, {"data", "YQ=="}}, "bad company id"},
      {{{"orgId", kOrg}, {"pluginId", ".."}, {"ext", "png"}, {"data", "YQ=="}}, "bad chip id"},
      {{{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "png"}, {"data", core::base64_encode(std::string(10485761, 'a'))}},
       "file too large: 10485761 bytes (cap 10485760)"},
  };
  // Cleared before the refused uploads, so the count of one further down also proves that none of
  // them reached the storage service.
  fake.clear_requests();
  for (const auto& b : bads) EXPECT_EQ(call("cloud_blob_upload", b.args), err("invalidArgument", b.message)) << b.message;
  // Exactly 10485760 bytes is still accepted. The cap applies to the decoded bytes, as the base64
  // text is about a third longer.
  auto at_cap = call("cloud_blob_upload",
                     {{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "bin"}, {"data", core::base64_encode(std::string(10485760, 'a'))}});
  EXPECT_EQ(at_cap["ok"]["size"], 10485760) << at_cap.dump().substr(0, 200);
  EXPECT_EQ(fake.count("", "/storage"), 1u) << "only the upload at the cap was sent";

  // Ids for download are not tidied: a capital in the hash, a capital extension, an extension of
  // nine letters and a hash one character short are all refused.
  std::string upper = blob;
  upper[0] = 'A';
  for (std::string id : {upper, blob.substr(0, 64) + ".PNG", blob.substr(0, 64) + ".abcdefghi", blob.substr(1)})
    EXPECT_EQ(call("cloud_blob_download", {{"orgId", kOrg}, {"pluginId", "chip.one"}, {"blobId", id}}),
              err("invalidArgument", "bad file id"));
  // A trailing space after the company id is refused, not trimmed.
  EXPECT_EQ(call("cloud_blob_download", {{"orgId", std::string(kOrg) + " "}, {"pluginId", "chip.one"}, {"blobId", blob}}),
            err("invalidArgument", "bad company id"));
}

TEST_F(Commands, StorageUploadRefusalsAndConflicts) {
  sign_in_through_table();
  json args = {{"orgId", kOrg}, {"pluginId", "c"}, {"ext", "bin"}, {"data", core::base64_encode("xyz")}};
  // A 409 that does not say duplicate is a real conflict and must be reported, unlike the repeated
  // upload that counts as success.
  fake.add_fault(Fault{"POST", "/storage/v1/object/plugin-blobs", 1, FaultKind::status, 409,
                       R"({"message":"conflict"})", {}});
  EXPECT_EQ(call("cloud_blob_upload", args), err("invalidArgument", "storage:409: conflict"));
  // The word "Duplicate" in the message of a 403 must not turn the refusal into a success.
  fake.add_fault(Fault{"POST", "/storage/v1/object/plugin-blobs", 1, FaultKind::status, 403,
                       R"({"message":"Duplicate policy"})", {}});
  EXPECT_EQ(call("cloud_blob_upload", args), err("permissionDenied", "storage:403: Duplicate policy"));
  // Refuses the first send and the resend alike, so the count of two shows that there is no third
  // attempt.
  fake.add_fault(Fault{"POST", "/storage/v1/object/plugin-blobs", 2, FaultKind::status, 401,
                       R"({"message":"jwt expired"})", {}});
  fake.clear_requests();
  EXPECT_EQ(call("cloud_blob_upload", args), err("permissionDenied", "storage:401: jwt expired"));
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/plugin-blobs"), 2u);
  // Now the refresh itself fails. The page is told to sign in, instead of being shown the 401 from
  // storage.
  fake.revoke_refresh_tokens();
  fake.add_fault(Fault{"POST", "/storage/v1/object/plugin-blobs", 1, FaultKind::status, 401, "", {}});
  fake.clear_requests();
  EXPECT_EQ(call("cloud_blob_upload", args), err("invalidState", "cloud:not_signed_in: sign in to Novra Cloud", true));
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/plugin-blobs"), 1u) << "no second send after a failed refresh";
}

// The object's name is the SHA-256 of its content, so the command can check the bytes it receives
// against the path it was given.
TEST_F(Commands, FlowFilesAreProvenByTheirHash) {
  sign_in_through_table();
  std::string bytes = "flow file contents";
  std::string hash = platform::sha256_hex(bytes);
  std::string path = std::string(kOrg) + "/" + hash;
  fake.put_object("flow-files", path, bytes);

  // The company id in capitals, and below it the hash in capitals with blanks around it, must lead
  // to the same object as the plain forms.
  std::string upper_path = "0F8FAD5B-D9CB-469F-A165-70867728950E/" + hash;
  std::string upper_hash = "  " + hash + " ";
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("cloud_flow_file_download", {{"orgId", kOrg}, {"path", upper_path}, {"sha256", upper_hash}}),
            (json{{"bytes", bytes}}));
  // The hash is well formed but differs from the one in the path.
  EXPECT_EQ(call("cloud_flow_file_download", {{"orgId", kOrg}, {"path", path}, {"sha256", std::string(64, 'a')}}),
            err("invalidArgument", "file path does not match its hash"));

  // A thumbnail is tried first and not digest-checked.
  auto thumb = call("cloud_flow_file_download",
                    {{"orgId", kOrg}, {"path", path}, {"sha256", hash}, {"transform", {{"width", 10}}}});
  // The requested width of 10 is raised to 64, the smallest width used.
  EXPECT_EQ(thumb["bytes"], "rendered:flow-files/" + path + ":width=64&resize=contain");
  // The transform may also be a one-element array. Its width of 5000 is lowered to 2500.
  EXPECT_EQ(call("cloud_flow_file_download", {{"orgId", kOrg}, {"path", path}, {"sha256", hash}, {"transform", {5000}}})
                ["bytes"],
            "rendered:flow-files/" + path + ":width=2500&resize=contain");

  // A refused thumbnail falls back to the verified original, with a warning.
  fake.add_fault(Fault{"GET", "/storage/v1/render/image", 1, FaultKind::status, 415, "", {}});
  EXPECT_EQ(call("cloud_flow_file_download",
                 {{"orgId", kOrg}, {"path", path}, {"sha256", hash}, {"transform", {{"width", 300}}}}),
            (json{{"bytes", bytes}}));
  {
    // The lock guards the warnings, which the fixture's hooks may write from another thread.
    std::lock_guard lock(events_mutex);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "cloud.files: thumbnail render refused (415); fetching the original");
  }
  // A thumbnail attempt without a reply ends the command.
  fake.add_fault(Fault{"GET", "/storage/v1/render/image", 1, FaultKind::never_answer, 0, "", {}});
  // Unlike the refusal with 415, this does not fall back to the original: without any reply, a
  // second request is not tried.
  auto no_reply = call("cloud_flow_file_download",
                       {{"orgId", kOrg}, {"path", path}, {"sha256", hash}, {"transform", {{"width", 300}}}});
  EXPECT_TRUE(no_reply["err"]["message"].get<std::string>().starts_with("cloud:network: couldn't reach Novra Cloud (download)"));

  // A tampered object is refused and left in place.
  fake.put_object("flow-files", path, "tampered contents");
  // The new bytes no longer hash to the name in the path. The check after this one confirms that
  // the command did not delete the object.
  EXPECT_EQ(call("cloud_flow_file_download", {{"orgId", kOrg}, {"path", path}, {"sha256", hash}}),
            err("invalidArgument", "the stored file does not match its hash - refusing it"));
  EXPECT_TRUE(fake.object("flow-files", path));

  // Well formed but never stored, so the error comes from the storage service, which answers 400
  // for it.
  std::string missing = std::string(kOrg) + "/" + std::string(64, 'b');
  EXPECT_EQ(call("cloud_flow_file_download", {{"orgId", kOrg}, {"path", missing}, {"sha256", std::string(64, 'b')}}),
            err("invalidArgument", "storage:400: Object not found"));
}

// Pins the limits of one sweep: how many paths it takes, and that one foreign path stops it
// altogether.
TEST_F(Commands, FlowFileSweep) {
  // An empty list is answered with 0 before the company id or the session is checked: the id is
  // invalid and nobody is signed in yet.
  EXPECT_EQ(call("cloud_flow_file_sweep", {{"orgId", "not a uuid"}, {"paths", json::array()}}), (json{{"ok", 0}}));
  sign_in_through_table();
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    std::string hash = platform::sha256_hex(std::to_string(i));
    paths.push_back(std::string(kOrg) + "/" + hash);
    fake.put_object("flow-files", paths.back(), std::to_string(i));
  }
  std::vector<std::string> with_bad = paths;
  // Index 119 lies beyond the first 100 paths, the share one sweep takes, so the bad entry is not
  // looked at and causes no error.
  with_bad[119] = "garbage";
  fake.clear_requests();
  // 100 of the 150 objects go in a single delete request, which leaves 50.
  EXPECT_EQ(call("cloud_flow_file_sweep", {{"orgId", kOrg}, {"paths", with_bad}}), (json{{"ok", 100}}));
  EXPECT_EQ(fake.count("DELETE", "/storage/v1/object/flow-files"), 1u);
  EXPECT_EQ(fake.object_count(), 50u);

  // The first two paths are valid and still stored, and the third belongs to another company. The
  // whole list is refused, so the count must stay at 50.
  std::vector<std::string> foreign = {paths[120], paths[121], "7c9e6679-7425-40de-944b-e07fc1f90ae7/" + std::string(64, 'c')};
  EXPECT_EQ(call("cloud_flow_file_sweep", {{"orgId", kOrg}, {"paths", foreign}}),
            err("invalidArgument", "file path is not in this company"));
  EXPECT_EQ(fake.object_count(), 50u);
}

}  // namespace
}  // namespace novra::app::cloud
