/*
 * Checks the edits this device makes to its own state document in the library folder. An edit
 * loads the document or starts a new one, takes a reading from the clock in store.identity.hlc,
 * changes a cell, adds an activity entry and saves. The tests watch both sides of that: the
 * document on disk through on_disk, and the clock in the store, which must stand still when an
 * edit is refused. Further cases cover documents that are newer, damaged or held in another
 * device's name.
 */
#include "novra-stores/own_state.hpp"

#include <string>

#include <gtest/gtest.h>

#include "novra-stores/device_clock.hpp"
#include "novra-stores/state_doc.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
using testing::ScratchDir;

core::VaultMaterial material(std::string id, std::string name) {
  core::VaultMaterial m;
  m.id = std::move(id);
  m.key = "k";
  m.name = std::move(name);
  m.source = "user";
  return m;
}

// The store is really opened, so its identity has a device id and the name Ann. own() dereferences
// its result and so needs the library root added here; on_disk() also needs a readable document at
// that path.
struct OwnState : ::testing::Test {
  ScratchDir tmp;
  CatalogStore store;
  OwnState() {
    store = open_catalog_store(tmp / "store", "fp", "Ann");
    store.roots.push_back(VaultRoot{"r", (tmp / "lib").string(), "library", 1, std::nullopt});
  }
  std::filesystem::path own() { return *own_state_doc_path(store); }
  StateDoc on_disk() { return *load_state_doc(own()).doc; }
};

TEST(PushActivity, KeepsTheNewest300) {
  // One below, at and above the limit. From 450 entries the push makes 451 and must drop 151 in
  // one go, not just the oldest.
  for (std::size_t before : {299u, 300u, 450u}) {
    StateDoc d;
    for (std::size_t i = 0; i < before; ++i) d.activity.push_back({"op", std::to_string(i), {}, 0, 0});
    push_activity(d, {"op", "new", {}, 0, 0});
    ASSERT_EQ(d.activity.size(), std::min<std::size_t>(before + 1, 300));
    EXPECT_EQ(d.activity.back().e, "new");
    // Entries are numbered from 0, so the first one left bears the count of those dropped: 0, 1
    // and 151.
    EXPECT_EQ(d.activity.front().e, std::to_string(before + 1 - d.activity.size()));
  }
}

TEST_F(OwnState, PathAndNewDocument) {
  EXPECT_EQ(own(), tmp / "lib/.artistvault/state" / (store.identity.deviceId + ".json"));
  // A new document takes over the clock's reading, but loading neither moves the clock nor creates
  // the file.
  store.identity.hlc = 42;
  auto doc = load_own_state_doc(store);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->user, "Ann");
  EXPECT_EQ(doc->hlc, 42);
  EXPECT_EQ(doc->v, 1u);
  EXPECT_EQ(store.identity.hlc, 42);
  EXPECT_FALSE(std::filesystem::exists(own()));
  // Without a display name the device id stands in as the user.
  store.identity.displayName.reset();
  EXPECT_EQ(load_own_state_doc(store)->user, store.identity.deviceId);
}

TEST_F(OwnState, MaterialAndStatsEdits) {
  ASSERT_TRUE(set_asset_material(store, material("m1", "first"), 1000));
  StateDoc d = on_disk();
  EXPECT_EQ(d.materials.at("m1").hlc, 1000);
  // Replaced even though the stored cell carries a later reading.
  d.materials.at("m1").hlc = 999999;
  ASSERT_TRUE(write_state_doc(d, own()));
  // The time is 1000 again and the clock already stands there, so the reading becomes 1001. The
  // 999999 planted in the cell plays no part.
  ASSERT_TRUE(set_asset_material(store, material("m1", "second"), 1000));
  d = on_disk();
  EXPECT_EQ(d.materials.at("m1").v.name, "second");
  EXPECT_EQ(d.materials.at("m1").hlc, 1001);
  ASSERT_EQ(d.activity.size(), 2u);
  // The last two numbers are the clock reading, 1001, and the time passed in, 1000.
  EXPECT_EQ(d.activity[1], (core::ActivityEntry{"material.set", "m1", std::nullopt, 1001, 1000}));
  EXPECT_EQ(d.hlc, 1001);

  core::VaultBakedStats stats{10, 20, {1.f, 2.f, 3.f}};
  // 5000 lies ahead of the clock at 1001, so it becomes the reading as it is.
  ASSERT_TRUE(set_asset_baked_stats(store, "blake3:new", stats, 5000));
  d = on_disk();
  // The asset was not in the document before: the edit creates it with stats alone and leaves the
  // other cells at their defaults.
  const core::AssetState& a = d.assets.at("blake3:new");
  EXPECT_EQ(a.stats, (core::StatsCell{stats, 5000}));
  EXPECT_EQ(a.fields, core::AssetFields{});
  EXPECT_TRUE(a.tags.empty());
  EXPECT_EQ(a.deleted, (core::Lww<bool>{false, 0}));
  EXPECT_EQ(d.activity.back().op, "bake.stats");
  EXPECT_EQ(d.activity.back().hlc, d.hlc);
  EXPECT_EQ(store.identity.hlc, 5000);

  // JSON has no form for infinity, so the edit fails, and the clock stays at 5000 although 6000
  // was offered.
  stats.bbox[1] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(set_asset_baked_stats(store, "blake3:new", stats, 6000));
  EXPECT_EQ(store.identity.hlc, 5000);
}

