/*
 * Sends root commands as JSON through the fixture's run() and ok(), then checks what each one left
 * behind: the scope's roots.json, the .artistvault marker and state document inside the chosen
 * folder, and the calls and store changes the fixture recorded. run() yields the raw answer as
 * text with an ok: or err: prefix and suits exact or refused answers, while ok() hands back the
 * parsed result. notes() and store_changes() return what was recorded since they were last called,
 * so a bare call to either clears the record before the step under test. A test that inspects
 * roots.json after a removal has to do so before asking for status, because status may itself
 * promote a root to library.
 */
#include <gtest/gtest.h>

#include "novra-core/json_read.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-stores/catalog_index.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "novra-vault/vault_manifest.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "novra-log/logging.hpp"
#include "src/tests/command_rows_check.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

class VaultRoots : public testing::VaultFixture {
 protected:
  // Goes through ok(), so it suits only calls that should succeed. Tests that expect a refusal
  // call run() and compare the error text.
  nlohmann::json add(const fs::path& p, const std::string& chip = "lib") {
    return ok("caps_files_add_root", {{"pluginId", chip}, {"path", p.string()}});
  }
  nlohmann::json status(const std::string& chip = "lib") { return ok("caps_files_status", {{"pluginId", chip}}); }
  // The id is copied into the return value while the lock is still held. The lock is declared
  // after the store pointer, so it is released before that pointer goes away.
  std::string device_id() {
    auto s = store("lib");
    std::lock_guard lock(s->mutex);
    return s->value.identity.deviceId;
  }
  // Fixed to the scope "lib", whatever plugin id a test passes to add() or status().
  fs::path roots_file() { return stores::artistvault_dir() / "scopes" / "lib" / "roots.json"; }
};

TEST_F(VaultRoots, CommandsMatchTheirRows) { app::testing::expect_table_matches_rows(table_); }

TEST_F(VaultRoots, GateAndScopeComeFirst) {
  const std::string denied =
      R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'files:library' capability","retryable":false})";
  const std::string ghost =
      R"(err:{"code":"invalidArgument","message":"plugin 'ghost' is not installed / not compatible","retryable":false})";
  const std::string bad_scope =
      R"(err:{"code":"invalidArgument","message":"invalid vault scope \"studio.vault\" — want 1-64 chars of [a-z0-9_-]","retryable":false})";
  const std::string reserved =
      R"(err:{"code":"invalidArgument","message":"'main' cannot address the reserved 'main' scope","retryable":false})";
  fs::path a = folder("a");
  // The arguments are plausible but pluginId is missing, since the loop below adds it. The root id
  // "x" exists nowhere, so a scope error from caps_files_remove_root shows that the scope is
  // checked before the root is looked up.
  const std::vector<std::pair<std::string, nlohmann::json>> commands = {
      {"caps_files_status", nlohmann::json::object()},
      {"caps_files_add_root", {{"path", a.string()}}},
      {"caps_files_remove_root", {{"id", "x"}}},
      {"caps_files_set_library_root", {{"path", a.string()}}},
  };
  // Four commands times four plugin ids gives 16 calls, and the refusal must be the same text for
  // a given id whichever command is called.
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    for (const auto& [chip, answer] : std::vector<std::pair<std::string, std::string>>{
             {"bare", denied}, {"ghost", ghost}, {"studio.vault", bad_scope}, {"main", reserved}}) {
      // A fresh copy per id keeps the shared argument table unchanged.
      nlohmann::json call = args;
      call["pluginId"] = chip;
      EXPECT_EQ(run(command, call), answer) << chip;
    }
  }
  // The folder is real and could have been accepted, so a missing marker shows that the refusal
  // came before any write.
  EXPECT_FALSE(fs::exists(a / ".artistvault"));
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(VaultRoots, EmptyScopeStatus) {
  // Compared as whole text, so an extra key would fail the test. lastSyncedMs in particular is
  // absent until a sync time is set.
  EXPECT_EQ(run("caps_files_status", {{"pluginId", "lib"}}), R"(ok:{"configured":false,"roots":[],"totalAssets":0})");
}

