/*
 * Drives the team server's upload and access-list calls against an in-process fake server and
 * checks both ends: the value or error the caller gets, and the request the server recorded. The
 * fixture writes a bundle into a scratch directory, the test sends it, and the stored versions or
 * the request log are then read back. Failures are produced by queuing a fault on the fake server
 * before the call, by passing bad arguments, or by pointing the session at an address where no
 * server runs.
 */
#include "novra-ingest/team_server_upload.hpp"
#include "src/app/http_client.hpp"

#include <gtest/gtest.h>

#include "novra-ingest/tests/transfer_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::caps {
namespace {

// Passed to the calls under test as their client factory, so the timeout is chosen by the code
// that asks for the client, and a client that cannot be built is reported as an ApiError.
std::expected<HttpClient, core::ApiError> plain_clients(std::uint64_t seconds) { return HttpClients().timeout(seconds); }
using core::ApiErrorCode;
using novra::testing::ScratchDir;
using novra::testing::write_file;
namespace fs = std::filesystem;
using ingest::TeamServerAccess;

class ServerFileUpload : public ::testing::Test {
 protected:
  // The bundle is 70000 + 3 = 70003 bytes, the number the content-length check relies on. The
  // distinct tail makes a cut-off end visible.
  ServerFileUpload() { write_file(bundle_, std::string(70000, 'b') + "end"); }
  // The extra "/" on the base URL is deliberate: joining it with a path that starts with "/" must
  // not give "//v1".
  TeamServerAccess session() const { return {server_.base_url() + "/", server_.token()}; }

  ScratchDir dir_;
  // Initialised from dir_, so it has to stay declared after it; members are built in declaration
  // order.
  fs::path bundle_ = dir_.path() / "bundle.tar.gz";
  novra::testing::FakeTeamServer server_;
};

TEST_F(ServerFileUpload, SendsTheBundleWithItsHeaders) {
  // The literal is split before "1" because a hex escape takes in every hex digit that follows,
  // and "\x961" would be one oversized escape.
  std::string name = "Caf\xC3\xA9 \xE2\x84\x96" "1";
  auto reply = ingest::server_file_upload(plain_clients, session(), "chip.one", "my coll", "file 1?#", name, std::string(600, 'n'), bundle_);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["version"], 1);
  EXPECT_EQ((*reply)["fileId"], "file 1?#");
  auto stored = server_.plugin_file_versions("chip.one", "my coll", "file 1?#");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes, std::string(70000, 'b') + "end");
  // Replacement goes by character, not by byte: the two bytes of the accented letter and the three
  // of the numero sign each become a single underscore, while the space stays.
  EXPECT_EQ(stored[0].name, "Caf_ _1");
  // The 600-character note arrives cut to its first 500, and the upload still succeeds.
  EXPECT_EQ(stored[0].note, std::string(500, 'n'));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // One "/" between base and path; every reserved byte encoded.
  EXPECT_EQ(requests[0].target, "/v1/plugin-files/chip.one/my%20coll/file%201%3F%23");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + server_.token());
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[0].headers.at("content-length"), "70003");
  EXPECT_TRUE(fs::exists(bundle_));  // the caller's to delete

  // Empty name and note are sent as empty headers all the same.
  ASSERT_TRUE(ingest::server_file_upload(plain_clients, session(), "chip.one", "c", "f", "", "", bundle_));
  // The request log grows in order, so back() is the upload just made.
  auto second = server_.requests().back();
  EXPECT_EQ(second.headers.count("x-novra-name"), 1u);
  EXPECT_EQ(second.headers.count("x-novra-note"), 1u);
  EXPECT_EQ(second.headers.at("x-novra-name"), "");
}

TEST_F(ServerFileUpload, LargeBundleStreamsWhole) {
  std::string big;
  big.reserve(5 << 20);
  // The unsigned product wraps modulo 2^32, giving varied digits instead of a repeating pattern,
  // so lost, doubled or swapped blocks would show in the comparison. The loop ends at 5242887
  // bytes or slightly more, which keeps the size off a round block boundary.
  for (std::uint32_t i = 0; big.size() < (5u << 20) + 7; ++i) big += std::to_string(i * 2654435761u);
  write_file(bundle_, big);
  auto reply = ingest::server_file_upload(plain_clients, session(), "chip", "c", "big", "n", "", bundle_);
  ASSERT_TRUE(reply) << reply.error().message;
  auto stored = server_.plugin_file_versions("chip", "c", "big");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].bytes.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 5 MB.
  EXPECT_TRUE(stored[0].bytes == big);
}

