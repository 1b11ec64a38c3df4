// Chip-file objects against the fake backend: the transfer in one request
// or in resumable chunks resumed from the backend's offset, the sweep the
// database asks for, and the two commands that delete and download objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/sha256.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "novra-cloud/plugin_file_upload.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::cloud {
namespace {

using json = nlohmann::json;
using novra::testing::Fault;
using novra::testing::FaultKind;

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A second organisation, used to show that a path or a request crossing between the two is
// refused.
constexpr std::string_view kOtherOrg = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// The trailing slash limits this prefix to requests on an upload that already exists, which are
// the PATCH and HEAD calls the faults below aim at.
constexpr std::string_view kResumable = "/storage/v1/upload/resumable/";

// Bytes that differ at every offset, so a chunk sent at the wrong place shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // The fixed, non-zero seed makes the bytes repeatable from run to run; a zero state would stay
  // zero through every xor and shift. A longer pattern begins with the same bytes as a shorter
  // one.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Builds a fault whose body looks like a storage error, with the status repeated as a string.
// Status 400 with "bad" reaches the caller as "storage:400: bad". Unless told otherwise, it
// strikes once.
Fault status_fault(std::string method, std::string path, int status, std::string message, int times = 1) {
  return Fault{std::move(method), std::move(path), times, FaultKind::status, status,
               json{{"statusCode", std::to_string(status)}, {"message", message}}.dump(), {}};
}

class PluginFiles : public novra::cloud::testing::CloudFixture {
 protected:
  // Signing in comes first because the user id is looked up for that account and becomes part of
  // the object paths. The cloud object is put into the managed state before any test can dispatch
  // a command.
  PluginFiles() {
    sign_in();
    user = fake.user_id_for("ada@example.com").value_or("");
    state.manage(cloud);
    register_cloud_commands(table);
  }

  // The last segment is the hash of the content itself, so different bytes get different paths.
  std::string object_path(const std::string& bytes) const {
    return fmt::format("{}/lib/{}/{}", kOrg, user, platform::sha256_hex(bytes));
  }
  // The counter gives each call its own file, so a later upload in the same test does not
  // overwrite an earlier source.
  std::filesystem::path local(const std::string& bytes) {
    auto p = dir.path() / fmt::format("file-{}", ++files);
    novra::testing::write_file(p, bytes);
    return p;
  }
  std::expected<void, core::ApiError> upload(const std::string& bytes) {
    return cloud_plugin_file_upload_resumable(*cloud, object_path(bytes), local(bytes), bytes.size(),
                                              platform::sha256_hex(bytes));
  }

  // Dispatches a command, waits for its answer and folds the outcome into an object with one key:
  // "ok" for JSON, "err" for an error, "bytes" for raw data, or "none" if no answer came. One
  // equality check then covers both the kind of answer and its content.
  json call(std::string name, json args) {
    auto c = app::testing::make_call(std::move(name), args.dump());
    EXPECT_TRUE(table.dispatch(c.request));
    auto a = c.box->wait();
    if (!a) return json{{"none", true}};
    if (auto* j = std::get_if<shell::JsonAnswer>(&*a)) return json{{"ok", json::parse(j->text)}};
    if (auto* e = std::get_if<shell::ErrorAnswer>(&*a)) return json{{"err", json::parse(e->json_text)}};
    auto& b = std::get<shell::BytesAnswer>(*a).bytes;
    return json{{"bytes", std::string(b.begin(), b.end())}};
  }
  // The whole error object is compared, so code and retryable are checked along with the message.
  static json err(std::string_view message) {
    return json{{"err", {{"code", "invalidArgument"}, {"message", message}, {"retryable", false}}}};
  }