TEST_F(VaultRoots, FirstFolderBecomesTheLibraryRootLaterOnesContent) {
  fs::path a = folder("a"), b = folder("b");
  nlohmann::json first = add(a);
  EXPECT_EQ(first["kind"], "library");
  EXPECT_EQ(first["path"], a.string());
  ASSERT_TRUE(first["libraryId"].is_string());
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  std::vector<std::string> keys;
  // ordered_json keeps the order found in the file. Plain nlohmann::json sorts its keys, which
  // would put addedAtMs first and hide a change in the written order.
  const auto stored_roots = nlohmann::ordered_json::parse(read_file(roots_file()));
  for (const auto& [k, v] : stored_roots[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "kind", "addedAtMs", "libraryId"}));

  // Read with the same reader the vault uses for its markers. The assertion that follows stops the
  // test before an empty result is dereferenced.
  auto manifest = core::json::read_text(read_file(a / ".artistvault" / "vault.json"), read_vault_manifest);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->formatVersion, 1u);
  EXPECT_EQ(manifest->libraryId, first["libraryId"]);
  EXPECT_EQ(manifest->createdByDevice, device_id());
  EXPECT_EQ(manifest->createdByUser, current_user_name());
  EXPECT_TRUE(manifest->extra.empty());
  // The state document is named after the device, so devices sharing a library folder each have a
  // file of their own.
  auto state_doc = nlohmann::json::parse(read_file(a / ".artistvault" / "state" / (device_id() + ".json")));
  EXPECT_EQ(state_doc["v"], 1);
  EXPECT_EQ(state_doc["deviceId"], device_id());
  EXPECT_EQ(state_doc["user"], current_user_name());
  auto stored = nlohmann::json::parse(read_file(roots_file()));
  ASSERT_EQ(stored.size(), 1u);
  // The answer to the command and the stored record must be the same object, key for key.
  EXPECT_EQ(stored[0], first);
  const std::string thumbs_local = (stores::artistvault_dir() / "thumbs-local").string();
  // The vectors are compared in order: folders are allowed first, then the watcher starts, then
  // sync runs. Designating a library gives two sync notes, while adding a content root below gives
  // one.
  EXPECT_EQ(notes(), (std::vector<std::string>{"allow " + a.string(), "allow " + thumbs_local, "watch lib",
                                                "sync lib", "sync lib"}));
  // The recorded value goes up with each change to the store: 1 for this add and 2 for the next.
  EXPECT_EQ(store_changes(), std::vector<std::uint64_t>{1});

  nlohmann::json second = add(b);
  EXPECT_EQ(second["kind"], "content");
  // A content root gets neither a library id nor a marker folder of its own.
  EXPECT_FALSE(second.contains("libraryId"));
  EXPECT_FALSE(fs::exists(b / ".artistvault"));
  // Adding a second root allows every root again, in stored order, and not just the new one.
  EXPECT_EQ(notes(), (std::vector<std::string>{"allow " + a.string(), "allow " + b.string(), "allow " + thumbs_local,
                                                "watch lib", "sync lib"}));
  EXPECT_EQ(store_changes(), std::vector<std::uint64_t>{2});

  nlohmann::json s = status();
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["roots"], nlohmann::json::array({first, second}));
}

TEST_F(VaultRoots, AddingAnExistingPathAnswersThatRootWithoutRewriting) {
  fs::path a = folder("a"), b = folder("b");
  add(a);
  nlohmann::json content = add(b);
  notes();
  store_changes();
  // With the file deleted, any rewrite would bring it back, so its absence after the repeated add
  // proves that nothing was saved.
  fs::remove(roots_file());
  EXPECT_EQ(add(b), content);
  EXPECT_FALSE(fs::exists(roots_file()));
  // The repeat still starts the watcher and reports one change, even though the list of roots is
  // the same.
  auto n = notes();
  EXPECT_NE(std::find(n.begin(), n.end(), "watch lib"), n.end());
  EXPECT_EQ(store_changes().size(), 1u);
  // A path in another spelling is another root.
  nlohmann::json slash = add(a.string() + "/");
  EXPECT_EQ(slash["kind"], "content");
  EXPECT_NE(slash["id"], content["id"]);
}

