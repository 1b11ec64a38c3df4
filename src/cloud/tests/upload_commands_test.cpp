// The upload commands through the command table against the fake backend,
// as the web interface drives them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/cloud/upload_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "platform/sha256.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::cloud {
namespace {

using json = nlohmann::ordered_json;
using novra::testing::Fault;
using novra::testing::FaultKind;

const std::string kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kChip = "chip-a";

class UploadCommands : public novra::cloud::testing::CloudFixture {
 protected:
  UploadCommands() {
    // The commands find their context through the managed state; without this line each call would
    // end in an internal error about a missing cloud context.
    state.manage(cloud);
    register_cloud_upload_commands(table);
    sign_in();
    user = fake.user_id_for("ada@example.com").value_or("");
  }

  std::string answer(app::testing::Call& c) {
    EXPECT_TRUE(table.dispatch(c.request));
    auto a = c.box->wait();
    return a ? app::testing::describe(*a) : "none";
  }
  std::string call(std::string name, const json& args) {
    auto c = app::testing::make_call(std::move(name), args.dump());
    return answer(c);
  }
  std::string raw(std::string name, std::string_view bytes, std::vector<shell::Header> headers) {
    auto c = app::testing::make_raw_call(std::move(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                         std::move(headers));
    return answer(c);
  }
  // A JSON body where raw bytes belong, with the headers of the call.
  std::string json_with_headers(std::string name, std::vector<shell::Header> headers) {
    // The JSON call is built first and its headers are set afterwards, so the command passes its
    // header checks and fails only where it asks for raw bytes.
    auto c = app::testing::make_call(std::move(name), "{}");
    c.request.headers = std::move(headers);
    return answer(c);
  }
  std::string chunk(const std::string& url, std::string_view offset, std::string_view bytes) {
    return raw("cloud_upload_chunk", bytes, {{"x-novra-upload-url", url}, {"x-novra-upload-offset", std::string(offset)}});
  }
  static std::string err(std::string_view message, std::string_view code = "invalidArgument", bool retryable = false) {
    return "err:" + json{{"code", code}, {"message", message}, {"retryable", retryable}}.dump();
  }
  // Arguments that agree with the data; tests overwrite single fields to break one rule at a time.
  // Flow files take no chip id, so theirs is null.
  json create_args(std::string_view data, std::string bucket = "plugin-files") {
    json a{{"orgId", kOrg}, {"bucket", bucket}, {"pluginId", kChip}, {"sha256", platform::sha256_hex(data)}, {"size", data.size()}};
    if (bucket == "flow-files") a["pluginId"] = nullptr;
    return a;
  }
  std::string chip_path(std::string_view data) {
    return fmt::format("{}/{}/{}/{}", kOrg, kChip, user, platform::sha256_hex(data));
  }
  // The upload URL from a create answer.
  static std::string url_of(const std::string& answer) {
    // An error answer, or a null URL because the object is stored already, comes back as an empty
    // string, so tests check for that before they send chunks.
    if (!answer.starts_with("ok:")) return "";
    auto j = json::parse(answer.substr(3));
    return j["url"].is_string() ? j["url"].get<std::string>() : "";
  }

  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{nullptr, &state, tasks.get()};
  CommandTable table{app};
  std::string user;
};

TEST_F(UploadCommands, RegisteredAsTheirRowsSay) { app::testing::expect_table_matches_rows(table, false); }

TEST_F(UploadCommands, SmallUploadChecksHeadersAndBody) {
  // Exactly the cap, 6 * 1024 * 1024 = 6291456 bytes, which must pass; one case below adds a
  // single byte and must be refused.
  const std::string six_mib(6291456, 'z');
  // The spaces around the bucket name are trimmed for header values; the create command takes its
  // bucket from JSON and refuses a leading space.
  std::string got = raw("cloud_upload_small", six_mib,
                        {{"x-novra-org", kOrg}, {"x-novra-bucket", " plugin-files "}, {"x-novra-plugin", kChip}});
  EXPECT_EQ(got, ("ok:" + json{{"sha256", platform::sha256_hex(six_mib)}, {"size", 6291456}, {"path", chip_path(six_mib)}}.dump()));
  EXPECT_EQ(fake.object("plugin-files", chip_path(six_mib)), six_mib);
  // Again: the object exists, which is success.
  EXPECT_TRUE(raw("cloud_upload_small", six_mib,
                  {{"x-novra-org", kOrg}, {"x-novra-bucket", "plugin-files"}, {"x-novra-plugin", kChip}})
                  .starts_with("ok:"));

  // Each case gets past the checks that come earlier in the command, so the wanted message names
  // the one check it is about. The control character in a bucket makes the whole header count as
  // missing, and the bucket named other is turned down by the task behind the command.
  struct Case {
    std::string body;
    std::vector<shell::Header> headers;
    std::string want;
  } cases[] = {
      {"x", {{"x-novra-bucket", "flow-files"}}, err("missing company id")},
      {"x", {{"x-novra-org", kOrg}}, err("missing bucket")},
      {"x", {{"x-novra-org", kOrg}, {"x-novra-bucket", "flow-files\x01"}}, err("missing bucket")},
      {six_mib + "z", {{"x-novra-org", kOrg}, {"x-novra-bucket", "flow-files"}},
       err("a file over 6 MiB goes up as a resumable upload")},
      {"", {{"x-novra-org", kOrg}, {"x-novra-bucket", "flow-files"}}, err("empty upload body")},
      {"x", {{"x-novra-org", kOrg}, {"x-novra-bucket", "plugin-files"}, {"x-novra-plugin", "   "}},
       err("missing chip id")},
      {"x", {{"x-novra-org", kOrg}, {"x-novra-bucket", "flow-files"}, {"x-novra-plugin", kChip}},
       err("flow files take no chip id")},
      {"x", {{"x-novra-org", kOrg}, {"x-novra-bucket", "other"}}, err("cloud: not an upload bucket")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(raw("cloud_upload_small", c.body, c.headers), c.want);
  }
  // Spaces only is no chip at all for flow files.
  std::string flow = raw("cloud_upload_small", "flow",
                         {{"x-novra-org", kOrg}, {"x-novra-bucket", "flow-files"}, {"x-novra-plugin", "  "}});
  EXPECT_EQ(flow, ("ok:" + json{{"sha256", platform::sha256_hex("flow")},
                                {"size", 4},
                                {"path", fmt::format("{}/{}/{}", kOrg, user, platform::sha256_hex("flow"))}}
                               .dump()));
  EXPECT_EQ(json_with_headers("cloud_upload_small", {{"x-novra-org", kOrg}, {"x-novra-bucket", "flow-files"}}),
            err("file bytes must be sent as a raw body"));
}

TEST_F(UploadCommands, CreateChecksBucketAndCaps) {
  json args = create_args("x", "flow-files");
  // One byte over 3 GiB, which is 3 * 1024 * 1024 * 1024 = 3221225472.
  args["size"] = 3221225473ull;
  EXPECT_EQ(call("cloud_upload_create", args), err("file too large: 3221225473 bytes (cap 3221225472)"));
  // The size is still over the cap here, so this also shows that the bucket is checked before the
  // size.
  args["bucket"] = " plugin-files";
  EXPECT_EQ(call("cloud_upload_create", args), err("cloud: not an upload bucket"));
  args = create_args("x");
  // Chip files have the lower cap of 2 GiB, 2147483648 bytes; this is one more.
  args["size"] = 2147483649ull;
  EXPECT_EQ(call("cloud_upload_create", args), err("file too large: 2147483649 bytes (cap 2147483648)"));
  args["size"] = 0;
  EXPECT_EQ(call("cloud_upload_create", args), err("empty upload body"));
  // At the cap the upload is created (the fake does not hold the bytes yet).
  args = create_args("x", "flow-files");
  args["size"] = 3221225472ull;
  EXPECT_FALSE(url_of(call("cloud_upload_create", args)).empty());
}

TEST_F(UploadCommands, InOrderChunksFinishWithoutReadBack) {
  const std::string data = std::string(5000, 'a') + std::string(3000, 'b');
  std::string url = url_of(call("cloud_upload_create", create_args(data)));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(chunk(url, "0", std::string_view(data).substr(0, 5000)), "ok:5000");
  // A leading plus is accepted in the number: 5000 + 3001 = 8001 passes the size of 8000, so the
  // refusal is about the range, not the offset's form.
  EXPECT_EQ(chunk(url, "+5000", std::string(3001, 'b')), err("chunk runs past the end of the file"));
  // The largest 64-bit value: adding the one byte of the chunk would wrap to 0, so a plain sum
  // compared with the size would let it through.
  EXPECT_EQ(chunk(url, "18446744073709551615", "b"), err("chunk runs past the end of the file"));
  // The two refused chunks must not have moved the upload, which still continues at 5000.
  EXPECT_EQ(chunk(url, "5000", std::string_view(data).substr(5000)), "ok:8000");
  EXPECT_EQ(fake.object("plugin-files", chip_path(data)), data);
  // The chunks came in order from 0, so the running hash covers all bytes and no download is
  // needed to check them.
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/"), 0u);
  // The finished session is gone.
  EXPECT_EQ(chunk(url, "0", "a"), err("storage:409: the upload must be resumed first"));

  // Stored already: no URL, no session.
  EXPECT_EQ(call("cloud_upload_create", create_args(data)),
            ("ok:" + json{{"path", chip_path(data)}, {"url", nullptr}}.dump()));
}

TEST_F(UploadCommands, BytesThatDifferFromTheHashAreRemoved) {
  const std::string data = "the real bytes";
  // The hash belongs to another text while the size is set to the 14 real bytes, so the chunk
  // completes the file and the comparison of hashes is reached.
  json args = create_args("what the page claimed");
  args["size"] = data.size();
  std::string url = url_of(call("cloud_upload_create", args));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(chunk(url, "0", data), err("the uploaded bytes do not match the file's hash - removed"));
  EXPECT_EQ(fake.object_count(), 0u);
}

TEST_F(UploadCommands, ChunkChecksComeBeforeTheSession) {
  const std::string url = fake.base_url() + "/storage/v1/upload/resumable/abc";
  // The first five cases are stopped by the command's own checks and limits. The last has a valid
  // URL, offset and body, but no session was registered for it, so it gets as far as the session
  // lookup. An offset of -1 doesn't parse and counts as missing.
  struct Case {
    std::vector<shell::Header> headers;
    std::string body;
    std::string want;
  } cases[] = {
      {{{"x-novra-upload-offset", "0"}}, "x", err("missing upload url")},
      {{{"x-novra-upload-url", url}}, "x", err("missing upload offset")},
      {{{"x-novra-upload-url", url}, {"x-novra-upload-offset", "-1"}}, "x", err("missing upload offset")},
      {{{"x-novra-upload-url", url}, {"x-novra-upload-offset", "0"}}, "", err("a chunk is 1 byte to 6 MiB")},
      {{{"x-novra-upload-url", url}, {"x-novra-upload-offset", "0"}}, std::string(6291457, 'c'),
       err("a chunk is 1 byte to 6 MiB")},
      {{{"x-novra-upload-url", url}, {"x-novra-upload-offset", "0"}}, "x",
       err("storage:409: the upload must be resumed first")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(raw("cloud_upload_chunk", c.body, c.headers), c.want);
  }
  EXPECT_EQ(json_with_headers("cloud_upload_chunk", {{"x-novra-upload-url", url}, {"x-novra-upload-offset", "0"}}),
            err("chunk bytes must be sent as a raw body"));
}

TEST_F(UploadCommands, OffsetResumesAnUploadAndProvesAFinishedOne) {
  const std::string data = std::string(4000, 'r') + std::string(4000, 's');
  std::string url = url_of(call("cloud_upload_create", create_args(data)));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(chunk(url, "0", std::string_view(data).substr(0, 4000)), "ok:4000");

  // A restart: the process knows nothing of the upload until it asks.
  cloud->upload_sessions().remove(url);
  // The offset is right and the backend holds the first 4000 bytes, yet without a session the
  // chunk is refused.
  EXPECT_EQ(chunk(url, "4000", std::string_view(data).substr(4000)), err("storage:409: the upload must be resumed first"));
  json args = create_args(data);
  args["url"] = url;
  // Asks the backend how far the upload got and registers the session again, which lets the next
  // chunk at 4000 through.
  EXPECT_EQ(call("cloud_upload_offset", args), "ok:4000");
  fake.clear_requests();
  EXPECT_EQ(chunk(url, "4000", std::string_view(data).substr(4000)), "ok:8000");
  // The running hash started late, so the object was read back.
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/plugin-files/"), 1u);
  EXPECT_EQ(fake.object("plugin-files", chip_path(data)), data);

  // All bytes in: the offset call reads back and answers the backend's offset.
  fake.clear_requests();
  EXPECT_EQ(call("cloud_upload_offset", args), "ok:8000");
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/plugin-files/"), 1u);
}

TEST_F(UploadCommands, OffsetRefusesUrlsOfOtherBackends) {
  const std::string prefix = fake.base_url() + "/storage/v1/upload/resumable/";
  // In turn: another host, an empty upload id, an id of 1025 characters, one with a slash and one
  // with a query. The other arguments are valid, so the URL alone causes the refusal.
  for (const std::string& url : {std::string("https://other.example/storage/v1/upload/resumable/abc"), prefix,
                                 prefix + std::string(1025, 'a'), prefix + "a/b", prefix + "a?b"}) {
    SCOPED_TRACE(url);
    json args = create_args("x");
    args["url"] = url;
    EXPECT_EQ(call("cloud_upload_offset", args), err("cloud: not an upload of this project"));
  }
}

TEST(UploadSessionsExpiry, SessionsOlderThanTheLifetimeGoWhenAnotherRegisters) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads now by reference, so the test moves time by changing the variable and never
  // sleeps.
  UploadSessions sessions([&] { return now; });
  sessions.register_upload("u1", "flow-files", "p1", "h", 10);
  // One second short of the lifetime keeps u1. The next second brings its age to exactly the
  // lifetime, which is enough to drop it, while u2 is then one second old.
  now += kUploadSessionLifetime - std::chrono::seconds(1);
  sessions.register_upload("u2", "flow-files", "p2", "h", 10);
  EXPECT_TRUE(sessions.contains("u1"));
  now += std::chrono::seconds(1);
  sessions.register_upload("u3", "flow-files", "p3", "h", 10);
  EXPECT_FALSE(sessions.contains("u1"));
  EXPECT_TRUE(sessions.contains("u2"));

  // Same path and size keeps the running hash; another size starts afresh.
  ASSERT_TRUE(sessions.feed("u2", 0, "abc", 3));
  sessions.register_upload("u2", "flow-files", "p2", "h", 10);
  // The last argument is the offset after the chunk, 3 + 7 = 10, which equals the registered size,
  // so a verdict is due.
  auto fed = sessions.feed("u2", 3, "defghij", 10);
  ASSERT_TRUE(fed && fed->verdict);
  EXPECT_EQ(*fed->verdict, HashVerdict::differs);  // "h" is not the digest, but the hash could decide
  sessions.register_upload("u3", "flow-files", "p3", "h", 11);
  ASSERT_TRUE(sessions.feed("u3", 0, "abc", 3));
  // The size changes from 11 to 12, so the three bytes hashed so far are dropped; the next chunk
  // ends at 3 + 9 = 12 but can't be judged.
  sessions.register_upload("u3", "flow-files", "p3", "h", 12);
  auto fresh = sessions.feed("u3", 3, std::string(9, 'x'), 12);
  ASSERT_TRUE(fresh && fresh->verdict);
  EXPECT_EQ(*fresh->verdict, HashVerdict::unknown);  // started afresh: a gap before offset 3
}

}  // namespace
}  // namespace novra::app::cloud