  std::string user;
  novra::testing::ScratchDir dir;
  int files = 0;
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  // Members are built in declaration order, so state and tasks must stay above app, which takes
  // their pointers, and app above table, which is built from it.
  AppHandle app{nullptr, &state, tasks.get()};
  CommandTable table{app};
};

TEST_F(PluginFiles, SixMebibytesGoInOneRequestAndOneByteMoreInTwoChunks) {
  // Exactly one chunk is the largest file that still goes as a plain POST; the resumable route
  // must stay untouched.
  std::string whole = pattern(kPluginFileChunk);
  ASSERT_TRUE(upload(whole));
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/plugin-files/"), 1u);
  EXPECT_EQ(fake.count("POST", "/storage/v1/upload/resumable"), 0u);
  EXPECT_TRUE(fake.object("plugin-files", object_path(whole)) == whole);

  // Forgets the first upload's traffic, so the counts below belong to the split upload alone.
  fake.clear_requests();
  std::string split = pattern(kPluginFileChunk + 1);
  auto done = upload(split);
  ASSERT_TRUE(done) << done.error().message;
  auto requests = fake.requests();
  std::vector<std::size_t> patches;
  for (const auto& r : requests)
    if (r.method == "PATCH") patches.push_back(r.body.size());
  EXPECT_EQ(patches, (std::vector<std::size_t>{kPluginFileChunk, 1}));
  EXPECT_EQ(fake.count("POST", "/storage/v1/object/"), 0u);
  // The running hash covered every byte, so nothing is read back.
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/"), 0u);
  EXPECT_TRUE(fake.object("plugin-files", object_path(split)) == split);
}

TEST_F(PluginFiles, ConnectionCutTwiceMidChunkResumesFromTheBackendsOffset) {
  std::string bytes = pattern(20u << 20);
  // The first chunk breaks after 2 MiB, and its resumption after 1 MiB more.
  fake.add_fault(Fault{"PATCH", std::string(kResumable), 1, FaultKind::cut_upload, 0, "", {}, 2u << 20});
  // Each fault strikes once: the first PATCH uses up the one above, and the PATCH that resumes it
  // uses up this one.
  fake.add_fault(Fault{"PATCH", std::string(kResumable), 1, FaultKind::cut_upload, 0, "", {}, 1u << 20});
  auto done = upload(bytes);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(fake.count("HEAD", std::string(kResumable)), 2u);
  std::vector<std::string> offsets;
  for (const auto& r : fake.requests())
    if (r.method == "PATCH") offsets.push_back(r.headers.at("upload-offset"));
  // The first cut leaves 2097152 bytes stored, and the second adds 1048576 to give 3145728. From
  // there full 6291456-byte chunks follow, to 9437184 and then 15728640, and the last request
  // carries the remaining 5242880 bytes. Chunks are thus counted from the resumed offset and not
  // from the original 6 MiB grid.
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "2097152", "3145728", "9437184", "15728640"}));
  EXPECT_TRUE(fake.object("plugin-files", object_path(bytes)) == bytes);
  // The broken hash prefix makes the end check read the object back.
  EXPECT_EQ(fake.count("GET", "/storage/v1/object/authenticated/plugin-files/"), 1u);
}

TEST_F(PluginFiles, ChunkFailuresAndOffsetQueries) {
  std::string bytes = pattern(kPluginFileChunk * 2);
  // A locked upload is asked for its offset and resumed.
  fake.add_fault(status_fault("PATCH", std::string(kResumable), 423, "locked"));
  ASSERT_TRUE(upload(bytes));
  EXPECT_EQ(fake.count("HEAD", std::string(kResumable)), 1u);
  EXPECT_TRUE(fake.object("plugin-files", object_path(bytes)) == bytes);

  // A refused chunk ends the upload at once.
  fake.clear_requests();
  std::string other = pattern(kPluginFileChunk + 10);
  other[0] ^= 1;
  fake.add_fault(status_fault("PATCH", std::string(kResumable), 400, "bad"));
  auto refused = upload(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "storage:400: bad");
  // The empty path matches requests to every address, so this shows that no offset was asked for
  // after the 400.
  EXPECT_EQ(fake.count("HEAD", ""), 0u);

  // Three failing offset queries in a row: the third one's failure stands.
  fake.clear_requests();
  // Changing another byte gives this upload a hash and object path of its own, apart from the
  // refused one.
  other[1] ^= 1;
  fake.add_fault(status_fault("PATCH", std::string(kResumable), 503, "down"));
  // Two "first" answers and one "third" make three failing queries after a single failed PATCH.
  // The upload then gives up with its own wording and the status 503.
  fake.add_fault(status_fault("HEAD", std::string(kResumable), 503, "first", 2));
  fake.add_fault(status_fault("HEAD", std::string(kResumable), 503, "third"));
  auto gone = upload(other);
  ASSERT_FALSE(gone);
  EXPECT_EQ(fake.count("HEAD", ""), 3u);
  EXPECT_EQ(gone.error().message, "storage:503: the resumable upload is gone");
}