TEST_F(VaultRoots, AddingAContentRootsPathWhileNoLibraryMakesItTheLibrary) {
  fs::path a = folder("a"), b = folder("b");
  nlohmann::json lib = add(a);
  nlohmann::json content = add(b);
  ok("caps_files_remove_root", {{"pluginId", "lib"}, {"id", lib["id"]}});
  // No status() call may come between the removal and this add. It would promote b by itself, and
  // the test would no longer show that add does so.
  nlohmann::json again = add(b);
  // The root is promoted in place: it keeps its id and gains the library kind, a library id and a
  // marker.
  EXPECT_EQ(again["id"], content["id"]);
  EXPECT_EQ(again["kind"], "library");
  EXPECT_TRUE(again["libraryId"].is_string());
  EXPECT_TRUE(fs::exists(b / ".artistvault" / "vault.json"));
}

TEST_F(VaultRoots, NotAFolderIsRefused) {
  fs::path file = dir_ / "file.png";
  write_file(file, "x");
  // A plain file, a path that does not exist and an empty path must all give the same kind of
  // refusal, from both commands.
  const std::vector<std::string> paths = {file.string(), (dir_ / "missing").string(), ""};
  for (const std::string& p : paths) {
    for (const char* command : {"caps_files_add_root", "caps_files_set_library_root"}) {
      SCOPED_TRACE(std::string(command) + " " + p);
      // The path is pasted unescaped into the expected JSON, so the fixture's directory must not
      // contain characters that JSON escapes, such as quotes or backslashes.
      EXPECT_EQ(run(command, {{"pluginId", "lib"}, {"path", p}}),
                R"(err:{"code":"invalidArgument","message":"not a folder: )" + p + R"("})");
    }
  }
  EXPECT_FALSE(fs::exists(roots_file()));
}

TEST_F(VaultRoots, SetLibraryRootSwapsKindsAndKeepsTheFormerLibraryId) {
  fs::path a = folder("a"), b = folder("b");
  nlohmann::json lib = add(a);
  nlohmann::json content = add(b);
  // This command answers with the whole status and not with a single root, hence the checks on
  // configured and on the full list.
  nlohmann::json s = ok("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", b.string()}});
  ASSERT_EQ(s["roots"].size(), 2u);
  EXPECT_EQ(s["configured"], true);
  // Roots keep their positions when kinds are swapped, so index 0 is still a and index 1 is still
  // b.
  EXPECT_EQ(s["roots"][0]["id"], lib["id"]);
  EXPECT_EQ(s["roots"][0]["kind"], "content");
  // A demoted root keeps its library id, unlike a folder that was added as content and never had
  // one.
  EXPECT_EQ(s["roots"][0]["libraryId"], lib["libraryId"]);
  EXPECT_EQ(s["roots"][1]["id"], content["id"]);
  EXPECT_EQ(s["roots"][1]["kind"], "library");
  EXPECT_NE(s["roots"][1]["libraryId"], lib["libraryId"]);
  EXPECT_TRUE(fs::exists(a / ".artistvault" / "vault.json"));  // left as it was

  // Designating the same folder again reuses its marker.
  std::string marker = read_file(b / ".artistvault" / "vault.json");
  nlohmann::json again = ok("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", b.string()}});
  EXPECT_EQ(again["roots"], s["roots"]);
  EXPECT_EQ(read_file(b / ".artistvault" / "vault.json"), marker);

  // A folder that is no root yet is appended as the library.
  fs::path c = folder("c");
  nlohmann::json third = ok("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", c.string()}});
  ASSERT_EQ(third["roots"].size(), 3u);
  // Appending c also demotes b, which leaves a single library among the three roots.
  EXPECT_EQ(third["roots"][1]["kind"], "content");
  EXPECT_EQ(third["roots"][2]["path"], c.string());
  EXPECT_EQ(third["roots"][2]["kind"], "library");
}

