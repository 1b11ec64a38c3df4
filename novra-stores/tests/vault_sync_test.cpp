// Three devices, each with its own data root, identity and catalog store,
// share one library folder and edit the same assets concurrently while a
// sync tool copies their files around. Every device must see the same merged
// view, and that view must be the newest (reading, device id) of every edit.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "novra-stores/catalog_store.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/library_state.hpp"
#include "novra-stores/own_state.hpp"
#include "novra-stores/paths.hpp"
#include "novra-stores/state_doc.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-stores/vault_roots.hpp"

namespace novra::stores {
namespace {
using testing::ScratchDir;

// The newest edit of one cell, worked out independently of the merge.
struct Winner {
  std::int64_t hlc = 0;
  std::string device;
  std::string value;
  bool set = false;
  void offer(std::int64_t h, const std::string& d, std::string v) {
    if (set && (h < hlc || (h == hlc && d <= device))) return;
    hlc = h, device = d, value = std::move(v), set = true;
  }
};

struct Device {
  CatalogStore store;
  std::int64_t skew = 0;  // this device's wall clock against the shared one
  std::int64_t last_clock = 0;
};

class VaultSync : public ::testing::Test {
 protected:
  ScratchDir tmp;
  std::filesystem::path library = tmp / "library";
  std::filesystem::path state = library / ".artistvault/state";
  std::vector<Device> devices;
  std::map<std::string, Winner> expected;  // "<asset>|<cell>" or "material|<id>"
  std::mt19937 rng{7};
  std::int64_t wall = 1'700'000'000'000;

  void SetUp() override {
    const char* names[] = {"ann", "bob", "cyd"};
    const std::int64_t skews[] = {0, -40, 25};
    for (int i = 0; i < 3; ++i) {
      // Each device has its own data root; the store opens where the application opens it.
      auto data = tmp / ("data-" + std::string(names[i]));
      testing::ScopedEnv env("NOVRA_DATA_DIR", data.c_str());
      auto root = artistvault_dir();
      ASSERT_EQ(root, data / "artistvault");
      Device d{open_catalog_store(root, std::string("machine-") + names[i], names[i]), skews[i], 0};
      d.store.roots.push_back(VaultRoot{"lib", library.string(), "library", wall, std::string("L1")});
      ASSERT_TRUE(write_vault_roots(d.store));
      // Reopen as the application would at its next start.
      d.store = open_catalog_store(root, std::string("machine-") + names[i], names[i]);
      ASSERT_EQ(d.store.roots.size(), 1u);
      devices.push_back(std::move(d));
    }
  }

  std::int64_t now(const Device& d) { return wall + d.skew; }

  void check_clock(Device& d) {
    ASSERT_GE(d.store.identity.hlc, d.last_clock) << "the clock moved back";
    d.last_clock = d.store.identity.hlc;
  }

  // One command of the artist vault: load, tick, change, log, save.
  template <typename F>
  void edit(Device& d, const std::string& op, const std::string& subject, F change) {
    auto doc = load_own_state_doc(d.store);
    ASSERT_TRUE(doc) << store_error_display(doc.error());
    std::int64_t reading = hlc_tick(d.store, now(d));
    change(*doc, reading);
    doc->hlc = d.store.identity.hlc;
    push_activity(*doc, core::ActivityEntry{op, subject, std::nullopt, reading, now(d)});
    ASSERT_TRUE(save_own_state_doc(d.store, *doc));
    check_clock(d);
  }

  // Asset keys, one of which other devices also reach through an alias.
  std::string canonical(const std::string& key) { return key == "old-1" ? "asset-1" : key; }