TEST_F(PluginFiles, DamagedUploadIsRemoved) {
  std::string bytes = pattern(kPluginFileChunk + 100);
  // The cut makes the hash unknown; the object then stored differs from the file.
  fake.add_fault(Fault{"PATCH", std::string(kResumable), 1, FaultKind::cut_upload, 0, "", {}, 10});
  std::string path = object_path(bytes);
  std::string damaged = bytes;
  // One flipped bit keeps the size equal, so a size check cannot notice the damage. The path and
  // expected hash still come from the good bytes, which leaves the comparison of content hashes to
  // catch it.
  damaged[5] ^= 0x40;
  auto file = local(damaged);
  auto result = cloud_plugin_file_upload_resumable(*cloud, path, file, bytes.size(), platform::sha256_hex(bytes));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the uploaded bytes do not match the file's hash - removed");
  // A path ends in the hash of its content, so an object that breaks this rule must not stay
  // behind after the error.
  EXPECT_FALSE(fake.object("plugin-files", path));
}

TEST_F(PluginFiles, GcSweepsOnlyWhenPending) {
  std::string a = fmt::format("{}/lib/{}", kOrg, std::string(64, 'a'));
  fake.put_object("plugin-files", a, "x");
  struct Case {
    json record;
    json expected;
    bool swept;
  };
  // The sweep runs only for gcPending true, and the key is dropped from the returned record
  // whether it was true or false. A record without the key, or one that is not an object, comes
  // back unchanged. The array is spelled out with json::array so that the braces cannot be read
  // another way.
  const Case cases[] = {
      {{{"id", 7}, {"gcPending", true}}, {{"id", 7}}, true},
      {{{"gcPending", false}}, json::object(), false},
      {{{"id", 1}}, {{"id", 1}}, false},
      {json::array({1}), json::array({1}), false},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    // The handler is set again for each case and also checks that the organisation is the only
    // argument sent. In the cases that should not sweep, it must not be reached at all.
    fake.set_rpc("pf_gc", [&](const json& args, const std::string&) {
      EXPECT_EQ(args, (json{{"p_org", kOrg}}));
      return std::make_tuple(200, json{{"paths", {a}}}.dump(), std::vector<std::pair<std::string, std::string>>{});
    });
    EXPECT_EQ(cloud_plugin_files_gc(*cloud, kOrg, c.record), c.expected) << c.record;
    EXPECT_EQ(fake.count("POST", "/rest/v1/rpc/pf_gc"), c.swept ? 1u : 0u) << c.record;
  }
  EXPECT_FALSE(fake.object("plugin-files", a));

  // 150 paths: the first 100 go in one request.
  std::vector<std::string> many;
  // Padding the counter to 64 hex digits gives 150 distinct names shaped like hashes, without
  // hashing anything.
  for (int i = 0; i < 150; ++i) many.push_back(fmt::format("{}/lib/{:064x}", kOrg, i));
  fake.set_rpc("pf_gc", [&](const json&, const std::string&) {
    return std::make_tuple(200, json{{"paths", many}}.dump(), std::vector<std::pair<std::string, std::string>>{});
  });
  fake.clear_requests();
  cloud_plugin_files_gc(*cloud, kOrg, json{{"gcPending", true}});
  auto requests = fake.requests();
  // One call sends one delete request even with 50 paths left over; it does not loop until the
  // list is empty.
  ASSERT_EQ(fake.count("DELETE", ""), 1u);
  for (const auto& r : requests)
    if (r.method == "DELETE") {
      EXPECT_EQ(json::parse(r.body)["prefixes"].size(), 100u);
    }
}