// One marker file to plant before designating a folder. The text is written as it stands, and
// outcome says whether its library id is taken over or the file is set aside for a new one.
struct ManifestCase {
  std::string name;
  std::string text;
  enum { adopted, replaced } outcome;
};

TEST_F(VaultRoots, ExistingMarkers) {
  // The four members that follow formatVersion, without braces, so that a case can vary the
  // version or add text around them.
  const std::string other = R"("libraryId":"11111111-2222-4333-8444-555555555555","createdAtMs":5,"createdByDevice":"dev-b","createdByUser":"ann")";
  // Older versions, unknown keys and trailing whitespace are accepted. A version of the wrong type
  // or range, a missing member, a repeated key, an array or trailing text counts as damage.
  // 4294967296 is 2^32, one above the largest unsigned 32-bit value, so it is damage and not a
  // newer format, whereas a plain 2 is refused outright in
  // NewerMarkerFormatIsRefusedAndNothingWritten.
  const std::vector<ManifestCase> cases = {
      {"format 1", "{\"formatVersion\":1," + other + "}", ManifestCase::adopted},
      {"format 0", "{\"formatVersion\":0," + other + "}\n  ", ManifestCase::adopted},
      {"extra key", "{\"formatVersion\":1," + other + ",\"zz\":[1,{\"a\":2}]}", ManifestCase::adopted},
      {"fraction", "{\"formatVersion\":1.5," + other + "}", ManifestCase::replaced},
      {"negative", "{\"formatVersion\":-1," + other + "}", ManifestCase::replaced},
      {"text", "{\"formatVersion\":\"1\"," + other + "}", ManifestCase::replaced},
      {"null", "{\"formatVersion\":null," + other + "}", ManifestCase::replaced},
      {"too large", "{\"formatVersion\":4294967296," + other + "}", ManifestCase::replaced},
      {"no user", R"({"formatVersion":1,"libraryId":"x","createdAtMs":5,"createdByDevice":"dev-b"})", ManifestCase::replaced},
      {"repeated key", "{\"formatVersion\":1,\"formatVersion\":1," + other + "}", ManifestCase::replaced},
      {"array form", R"([1,"x",5,"dev-b","ann"])", ManifestCase::replaced},
      {"trailing text", "{\"formatVersion\":1," + other + "} x", ManifestCase::replaced},
      {"not json", "vault", ManifestCase::replaced},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ManifestCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // A folder per case, m0 to m12, keeps one case's marker and .corrupt file from affecting the
    // next.
    fs::path root = folder("m" + std::to_string(i));
    write_file(root / ".artistvault" / "vault.json", c.text);
    nlohmann::json s = ok("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", root.string()}});
    // All cases share one scope, so its list of roots grows with each pass and the newest is last.
    // The path assertion confirms that before the id is judged.
    const nlohmann::json& lib = s["roots"].back();
    ASSERT_EQ(lib["path"], root.string());
    if (c.outcome == ManifestCase::adopted) {
      EXPECT_EQ(lib["libraryId"], "11111111-2222-4333-8444-555555555555");
      // Adoption must not normalise the file: the odd whitespace of "format 0" and the unknown key
      // zz have to survive byte for byte.
      EXPECT_EQ(read_file(root / ".artistvault" / "vault.json"), c.text);
      EXPECT_FALSE(fs::exists(root / ".artistvault" / "vault.json.corrupt"));
    } else {
      // The damaged text is preserved next to the new marker, so replacing it loses nothing.
      EXPECT_EQ(read_file(root / ".artistvault" / "vault.json.corrupt"), c.text);
      auto fresh = core::json::read_text(read_file(root / ".artistvault" / "vault.json"), read_vault_manifest);
      ASSERT_TRUE(fresh);
      EXPECT_EQ(fresh->libraryId, lib["libraryId"]);
      EXPECT_NE(fresh->libraryId, "11111111-2222-4333-8444-555555555555");
      EXPECT_EQ(fresh->createdByDevice, device_id());
    }
    // Whether the marker was adopted or replaced, this device gets its own state document in the
    // folder.
    EXPECT_TRUE(fs::exists(root / ".artistvault" / "state" / (device_id() + ".json")));
  }
}