  void random_edit(Device& d) {
    const std::string& dev = d.store.identity.deviceId;
    std::string key = "asset-" + std::to_string(rng() % 6);
    if (rng() % 8 == 0) key = "old-1";
    std::string target = canonical(key);
    switch (rng() % 6) {
      case 0: {
        std::string tag = std::string("tag") + char('a' + rng() % 4);
        bool on = rng() % 3 != 0;
        edit(d, on ? "tag.add" : "tag.remove", key, [&](StateDoc& doc, std::int64_t r) {
          doc.assets[key].tags[tag] = {on, r};
          expected[target + "|tag:" + tag].offer(r, dev, on ? "on" : "off");
        });
        break;
      }
      case 1: {
        auto rating = static_cast<std::uint8_t>(rng() % 6);
        std::string text = "note " + std::to_string(rng() % 100);
        bool fav = rng() % 2;
        edit(d, "meta.set", key, [&](StateDoc& doc, std::int64_t r) {
          auto& f = doc.assets[key].fields;
          f.rating = core::Lww<std::uint8_t>{rating, r};
          f.description = core::Lww<std::string>{text, r};
          f.favorite = core::Lww<bool>{fav, r};
          expected[target + "|rating"].offer(r, dev, std::to_string(rating));
          expected[target + "|description"].offer(r, dev, text);
          expected[target + "|favorite"].offer(r, dev, fav ? "1" : "0");
        });
        break;
      }
      case 2: {
        std::string set = "set-" + std::to_string(rng() % 50);
        edit(d, "slots.set", key, [&](StateDoc& doc, std::int64_t r) {
          core::SlotConfig slot;
          slot.set = set;
          slot.roughness = 0.25f;
          doc.assets[key].fields.slots = core::Lww<core::SlotMap>{{{"body", slot}}, r};
          expected[target + "|slots"].offer(r, dev, set);
        });
        break;
      }
      case 3: {
        core::VaultMaterial m;
        m.id = "mat-" + std::to_string(rng() % 3);
        m.key = "k";
        m.name = "name-" + std::to_string(rng() % 1000);
        m.source = "user";
        ASSERT_TRUE(set_asset_material(d.store, m, now(d)));
        check_clock(d);
        expected["material|" + m.id].offer(d.store.identity.hlc, dev, m.name);
        break;
      }
      case 4: {
        core::VaultBakedStats stats{rng() % 10000, rng() % 10000, {1.f, 2.f, 0.5f}};
        ASSERT_TRUE(set_asset_baked_stats(d.store, key, stats, now(d)));
        check_clock(d);
        expected[target + "|stats"].offer(d.store.identity.hlc, dev, std::to_string(stats.verts));
        break;
      }
      case 5: {
        bool deleted = rng() % 4 == 0;
        edit(d, "meta.set", key, [&](StateDoc& doc, std::int64_t r) {
          doc.assets[key].deleted = {deleted, r};
          expected[target + "|deleted"].offer(r, dev, deleted ? "1" : "0");
        });
        break;
      }
    }
  }

  // What a sync tool does to the shared folder: rewrite files in place,
  // leave conflict copies and half-written temporary files behind.
  void sync_tool_pass() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(state)) files.push_back(e.path());
    for (const auto& f : files) {
      if (f.extension() != ".json" || f.filename().string().find(' ') != std::string::npos) continue;
      std::string bytes = testing::read_file(f);
      testing::write_file(f, bytes);  // in place, not atomically
      if (rng() % 3 == 0) testing::write_file(state / (f.stem().string() + " (conflicted copy).json"), bytes);
    }
    testing::write_file(state / (devices[0].store.identity.deviceId + ".json.tmp-4242"), "{\"v\": 1, \"dev");
  }

  std::string text_of(const std::optional<std::string>& v) { return v.value_or("<none>"); }

  void check_against_expected(const MergedLibraryState& m) {
    for (const auto& [key, w] : expected) {
      auto bar = key.find('|');
      std::string asset = key.substr(0, bar), cell = key.substr(bar + 1);
      if (asset == "material") {
        ASSERT_EQ(m.materials.count(cell), 1u) << key;
        EXPECT_EQ(m.materials.at(cell).name, w.value) << key;
        continue;
      }
      ASSERT_EQ(m.assets.count(asset), 1u) << key;
      const MergedAssetState& a = m.assets.at(asset);
      if (cell.starts_with("tag:")) {
        bool on = std::find(a.tags.begin(), a.tags.end(), cell.substr(4)) != a.tags.end();
        EXPECT_EQ(on ? "on" : "off", w.value) << key;
      } else if (cell == "rating") {
        EXPECT_EQ(std::to_string(*a.rating), w.value) << key;
      } else if (cell == "description") {
        EXPECT_EQ(text_of(a.description), w.value) << key;
      } else if (cell == "favorite") {
        EXPECT_EQ(*a.favorite ? "1" : "0", w.value) << key;
      } else if (cell == "slots") {
        EXPECT_EQ(a.slots.at("body").set, w.value) << key;
      } else if (cell == "stats") {
        EXPECT_EQ(std::to_string(a.stats->verts), w.value) << key;
      } else if (cell == "deleted") {
        EXPECT_EQ(a.deleted ? "1" : "0", w.value) << key;
      }
    }
  }
};