TEST_F(PluginFiles, SweepCommand) {
  app::testing::expect_table_matches_rows(table, false);
  auto path = [](std::string_view org, int i) { return fmt::format("{}/lib/{:064x}", org, i); };
  std::vector<std::string> paths;
  // One object more than a single sweep takes: indexes 0 to 99 are deleted and index 100 must
  // survive. The command answers with the number swept, 100.
  for (int i = 0; i < 101; ++i) {
    paths.push_back(path(kOrg, i));
    fake.put_object("plugin-files", paths.back(), "x");
  }
  EXPECT_EQ(call("cloud_plugin_file_sweep", {{"orgId", kOrg}, {"paths", paths}}), (json{{"ok", 100}}));
  EXPECT_TRUE(fake.object("plugin-files", paths[100]));
  EXPECT_FALSE(fake.object("plugin-files", paths[99]));

  fake.clear_requests();
  // The sweep above removed this object, so it is put back; otherwise the last check could not
  // tell a refused request from a carried-out one.
  fake.put_object("plugin-files", path(kOrg, 0), "x");
  // Two paths are acceptable and one belongs to the other organisation. The whole request is
  // refused before anything is deleted, not just the foreign path.
  json mixed = {path(kOrg, 0), path(kOrg, 1), path(kOtherOrg, 2)};
  EXPECT_EQ(call("cloud_plugin_file_sweep", {{"orgId", kOrg}, {"paths", mixed}}),
            err("file path is not in this company"));
  // An empty list is a success with the answer 0, and it sends no delete request.
  EXPECT_EQ(call("cloud_plugin_file_sweep", {{"orgId", kOrg}, {"paths", json::array()}}), (json{{"ok", 0}}));
  EXPECT_EQ(fake.count("DELETE", ""), 0u);
  EXPECT_TRUE(fake.object("plugin-files", path(kOrg, 0)));
}

TEST_F(PluginFiles, DownloadCommandProvesTheBytes) {
  std::string bytes = "chip file bytes";
  std::string hash = platform::sha256_hex(bytes);
  std::string path = fmt::format("{}/lib/{}/{}", kOrg, user, hash);
  fake.put_object("plugin-files", path, bytes);
  std::string upper = hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(call("cloud_plugin_file_download", {{"orgId", kOrg}, {"path", path}, {"sha256", " " + upper + "  "}}),
            (json{{"bytes", bytes}}));
  // The expected hash is well formed but differs from the one in the path, so the request is
  // refused even though the object exists.
  EXPECT_EQ(call("cloud_plugin_file_download", {{"orgId", kOrg}, {"path", path}, {"sha256", std::string(64, 'b')}}),
            err("file path does not match its hash"));
  EXPECT_EQ(call("cloud_plugin_file_download", {{"orgId", kOtherOrg}, {"path", path}, {"sha256", hash}}),
            err("file path is not in this company"));

  // The replacement has the same length and sits under the same path, so path and expected hash
  // still agree. Only hashing the downloaded bytes reveals the changed last letter.
  fake.put_object("plugin-files", path, "chip file bytez");
  EXPECT_EQ(call("cloud_plugin_file_download", {{"orgId", kOrg}, {"path", path}, {"sha256", hash}}),
            err("the stored file does not match its hash - refusing it"));

  // Path and hash agree here, so the request passes the argument checks and the error comes from
  // the storage backend, which answers 400 for an object it does not have.
  std::string missing = fmt::format("{}/lib/{}", kOrg, std::string(64, 'c'));
  EXPECT_EQ(call("cloud_plugin_file_download", {{"orgId", kOrg}, {"path", missing}, {"sha256", std::string(64, 'c')}}),
            err("storage:400: Object not found"));
}

}  // namespace
}  // namespace novra::app::cloud