TEST_F(VaultRoots, NewerMarkerFormatIsRefusedAndNothingWritten) {
  fs::path a = folder("a"), newer = folder("newer");
  nlohmann::json lib = add(a);
  // Snapshot of the stored roots with a as the library, used below to show that the refusal left
  // them alone.
  std::string roots_before = read_file(roots_file());
  const std::string text =
      R"({"formatVersion":2,"libraryId":"x","createdAtMs":5,"createdByDevice":"dev-b","createdByUser":"ann"})";
  write_file(newer / ".artistvault" / "vault.json", text);
  notes();
  store_changes();
  const std::string refused =
      R"(err:{"code":"io","message":"library format v2 is newer than this Novra understands (v1) — update Novra; refusing to write"})";
  // Version 2 is above the supported 1, so the command must stop before its first write: no state
  // folder, no change to roots.json, no notes and no store change.
  EXPECT_EQ(run("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", newer.string()}}), refused);
  EXPECT_EQ(read_file(newer / ".artistvault" / "vault.json"), text);
  EXPECT_FALSE(fs::exists(newer / ".artistvault" / "state"));
  EXPECT_EQ(read_file(roots_file()), roots_before);
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(store_changes().empty());
  EXPECT_EQ(status()["roots"], nlohmann::json::array({lib}));
}

TEST_F(VaultRoots, UnreadableMarkerIsNeverReplaced) {
  fs::path a = folder("a");
  // A directory where the marker should be exists but cannot be read as a file. That must count as
  // an error and not as a damaged marker to set aside.
  fs::create_directories(a / ".artistvault" / "vault.json" / "inside");
  std::string got = run("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", a.string()}});
  // Only the start of the message and one phrase are checked, because the rest may carry system
  // error text that differs between platforms.
  EXPECT_TRUE(got.starts_with(R"(err:{"code":"io","message":")")) << got;
  EXPECT_NE(got.find("not replacing it"), std::string::npos) << got;
  EXPECT_TRUE(fs::is_directory(a / ".artistvault" / "vault.json" / "inside"));
  EXPECT_FALSE(fs::exists(roots_file()));
}

TEST_F(VaultRoots, ExistingStateDocumentIsKept) {
  fs::path a = folder("a");
  fs::path doc = a / ".artistvault" / "state" / (device_id() + ".json");
  // One hour ahead of the wall clock (3,600,000 ms), so a clock that merely follows the current
  // time could not reach it during the test.
  const std::int64_t ahead = core::now_unix_ms() + 3'600'000;
  const std::string text = R"({"v":1,"deviceId":")" + device_id() + R"(","user":"u","hlc":)" + std::to_string(ahead) +
                           R"(,"assets":{},"aliases":{},"materials":{},"drawovers":{},"activity":[]})";
  write_file(doc, text);
  ok("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", a.string()}});
  EXPECT_EQ(read_file(doc), text);

  // A damaged one is set aside and an empty one takes its place.
  write_file(doc, "not a document");
  ok("caps_files_set_library_root", {{"pluginId", "lib"}, {"path", a.string()}});
  // The set-aside name appends .corrupt to the full file name, so it ends in .json.corrupt.
  EXPECT_EQ(read_file(fs::path(doc.string() + ".corrupt")), "not a document");
  auto fresh = nlohmann::json::parse(read_file(doc));
  EXPECT_EQ(fresh["deviceId"], device_id());
  EXPECT_TRUE(fresh["assets"].empty());
  // The clock was raised to the document's reading.
  auto s = store("lib");
  std::lock_guard lock(s->mutex);
  // The reading came from the first, valid document, and replacing the damaged one must not lower
  // it again. At least equal is enough, since the clock may have moved on since.
  EXPECT_GE(s->value.identity.hlc, ahead);
}

