/*
 * Checks how the per-device state documents in a library's shared folder are merged into one
 * state. The fixture builds a store over a scratch directory, and the cases fill its state folder
 * with good, misnamed and broken files. load_library_state_docs merges from disk and serves as the
 * reference; library_state hands out the merge kept in the store, which must equal that reference
 * after every change. state_cache.generation tells whether a new merge was made.
 */
#include "novra-stores/library_state.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
using testing::ScratchDir;

// tmp is declared first because state and the store's paths are built from it. The state folder is
// not created here, so a test that has not yet called put sees it missing.
struct StateFolder : ::testing::Test {
  ScratchDir tmp;
  std::filesystem::path state = tmp / "lib/.artistvault/state";
  CatalogStore store;
  StateFolder() {
    store.dir = tmp / "store";
    store.roots.push_back(VaultRoot{"c", (tmp / "content").string(), "content", 1, std::nullopt});
    // The library root goes in last: tests take it away with pop_back, which leaves only the
    // content root.
    store.roots.push_back(VaultRoot{"r", (tmp / "lib").string(), "library", 1, std::nullopt});
  }
  StateDoc doc(const std::string& device, const std::string& tag) {
    StateDoc d;
    d.deviceId = device;
    d.user = "user-" + device;
    // Clock 1 is the lowest used here, so an entry for the same tag with clock 2 wins over it.
    d.assets["asset"].tags[tag] = {true, 1};
    return d;
  }
  // A failed ASSERT leaves only put, not the calling test, which runs on with the failure
  // recorded.
  void put(const std::string& name, const StateDoc& d) { ASSERT_TRUE(write_state_doc(d, state / name)); }
};

// A document counts for the device its deviceId names, whatever the file is
// called: a sync tool's conflicted copy holds edits of that device too.
TEST_F(StateFolder, JsonDocumentsAreMergedByTheDeviceTheyName) {
  // Of these five only A.json counts: the name must end in lower-case .json, so b.JSON is passed
  // over as well.
  put("A.json", doc("A", "from-a"));
  put("b.JSON", doc("b", "upper-ext"));
  put("c.json.corrupt", doc("c", "quarantined"));
  put("d.json.tmp-123", doc("d", "temporary"));
  put("e", doc("e", "no-ext"));
  StateDoc copy = doc("A", "from-a-copy");
  copy.assets["asset"].tags["from-a"] = {false, 2};  // removed later, on the copy
  put("A (conflicted copy 2025-03-01).json", copy);
  put("f.json", doc("g", "named-f"));
  testing::write_file(state / "broken.json", "{\"v\": 1");
  testing::write_file(state / "other.json", R"({"some": "file"})");
  // A folder with a fitting name must not be taken for a document.
  std::filesystem::create_directories(state / "h.json");

  MergedLibraryState m = load_library_state_docs(store);
  ASSERT_EQ(m.assets.size(), 1u);
  std::vector<std::string> tags = m.assets.at("asset").tags;
  std::sort(tags.begin(), tags.end());
  // The tag from-a is gone because the copy's removal at clock 2 beats the setting at clock 1 in
  // A.json.
  EXPECT_EQ(tags, (std::vector<std::string>{"from-a-copy", "named-f"}));
  auto listed = load_state_folder(state);
  // Three documents from two devices: A.json, its conflicted copy, and f.json, which speaks for g.
  EXPECT_EQ(listed.size(), 3u);
  // Nothing in the shared folder was renamed or rewritten.
  EXPECT_EQ(testing::read_file(state / "broken.json"), "{\"v\": 1");
  EXPECT_FALSE(std::filesystem::exists(state / "broken.json.corrupt"));
  EXPECT_FALSE(std::filesystem::exists(state / "other.json.corrupt"));
  EXPECT_TRUE(std::filesystem::exists(state / "A (conflicted copy 2025-03-01).json"));
}

TEST_F(StateFolder, NoLibraryRootOrNoFolder) {
  EXPECT_EQ(load_library_state_docs(store), MergedLibraryState{});  // folder missing
  // The document put next lies in the right folder, but without a library root nothing leads
  // there.
  store.roots.pop_back();
  put("A.json", doc("A", "t"));
  EXPECT_EQ(load_library_state_docs(store), MergedLibraryState{});
}

TEST_F(StateFolder, OneAssetThroughAliases) {
  StateDoc a = doc("A", "t");
  // Two hops, old to mid to asset, so following a single alias would not find the state.
  a.aliases["old"] = {"mid", 1};
  a.aliases["mid"] = {"asset", 1};
  put("A.json", a);
  auto by_alias = library_asset_state(store, "old");
  ASSERT_TRUE(by_alias);
  EXPECT_EQ(by_alias->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(library_asset_state(store, "asset"), by_alias);
  EXPECT_FALSE(library_asset_state(store, "unknown"));
}

// The merge kept in the store is the merge made anew after every kind of
// change in the folder, and is made again only when a document changed.
TEST_F(StateFolder, KeptMergeFollowsTheFolder) {
  put("A.json", doc("A", "a1"));
  put("B.json", doc("B", "b1"));
  auto kept = [&] {
    auto merged = library_state(store);
    EXPECT_EQ(*merged, load_library_state_docs(store));
    return merged;
  };
  auto first = kept();
  EXPECT_EQ(first->assets.at("asset").tags, (std::vector<std::string>{"a1", "b1"}));
  std::uint64_t generation = store.state_cache.generation;
  EXPECT_EQ(kept(), first);
  put("B.json", doc("B", "b1"));  // the same bytes again: a new file, nothing to merge again
  EXPECT_EQ(kept(), first);
  EXPECT_EQ(store.state_cache.generation, generation);

  // The steps build on one another: each starts from the folder the one before left, so their
  // order and the expected tags belong together.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> tags;  // of "asset" afterwards; empty: no state
  } steps[] = {
      {"same size, new content", [&] { put("B.json", doc("B", "b2")); }, {"a1", "b2"}},
      {"written in place",
       [&] {
         std::string text = testing::read_file(state / "B.json");
         // Needs the b2 written by the step before: if find gave npos, replace would throw. The
         // new text has the same length, so the file size does not give the change away.
         testing::write_file(state / "B.json", text.replace(text.find("b2"), 2, "b3"));
       },
       {"a1", "b3"}},
      {"a device arrives", [&] { put("C.json", doc("C", "c1")); }, {"a1", "b3", "c1"}},
      {"a document breaks", [&] { testing::write_file(state / "B.json", "{\"v\": 1"); }, {"a1", "c1"}},
      {"a device leaves", [&] { std::filesystem::remove(state / "A.json"); }, {"c1"}},
      {"the library root goes", [&] { store.roots.pop_back(); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    auto merged = kept();
    // Each step must cause a new merge; the number is then kept as the mark for the next step.
    EXPECT_NE(store.state_cache.generation, generation);
    generation = store.state_cache.generation;
    auto it = merged->assets.find("asset");
    EXPECT_EQ(it == merged->assets.end() ? std::vector<std::string>{} : it->second.tags, step.tags);
  }
}

}  // namespace
}  // namespace novra::stores
