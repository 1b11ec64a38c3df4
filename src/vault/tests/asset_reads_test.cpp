/*
 * Runs the asset read commands end to end: merged state, detail, location and file bytes. The
 * fixture adds two roots to the scope "lib" by command, while the tests write index entries
 * straight into the store and so choose what each root claims to hold. Expected bytes come from
 * outside programs, and one test holds a read open to see that the catalog stays usable meanwhile.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "testing/fifo_guard.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/state_doc.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using nlohmann::json;

class AssetReads : public testing::VaultFixture {
 protected:
  void SetUp() override {
    lib_ = folder("lib");
    second_ = folder("second");
    // This root is added first and so leads the root list, which the detail test relies on when
    // both roots hold the same id.
    lib_id_ = ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", lib_.string()}})["id"];
    second_id_ = ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", second_.string()}})["id"];
  }
  stores::IndexEntry entry(std::string id, std::string rel) {
    stores::IndexEntry e;
    e.id = std::move(id);
    e.relPath = std::move(rel);
    e.ext = "png";
    return e;
  }
  void index(const std::string& root, std::vector<stores::IndexEntry> entries) {
    auto catalog = store("lib");
    // The lock ends with this helper, so the commands a test runs next can take it.
    std::lock_guard lock(catalog->mutex);
    ASSERT_TRUE(stores::write_index_entries(catalog->value, root, entries));
  }
  json call(const std::string& command, const std::string& id) {
    return ok(command, {{"pluginId", "lib"}, {"id", id}});
  }
  fs::path lib_, second_;
  std::string lib_id_, second_id_;
};

TEST_F(AssetReads, MergedStateWritesEveryKey) {
  // An asset without any recorded state answers null, not an object filled with defaults.
  EXPECT_EQ(run("caps_files_get_merged_state", {{"pluginId", "lib"}, {"id", "nobody"}}), "ok:null");
  ASSERT_EQ(run("caps_files_set_asset_meta", {{"pluginId", "lib"}, {"id", "a1"}, {"rating", 3}}), "ok:null");
  // Once a single field is set, the other keys appear as well, with null or empty values.
  EXPECT_EQ(call("caps_files_get_merged_state", "a1"),
            json::parse(R"({"tags":[],"favorite":null,"rating":3,"description":null,"thumb":null,"stats":null,"deleted":false,"slots":{}})"));

  // Another device's baked statistics.
  stores::StateDoc doc;
  // The document is put into the root's state folder past the store, and the next read must merge
  // it. The answer carries the inner value alone: the cell's trailing 7 does not show up.
  doc.deviceId = "dev-other";
  doc.assets["a1"].stats = core::StatsCell{{5, 2, {1.0f, 2.0f, 3.0f}}, 7};
  ASSERT_TRUE(stores::write_state_doc(doc, lib_ / ".artistvault" / "state" / "dev-other.json"));
  EXPECT_EQ(call("caps_files_get_merged_state", "a1")["stats"], json::parse(R"({"verts":5,"tris":2,"bbox":[1.0,2.0,3.0]})"));
}

TEST_F(AssetReads, DetailJoinsTheEntryTheFileAndTheMergedState) {
  stores::IndexEntry e = entry("a1", "sub dir/brick.png");
  e.materialKey = "brick";
  // The thumbnail path is kept relative to the root's thumbs folder; the answer must give it
  // joined to that folder.
  e.thumbRel = "a1/a1.png";
  index(lib_id_, {e});
  index(second_id_, {entry("a1", "elsewhere.png")});

  json bare = call("caps_files_get_asset", "a1");
  EXPECT_EQ(bare["meta"]["rootId"], lib_id_);  // the first root in the list wins
  EXPECT_EQ(bare["meta"]["tags"], json::array());
  EXPECT_EQ(bare["meta"]["thumbPath"], (lib_ / ".artistvault" / "thumbs" / "a1/a1.png").string());
  EXPECT_EQ(bare["filePath"], (lib_ / "sub dir" / "brick.png").string());
  EXPECT_EQ(bare["tags"], json::array());
  EXPECT_TRUE(bare["materialId"].get<std::string>().starts_with("matauto:"));
  // The prefix "matauto:" has 8 characters, and 16 more follow it.
  EXPECT_EQ(bare["materialId"].get<std::string>().size(), 8u + 16u);
  // Unset fields are left out of the detail, where the merged state writes them as null.
  for (const char* key : {"favorite", "rating", "description", "slotBindings"}) EXPECT_FALSE(bare.contains(key)) << key;

  ASSERT_EQ(run("caps_files_set_tags", {{"pluginId", "lib"}, {"assetIds", {"a1"}}, {"add", {"t"}}, {"remove", json::array()}}), "ok:null");
  ASSERT_EQ(run("caps_files_set_asset_meta", {{"pluginId", "lib"}, {"id", "a1"}, {"favorite", true}, {"description", "d"}}), "ok:null");
  ASSERT_EQ(run("caps_files_set_slots", {{"pluginId", "lib"}, {"id", "a1"}, {"slots", {{"s", {{"set", "x"}}}}}}), "ok:null");
  json full = call("caps_files_get_asset", "a1");
  EXPECT_EQ(full["tags"], json({"t"}));
  // Tags set by the user appear at the top level; those under meta stay as the index entry has
  // them.
  EXPECT_EQ(full["meta"]["tags"], json::array());
  EXPECT_EQ(full["favorite"], true);
  EXPECT_EQ(full["description"], "d");
  // The slot was sent with its set alone; the two flags come back as false.
  EXPECT_EQ(full["slotBindings"], json::parse(R"({"s":{"set":"x","transparent":false,"emissive":false}})"));

  EXPECT_EQ(run("caps_files_get_asset", {{"pluginId", "lib"}, {"id", "A1"}}), R"(err:{"code":"notFound","message":"no asset A1"})");
}

TEST_F(AssetReads, ReadFileAnswersBase64OfTheBytes) {
  auto made = novra::testing::run_program({"/usr/bin/convert", "-size", "3x2", "xc:blue", (lib_ / "blue.png").string()});
  ASSERT_EQ(made.exit_code, 0);
  novra::testing::write_file(lib_ / "empty.png", "");
  stores::IndexEntry cloud = entry("c1", "cloud.png");
  cloud.hydration = stores::Hydration::placeholder;
  index(lib_id_, {entry("b1", "blue.png"), entry("e1", "empty.png"), cloud, entry("g1", "gone.png")});

  // With -w0 the tool neither wraps lines nor ends with a newline, so its output can be compared
  // as it is.
  auto oracle = novra::testing::run_program({"/usr/bin/base64", "-w0", (lib_ / "blue.png").string()});
  ASSERT_EQ(oracle.exit_code, 0);
  EXPECT_EQ(call("caps_files_read_file", "b1"), oracle.out);
  // Read and encoded in pieces: a file of several pieces and a ragged end.
  ASSERT_EQ(novra::testing::run_program({"sh", "-c", "head -c 1179650 /dev/urandom > \"$0\"", (lib_ / "noise.bin").string()})
                .exit_code,
            0);
  index(lib_id_, {entry("b1", "blue.png"), entry("e1", "empty.png"), cloud, entry("g1", "gone.png"), entry("n1", "noise.bin")});
  // The 1179650 bytes are 3 × 393216 + 2, so the text has 1572868 characters and ends in one
  // padding sign. Encoding a piece whose length is no multiple of three on its own would put
  // padding in the middle.
  auto noise = novra::testing::run_program({"/usr/bin/base64", "-w0", (lib_ / "noise.bin").string()});
  ASSERT_EQ(noise.exit_code, 0);
  EXPECT_EQ(call("caps_files_read_file", "n1"), noise.out);
  // An empty file is a valid read and gives an empty string.
  EXPECT_EQ(call("caps_files_read_file", "e1"), "");
  // No cloud.png was ever created, yet the answer is invalidState and not the io error that g1
  // gets: the hydration is checked before the file is opened.
  EXPECT_EQ(run("caps_files_read_file", {{"pluginId", "lib"}, {"id", "c1"}}),
            "err:{\"code\":\"invalidState\",\"message\":\"asset c1 is cloud-only (dataless) \u2014 hydrate it first (M5)\"}");
  EXPECT_EQ(run("caps_files_read_file", {{"pluginId", "lib"}, {"id", "g1"}}),
            R"x(err:{"code":"io","message":"read g1: No such file or directory (os error 2)"})x");

  // The location of the same placeholder is still given, since no bytes are read for it.
  json where = call("caps_files_file_path", "c1");
  EXPECT_EQ(where["path"], (lib_ / "cloud.png").string());
  EXPECT_EQ(where["hydration"], "placeholder");
}

// A FIFO is read as slowly as its writer writes: the read stays under way
// until the test writes and closes.
TEST_F(AssetReads, ReadingAFileLeavesTheCatalogToOtherCalls) {
  const fs::path pipe = lib_ / "slow.png";
  novra::testing::make_fifo(pipe);
  novra::testing::write_file(lib_ / "b.png", "b");
  index(lib_id_, {entry("s1", "slow.png"), entry("b1", "b.png")});
  auto reading = std::async(std::launch::async, [&] { return run("caps_files_read_file", {{"pluginId", "lib"}, {"id", "s1"}}); });
  // A writer can open the FIFO only once the read has opened it.
  int writer = -1;
  // A non-blocking open for writing fails with ENXIO as long as nobody has the FIFO open for
  // reading. The 5 ms wait paces the loop and also catches a read that ended early.
  while ((writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    ASSERT_EQ(errno, ENXIO);
    ASSERT_NE(reading.wait_for(std::chrono::milliseconds(5)), std::future_status::ready) << reading.get();
  }

  // These calls run on their own thread so that the wait for them can be bounded. They cover a
  // write to the catalog as well as reads.
  auto others = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    got.push_back(run("caps_files_set_tags", {{"pluginId", "lib"}, {"assetIds", {"b1"}}, {"add", {"t"}}, {"remove", json::array()}}));
    got.push_back(run("caps_files_get_asset", {{"pluginId", "lib"}, {"id", "b1"}}));
    got.push_back(run("caps_files_get_merged_state", {{"pluginId", "lib"}, {"id", "b1"}}));
    return got;
  });
  // Generous: the calls need a few milliseconds; past the bound the read is
  // let go so that a catalog waiting for it fails the test instead of hanging it.
  EXPECT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the catalog waited for the read";
  // The result is only noted here. An assertion returning before the close would leave the read
  // waiting for the end of the file, and the destructor of its future waiting for the read.
  const bool wrote = ::write(writer, "abc", 3) == 3;
  ::close(writer);  // the read ends here whatever was written
  EXPECT_TRUE(wrote);
  // The three bytes "abc" encode to exactly four characters, without padding.
  EXPECT_EQ(reading.get(), R"(ok:"YWJj")");
  const auto got = others.get();
  EXPECT_EQ(got[0], "ok:null");
  ASSERT_TRUE(got[1].starts_with("ok:")) << got[1];
  // The first three characters are the "ok:" in front of the JSON.
  EXPECT_EQ(json::parse(got[1].substr(3))["tags"], json({"t"}));
  ASSERT_TRUE(got[2].starts_with("ok:")) << got[2];
  EXPECT_EQ(json::parse(got[2].substr(3))["tags"], json({"t"}));
}

// A chip without the library capability and the reserved scope are refused by all four read
// commands, with different codes. For "main" just the code is compared.
TEST_F(AssetReads, ReservedAndUnknownCallersAreRefused) {
  for (const char* command : {"caps_files_get_merged_state", "caps_files_get_asset", "caps_files_file_path", "caps_files_read_file"}) {
    EXPECT_EQ(run(command, {{"pluginId", "bare"}, {"id", "a"}}),
              R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'files:library' capability","retryable":false})");
    EXPECT_TRUE(run(command, {{"pluginId", "main"}, {"id", "a"}}).starts_with(R"(err:{"code":"invalidArgument")")) << command;
  }
}

}  // namespace
}  // namespace novra::app::vault