TEST_F(VaultSync, ThreeDevicesConverge) {
  // The alias that routes "old-1" to "asset-1" for everyone.
  edit(devices[0], "alias.set", "old-1", [](StateDoc& doc, std::int64_t r) { doc.aliases["old-1"] = {"asset-1", r}; });

  for (int round = 0; round < 400; ++round) {
    wall += rng() % 4;
    if (round % 97 == 50) wall -= 2000;  // the wall clock steps back
    Device& d = devices[rng() % devices.size()];
    if (rng() % 5 == 0) {
      raise_hlc_from_library(d.store, now(d));
      check_clock(d);
    }
    random_edit(d);
    if (round % 40 == 39) sync_tool_pass();
  }

  // Ties: two devices stamp the same cell with the same reading; the
  // byte-wise larger device id wins.
  wall += 100000;
  std::vector<Device*> by_id = {&devices[0], &devices[1], &devices[2]};
  std::sort(by_id.begin(), by_id.end(),
            [](Device* a, Device* b) { return a->store.identity.deviceId < b->store.identity.deviceId; });
  for (Device* d : {by_id[2], by_id[0]}) {
    d->skew = 0;
    edit(*d, "meta.set", "tie", [&](StateDoc& doc, std::int64_t r) {
      EXPECT_EQ(r, wall);
      doc.assets["tie"].fields.description = core::Lww<std::string>{d->store.identity.deviceId, r};
      expected["tie|description"].offer(r, d->store.identity.deviceId, d->store.identity.deviceId);
    });
  }

  // A long session on one device: its log keeps the newest 300 entries.
  for (int i = 0; i < 320; ++i) {
    wall += 1;
    edit(devices[1], "tag.add", "asset-9", [&](StateDoc& doc, std::int64_t r) {
      doc.assets["asset-9"].tags["long"] = {true, r};
      expected["asset-9|tag:long"].offer(r, devices[1].store.identity.deviceId, "on");
    });
  }
  sync_tool_pass();

  for (Device& d : devices) {
    raise_hlc_from_library(d.store, now(d));
    check_clock(d);
  }

  MergedLibraryState first = load_library_state_docs(devices[0].store);
  for (Device& d : devices) EXPECT_EQ(load_library_state_docs(d.store), first);
  check_against_expected(first);
  EXPECT_EQ(*first.assets.at("tie").description, by_id[2]->store.identity.deviceId);
  EXPECT_EQ(first.aliases.at("old-1"), "asset-1");
  EXPECT_EQ(first.assets.count("old-1"), 0u);

  // The merge does not depend on the order the folder lists the documents.
  std::vector<LoadedStateDoc> loaded = load_state_folder(state);
  std::size_t json_files = 0;
  for (const auto& e : std::filesystem::directory_iterator(state)) json_files += e.path().extension() == ".json";
  // Conflict copies are read as the documents of the devices they hold;
  // temporary files are skipped.
  ASSERT_EQ(loaded.size(), json_files);
  ASSERT_GT(loaded.size(), 3u);
  std::vector<StateDoc> docs;
  std::size_t activity = 0;
  for (auto& l : loaded) {
    EXPECT_LE(l.doc.activity.size(), kActivityLogCap);
    activity += l.doc.activity.size();
    docs.push_back(l.doc);
  }
  EXPECT_EQ(first.activity.size(), activity);
  for (int i = 0; i < 6; ++i) {
    std::shuffle(docs.begin(), docs.end(), rng);
    EXPECT_EQ(core::vault_merge_states(docs), first);
  }
  for (const auto& l : loaded) {
    if (l.path.filename() == devices[1].store.identity.deviceId + ".json") {
      EXPECT_EQ(l.doc.activity.size(), kActivityLogCap);
    }
  }

  // After a sync pass every clock is at least the largest reading in the library.
  std::int64_t largest = 0;
  for (const StateDoc& doc : docs) largest = std::max(largest, state_doc_max_reading(doc, INT64_MAX));
  for (Device& d : devices) EXPECT_GE(d.store.identity.hlc, largest);
}

}  // namespace
}  // namespace novra::stores