TEST_F(VaultRoots, RemoveRoot) {
  fs::path a = folder("a"), b = folder("b");
  nlohmann::json lib = add(a);
  nlohmann::json content = add(b);
  store_changes();
  notes();
  // An unknown id is an error and must not be announced as a change.
  EXPECT_EQ(run("caps_files_remove_root", {{"pluginId", "lib"}, {"id", "nope"}}),
            R"(err:{"code":"notFound","message":"no root with id nope"})");
  EXPECT_TRUE(store_changes().empty());

  EXPECT_EQ(run("caps_files_remove_root", {{"pluginId", "lib"}, {"id", lib["id"]}}), "ok:null");
  EXPECT_EQ(store_changes().size(), 1u);
  EXPECT_TRUE(notes().empty());  // no watcher, sync or asset-scope calls
  EXPECT_TRUE(fs::exists(a / ".artistvault" / "vault.json"));
  // Read before status() below, while b is still stored as content. Removal alone does not pick a
  // new library.
  auto stored = nlohmann::json::parse(read_file(roots_file()));
  EXPECT_EQ(stored, nlohmann::json::array({content}));

  // The next status designates the first remaining root.
  nlohmann::json s = status();
  EXPECT_EQ(s["configured"], true);
  ASSERT_EQ(s["roots"].size(), 1u);
  // Same id, new kind: the remaining root is promoted and not added again, and its folder gets a
  // marker.
  EXPECT_EQ(s["roots"][0]["id"], content["id"]);
  EXPECT_EQ(s["roots"][0]["kind"], "library");
  EXPECT_TRUE(fs::exists(b / ".artistvault" / "vault.json"));
}

TEST_F(VaultRoots, StatusRepairFailureStillAnswers) {
  fs::path a = folder("a"), b = folder("b");
  nlohmann::json lib = add(a);
  nlohmann::json content = add(b);
  ok("caps_files_remove_root", {{"pluginId", "lib"}, {"id", lib["id"]}});
  // With the folder gone, the promotion that status attempts for b must fail.
  fs::remove_all(b);
  // Set up before status() so that the warning it logs can be read back from the ring.
  log::logging_init();
  nlohmann::json s = status();
  // The failed promotion leaves b listed as content, and configured stays false because no root is
  // a library.
  EXPECT_EQ(s["configured"], false);
  EXPECT_EQ(s["roots"], nlohmann::json::array({content}));
  auto logged = log::log_ring().newest(1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, "WARN");
  EXPECT_EQ(logged[0].message, "ensure_scope_library_root(lib): ApiError { code: InvalidArgument, message: \"not a folder: " +
                                   b.string() + "\", retryable: None }");
}

TEST_F(VaultRoots, StatusCountsIndexEntriesAndReportsTheSyncTime) {
  fs::path a = folder("a"), b = folder("b");
  nlohmann::json lib = add(a);
  nlohmann::json content = add(b);
  {
    auto s = store("lib");
    std::lock_guard lock(s->mutex);
    // Default entries are enough since only their number matters: 2 + 3 gives the total of 5
    // below.
    std::vector<stores::IndexEntry> two(2), three(3);
    // The store is written under its mutex, and the enclosing block releases it before status()
    // runs, so a command that needs the same lock cannot block on this thread.
    ASSERT_TRUE(stores::write_index_entries(s->value, lib["id"].get<std::string>(), two));
    ASSERT_TRUE(stores::write_index_entries(s->value, content["id"].get<std::string>(), three));
  }
  last_sync_ms_ = 1234;
  nlohmann::json s = status();
  EXPECT_EQ(s["totalAssets"], 5);
  EXPECT_EQ(s["lastSyncedMs"], 1234);
  // Keys without a value are left out of the answer and not sent as null.
  EXPECT_FALSE(s.contains("lastScanMs"));
  EXPECT_FALSE(s.contains("activeScanTaskId"));
  // Other scopes are separate.
  EXPECT_EQ(run("caps_files_status", {{"pluginId", "other"}}),
            R"(ok:{"configured":false,"roots":[],"totalAssets":0,"lastSyncedMs":1234})");
}

}  // namespace
}  // namespace novra::app::vault