TEST_F(OwnState, NoLibraryRoot) {
  store.roots.clear();
  store.identity.hlc = 5;
  EXPECT_EQ(store_error_display(set_asset_material(store, material("m", "n"), 100).error()), "no library root configured");
  EXPECT_EQ(store_error_display(set_asset_baked_stats(store, "k", {}, 100).error()), "no library root configured");
  EXPECT_EQ(store_error_display(save_own_state_doc(store, StateDoc{}).error()), "no library root configured");
  // The time offered was 100; a refused edit uses up no reading.
  EXPECT_EQ(store.identity.hlc, 5);
}

// A document of a newer format is never replaced: this program cannot
// rewrite it without losing what it does not know.
TEST_F(OwnState, RefusesToReplaceANewerFormat) {
  StateDoc newer;
  newer.v = 2;
  newer.deviceId = store.identity.deviceId;
  newer.user = "u";
  const std::string content = *serialize_state_doc(newer);
  // Written as raw bytes so that the later comparison shows whether anything touched the file.
  testing::write_file(own(), content);
  store.identity.hlc = 10;
  auto r = set_asset_material(store, material("m", "n"), 100);
  ASSERT_FALSE(r);
  EXPECT_NE(store_error_display(r.error()).find("has format 2, newer than this program's 1"), std::string::npos)
      << store_error_display(r.error());
  EXPECT_EQ(testing::read_file(own()), content);
  // A newer format is not damage, so the document is not set aside either.
  EXPECT_FALSE(std::filesystem::exists(own() += ".corrupt"));
  EXPECT_EQ(store.identity.hlc, 10);
  // Saving directly is refused too, not only an edit, which loads first.
  EXPECT_FALSE(save_own_state_doc(store, newer));
}

// A damaged own document is set aside and the edit starts a fresh one; the
// damaged bytes stay beside it for whoever wants them.
TEST_F(OwnState, ADamagedDocumentIsSetAsideAndEditsGoOn) {
  for (std::string damaged : {std::string("{\"v\": 1, \"deviceId\": "), std::string()}) {
    // Clears what the first pass set aside, so the second check cannot be met by an old copy.
    std::filesystem::remove(own().string() + ".corrupt");
    testing::write_file(own(), damaged);
    ASSERT_TRUE(set_asset_material(store, material("m", "n"), 100)) << damaged;
    EXPECT_EQ(testing::read_file(own().string() + ".corrupt"), damaged);
    StateDoc d = on_disk();
    EXPECT_EQ(d.deviceId, store.identity.deviceId);
    EXPECT_EQ(d.materials.size(), 1u);
    // A single entry shows that the document was started afresh and took nothing from the pass
    // before.
    ASSERT_EQ(d.activity.size(), 1u);
    EXPECT_EQ(d.activity[0].op, "material.set");
  }
}

// A document at this device's path that speaks for another device is used as
// it stands, its id and user kept: the merge counts it for that device.
TEST_F(OwnState, ADocumentHoldingAnotherDevicesIdIsUsedAsItStands) {
  StateDoc foreign;
  foreign.deviceId = "someone-else";
  foreign.user = "them";
  // An earlier cell, there to show that the edit adds to this document and does not start a new
  // one.
  foreign.materials["old"] = core::MaterialCell{material("old", "kept"), 3};
  ASSERT_TRUE(write_state_doc(foreign, own()));
  ASSERT_TRUE(set_asset_material(store, material("m", "n"), 100));
  StateDoc d = on_disk();
  EXPECT_EQ(d.deviceId, "someone-else");
  EXPECT_EQ(d.user, "them");
  EXPECT_EQ(d.materials.size(), 2u);
  EXPECT_EQ(d.materials.at("old").v.name, "kept");
  EXPECT_FALSE(std::filesystem::exists(own() += ".corrupt"));
}

TEST_F(OwnState, SaveFailureReportsTheDocument) {
  auto doc = load_own_state_doc(store);
  ASSERT_TRUE(doc);
  // Put in place after loading, so that only the save meets it. The file blocks the folder that
  // has to hold the document, yet the error must name the document's own path.
  testing::write_file(tmp / "lib/.artistvault", "a file where the folder should be");
  auto r = save_own_state_doc(store, *doc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(store_error_display(r.error()).starts_with("io error at " + own().string())) << store_error_display(r.error());
}

}  // namespace
}  // namespace novra::stores