TEST_F(ServerFileUpload, FailuresByStatusAndBeforeSending) {
  // Each row pairs a server reply with the error it must become. The 413 and 401 messages ignore
  // the body; the others quote it, taking the "error" text when the body is JSON and the trimmed
  // text otherwise, so "  gone  " ends up as "gone". Only the 507 message lacks the "upload: "
  // prefix.
  struct Case {
    int status;
    std::string body;
    ApiErrorCode code;
    std::string message;
  } cases[] = {
      {413, "too big", ApiErrorCode::invalidArgument, "upload: file too large for the server (cap 512 MB)"},
      {401, "{}", ApiErrorCode::permissionDenied, "upload: not signed in or session expired"},
      {403, R"({"error":"read-only collection"})", ApiErrorCode::permissionDenied, "upload: server refused — read-only collection"},
      {404, "  gone  ", ApiErrorCode::notFound, "upload: no such file — gone"},
      {507, R"({"error":"quota"})", ApiErrorCode::io, "storage quota exceeded — quota"},
      {502, "bad gateway", ApiErrorCode::internal, "upload: server HTTP 502: bad gateway"},
  };
  for (const Case& c : cases) {
    // The fault is matched by method and path prefix, so it catches the upload whatever its ids
    // are.
    server_.add_fault("POST", "/v1/plugin-files/", {c.status, c.body, "text/plain"});
    auto reply = ingest::server_file_upload(plain_clients, session(), "chip", "c", "f", "n", "", bundle_);
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error().code, c.code) << c.status;
    EXPECT_EQ(reply.error().message, c.message);
    // Compared with an optional holding false, so an error that leaves retryable unset would fail
    // here too.
    EXPECT_EQ(reply.error().retryable, std::optional<bool>(false));
  }

  // A 2xx reply that is not JSON.
  server_.add_fault("POST", "/v1/plugin-files/", {200, "", ""});
  auto empty = ingest::server_file_upload(plain_clients, session(), "chip", "c", "f", "n", "", bundle_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, ApiErrorCode::internal);
  EXPECT_TRUE(empty.error().message.starts_with("upload response: ")) << empty.error().message;
  // Success by status is not enough: the empty body goes through the JSON parser, whose own
  // message is kept behind the prefix.
  EXPECT_NE(empty.error().message.find("unexpected end of input"), std::string::npos) << empty.error().message;

  // Taken after the faulted uploads, which did reach the server; the same count at the end proves
  // that none of the four calls below sent a request.
  std::size_t sent = server_.requests().size();
  // Refused before anything is sent.
  write_file(dir_.path() / "zero", "");
  auto zero = ingest::server_file_upload(plain_clients, session(), "chip", "c", "f", "n", "", dir_.path() / "zero");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), core::api_error_internal("empty bundle archive"));
  // A slash in an id is refused outright rather than percent-encoded, unlike the space, "?" and
  // "#" accepted in the first test.
  auto bad_id = ingest::server_file_upload(plain_clients, session(), "chip", "c", "a/b", "n", "", bundle_);
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), core::api_error_invalid_argument("invalid fileId 'a/b'"));
  auto bad_chip = ingest::server_file_upload(plain_clients, session(), "..", "c", "f", "n", "", bundle_);
  ASSERT_FALSE(bad_chip);
  EXPECT_EQ(bad_chip.error().message, "invalid plugin id '..'");
  // A file that cannot be opened is an io error, whereas the empty one above counts as internal.
  auto missing = ingest::server_file_upload(plain_clients, session(), "chip", "c", "f", "n", "", dir_.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ApiErrorCode::io);
  EXPECT_EQ(server_.requests().size(), sent);
}

TEST_F(ServerFileUpload, UnreachableServer) {
  // Relies on nothing listening on port 1 of the loopback address, so the failure comes from the
  // transport and not from an HTTP status.
  TeamServerAccess gone{"http://127.0.0.1:1", "t"};
  auto reply = ingest::server_file_upload(plain_clients, gone, "chip", "c", "f", "n", "", bundle_);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, ApiErrorCode::io);
  EXPECT_TRUE(reply.error().message.starts_with("upload send: ")) << reply.error().message;
  auto acl = ingest::server_file_set_team_acl(plain_clients, gone, "chip", "c", "f");
  ASSERT_FALSE(acl);
  EXPECT_TRUE(acl.error().message.starts_with("acl send: ")) << acl.error().message;
}

TEST_F(ServerFileUpload, TeamAccessList) {
  // The file has to exist before its access list can be set; the id "other" further down, which
  // was not uploaded, gives notFound.
  ASSERT_TRUE(ingest::server_file_upload(plain_clients, session(), "chip", "c", "f", "n", "", bundle_));
  ASSERT_TRUE(ingest::server_file_set_team_acl(plain_clients, session(), "chip", "c", "f"));
  EXPECT_EQ(server_.plugin_file_acl("chip", "c", "f"), std::optional<std::string>("team"));
  auto put = server_.requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/v1/plugin-files/chip/c/f/acl");
  EXPECT_EQ(put.body, R"({"mode":"team"})");
  EXPECT_EQ(put.headers.at("content-type"), "application/json");
  EXPECT_EQ(put.headers.at("authorization"), "Bearer " + server_.token());

  server_.add_fault("PUT", "/v1/plugin-files/", {403, R"({"error":"not the owner"})"});
  auto refused = ingest::server_file_set_team_acl(plain_clients, session(), "chip", "c", "f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::api_error_permission_denied("set acl: server refused — not the owner"));
  // The fault above served one request only: this call gets the server's ordinary answer again,
  // not another 403.
  auto unknown = ingest::server_file_set_team_acl(plain_clients, session(), "chip", "c", "other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ApiErrorCode::notFound);
  auto wrong_token = ingest::server_file_set_team_acl(plain_clients, {server_.base_url(), "nope"}, "chip", "c", "f");
  ASSERT_FALSE(wrong_token);
  EXPECT_EQ(wrong_token.error().message, "set acl: not signed in or session expired");
}

}  // namespace
}  // namespace novra::app::caps
