/*
 * Runs the annotation commands for tags, asset fields, slots and materials, and checks their
 * answers against the state document the device keeps in the library folder. An edit takes one
 * clock reading, and the tests look for that reading in the changed cells and in the activity
 * entry. Table-driven tests reuse one library for all their cases, so later cases see what earlier
 * ones stored. The last two tests bring in a second device's document and check the merged view
 * instead.
 */
#include <gtest/gtest.h>

#include "novra-core/timefmt.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/own_state.hpp"
#include "novra-stores/state_doc.hpp"
#include "src/vault/tests/second_device.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "novra-vault/vault_sync.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using nlohmann::json;

// The helpers lock the catalog themselves and release it on return, so call them without holding
// that lock.
class VaultAnnotations : public testing::VaultFixture {
 protected:
  void SetUp() override {
    lib_ = folder("lib");
    ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", lib_.string()}});
    // Drops what adding the root sent, so that a test counts only the changes from its own
    // commands.
    sink_.taken();
  }
  // This device's state document as stored.
  json own_doc() {
    // Reads the file rather than the catalog in memory, so a test sees what was really written.
    // The path is dereferenced unchecked, so the scope must have a library root.
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    auto path = stores::own_state_doc_path(catalog->value);
    return json::parse(novra::testing::read_file(*path));
  }
  // The reading held in memory, taken before a command to show that the command moved it forward.
  std::int64_t clock() {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    return catalog->value.identity.hlc;
  }
  bool own_doc_exists() {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    return fs::exists(*stores::own_state_doc_path(catalog->value));
  }

  fs::path lib_;
};

// The entry names one asset and one tag even when the call has several. Additions keep the order
// given: "hero" is logged although "Hero" comes first in byte order. Tags differing only in case
// are separate cells.
TEST_F(VaultAnnotations, TagChangesWriteCellsAndOneActivityEntry) {
  struct Case {
    json ids, add, remove;
    std::string op;
    std::string e;
    json d;  // null: absent
    std::map<std::string, bool> cells;  // of the first asset id
  } cases[] = {
      {{"a1", "a2"}, {"hero", "Hero"}, json::array(), "tag.add", "a1", "hero", {{"hero", true}, {"Hero", true}}},
      // In both lists: off; it was the only addition, so the entry is a removal.
      {{"a1"}, {"x"}, {"x"}, "tag.remove", "a1", "x", {{"x", false}}},
      // Removals are logged in byte order, once each.
      {{"a1"}, json::array(), {"zz", "b", "b"}, "tag.remove", "a1", "b", {{"zz", false}, {"b", false}}},
      {json::array(), {"t"}, json::array(), "tag.add", "", "t", {}},
      {json::array(), json::array(), json::array(), "tag.remove", "", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add.dump() + " " + c.remove.dump());
    std::int64_t before = clock();
    EXPECT_EQ(run("caps_files_set_tags", {{"pluginId", "lib"}, {"assetIds", c.ids}, {"add", c.add}, {"remove", c.remove}}),
              "ok:null");
    json doc = own_doc();
    json entry = doc["activity"].back();
    EXPECT_EQ(entry["op"], c.op);
    EXPECT_EQ(entry["e"], c.e);
    EXPECT_EQ(entry.contains("d") ? entry["d"] : json(nullptr), c.d);
    // One reading serves the whole call: it lies past the clock as it stood before, and it is also
    // the document's own hlc and the stamp of each changed cell.
    std::int64_t reading = entry["hlc"];
    EXPECT_GT(reading, before);
    EXPECT_EQ(doc["hlc"], reading);
    for (const auto& [tag, on] : c.cells) {
      // The first case expects hero and Hero on both a1 and a2, so four cells share one reading.
      for (const auto& id : c.ids) {
        json cell = doc["assets"][id.get<std::string>()]["tags"][tag];
        EXPECT_EQ(cell["on"], on) << tag;
        EXPECT_EQ(cell["hlc"], reading) << tag;
      }
    }
    // Calls without ids or without tags get here too: they still log an entry and announce one
    // change. Exactly one per round also means store_changes() hands out only what is new since it
    // was last asked.
    EXPECT_EQ(store_changes().size(), 1u);
    EXPECT_GT(vault().sync_state("lib")->dirty_at_ms.load(), 0);
  }
}

// A damaged own document does not hold up the vault's edits: it is set aside
// beside its place and each edit starts from an empty one.
TEST_F(VaultAnnotations, ADamagedOwnDocumentIsSetAsideAndEditsGoOn) {
  // The path is fetched in a block of its own so that the catalog lock is released before the
  // commands below need the same catalog.
  fs::path path;
  {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    path = *stores::own_state_doc_path(catalog->value);
  }
  // Cut off after a key, so it cannot be parsed as JSON.
  novra::testing::write_file(path, "{\"v\": 1, \"deviceId\"");
  ok("caps_files_set_tags", {{"pluginId", "lib"}, {"assetIds", {"a1"}}, {"add", {"hero"}}, {"remove", json::array()}});
  // The suffix goes after the full file name, and the damaged bytes are kept unchanged.
  EXPECT_EQ(novra::testing::read_file(fs::path(path.string() + ".corrupt")), "{\"v\": 1, \"deviceId\"");
  EXPECT_EQ(own_doc()["assets"]["a1"]["tags"]["hero"]["on"], true);
  ok("caps_files_set_asset_meta", {{"pluginId", "lib"}, {"id", "a1"}, {"rating", 4}});
  EXPECT_EQ(own_doc()["assets"]["a1"]["fields"]["rating"]["v"], 4);
}

TEST_F(VaultAnnotations, WithoutLibraryRootEveryAnnotationFailsAndChangesNothing) {
  // "other" has no roots at all.
  const json calls[][2] = {
      {"caps_files_set_tags", {{"assetIds", {"a"}}, {"add", {"t"}}, {"remove", json::array()}}},
      {"caps_files_set_asset_meta", {{"id", "a"}, {"rating", 3}}},
      {"caps_files_set_slots", {{"id", "a"}, {"slots", json::object()}}},
      {"caps_files_update_material",
       {{"material", {{"id", "m"}, {"key", "k"}, {"name", "n"}, {"maps", json::object()}, {"source", "s"}}}}},
  };
  auto catalog = store("other");
  // Read inside a lambda so that the lock is gone before the commands run.
  std::int64_t before = [&] {
    std::lock_guard lock(catalog->mutex);
    return catalog->value.identity.hlc;
  }();
  for (const auto& [name, args] : calls) {
    json a = args;
    a["pluginId"] = "other";
    // The arguments are otherwise complete, which leaves the missing root as the reason for the
    // error.
    EXPECT_EQ(run(name, a), R"(err:{"code":"io","message":"no library root configured"})") << name;
  }
  std::lock_guard lock(catalog->mutex);
  // A refused edit must not use up a clock reading either.
  EXPECT_EQ(catalog->value.identity.hlc, before);
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(VaultAnnotations, GateAndArgumentsAreCheckedFirst) {
  EXPECT_EQ(run("caps_files_set_tags", {{"pluginId", "bare"}, {"assetIds", {"a"}}, {"add", {"t"}}, {"remove", json::array()}}),
            R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'files:library' capability","retryable":false})");
  // A rating is an unsigned 8-bit whole number: 256 and -1 fall outside 0 to 255, 2.5 is not whole
  // and "4" is a string.
  for (const json& rating : {json(256), json(-1), json(2.5), json("4")})
    EXPECT_TRUE(run("caps_files_set_asset_meta", {{"pluginId", "lib"}, {"id", "a"}, {"rating", rating}}).starts_with("err:"))
        << rating;
  // Holds as well when the document has no assets at all: the lookup then gives null, and
  // contains() on null is false.
  EXPECT_FALSE(own_doc()["assets"].contains("a"));
  EXPECT_TRUE(store_changes().empty());
}

// The cases build on one asset. The detail shows the rating when there is one, otherwise the
// favorite flag, and a description alone leaves it out. A call naming no field still succeeds and
// logs an entry. A null description counts as not given, so the last case keeps the empty string
// stored by the one before.
TEST_F(VaultAnnotations, MetaSetsOnlyTheGivenCellsWithOneReading) {
  struct Case {
    json args;
    json detail;  // null: absent
    std::vector<std::string> cells;
  } cases[] = {
      {json::object(), nullptr, {}},
      {{{"rating", 4}, {"favorite", true}}, "rating=4", {"rating", "favorite"}},
      {{{"favorite", false}}, "favorite=false", {"favorite"}},
      {{{"description", ""}}, nullptr, {"description"}},
      {{{"rating", 255}, {"description", nullptr}}, "rating=255", {"rating"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json args = c.args;
    args["pluginId"] = "lib";
    args["id"] = "pv1:0000000000000001";
    // Without a file yet, an empty object stands in, and the lookups below then give null for the
    // old cells.
    json before = own_doc_exists() ? own_doc() : json::object();
    EXPECT_EQ(run("caps_files_set_asset_meta", args), "ok:null");
    json doc = own_doc();
    json entry = doc["activity"].back();
    EXPECT_EQ(entry["op"], "meta.set");
    EXPECT_EQ(entry.contains("d") ? entry["d"] : json(nullptr), c.detail);
    json fields = doc["assets"]["pv1:0000000000000001"]["fields"];
    for (const std::string& cell : c.cells) {
      EXPECT_EQ(fields[cell]["hlc"], entry["hlc"]) << cell;
      EXPECT_EQ(fields[cell]["v"], c.args[cell]) << cell;
    }
    // Cells the call did not name keep what they held.
    for (const char* cell : {"rating", "favorite", "description"}) {
      if (std::find(c.cells.begin(), c.cells.end(), cell) != c.cells.end()) continue;
      json old = before.value("assets", json::object()).value("pv1:0000000000000001", json::object()).value("fields", json::object());
      // Compares the whole cell, reading included, so an untouched cell must not be stamped anew.
      // After the third case, for example, rating still holds 4 with the second case's reading.
      EXPECT_EQ(fields.value(cell, json()), old.value(cell, json())) << cell;
    }
    EXPECT_EQ(store_changes().size(), 1u);
  }
}

TEST_F(VaultAnnotations, SlotsReplaceTheWholeMap) {
  // A slot may be an object or a list of values by position: {"g", true} becomes a JSON array and
  // fills set and transparent. Null roughness and the unknown key are dropped, an empty set name
  // is allowed, and absent flags are stored as false.
  json slots = {{"body", {{"set", ""}, {"roughness", nullptr}, {"uvTiling", 2}, {"opacity", 1e39}, {"extra", 1}}},
                {"glass", {"g", true}}};
  ASSERT_EQ(run("caps_files_set_slots", {{"pluginId", "lib"}, {"id", "m1"}, {"slots", slots}}), "ok:null");
  json doc = own_doc();
  EXPECT_EQ(doc["activity"].back()["d"], "2 slots");
  json stored = doc["assets"]["m1"]["fields"]["slots"]["v"];
  // Beyond the 32-bit range: infinite, written as null, so read back as absent.
  EXPECT_EQ(stored["body"], json::parse(R"({"set":"","transparent":false,"emissive":false,"opacity":null,"uvTiling":2.0})"));
  EXPECT_EQ(stored["glass"], json::parse(R"({"set":"g","transparent":true,"emissive":false})"));

  // Names only glass, so body disappears, and glass itself goes back to transparent false because
  // the old slot is not merged in.
  ASSERT_EQ(run("caps_files_set_slots", {{"pluginId", "lib"}, {"id", "m1"}, {"slots", {{"glass", {{"set", "h"}}}}}}),
            "ok:null");
  doc = own_doc();
  EXPECT_EQ(doc["assets"]["m1"]["fields"]["slots"]["v"], json::parse(R"({"glass":{"set":"h","transparent":false,"emissive":false}})"));
  EXPECT_EQ(doc["activity"].back()["d"], "1 slots");

  // Refused whole: nothing of it is stored.
  for (const json& bad : {json{{"a", {{"set", "x"}}}, {"b", {{"transparent", true}}}},
                          json{{"a", {{"set", "x"}, {"transparent", nullptr}}}}, json{{"a", json::array({"x", 1})}}}) {
    // The first map has a good slot a, but b lacks set. The second gives null for a flag, which is
    // refused although null roughness was accepted above. The third puts the number 1 where a
    // boolean belongs.
    EXPECT_TRUE(run("caps_files_set_slots", {{"pluginId", "lib"}, {"id", "m1"}, {"slots", bad}}).starts_with("err:"))
        << bad;
  }
  EXPECT_EQ(own_doc()["assets"]["m1"]["fields"]["slots"]["v"].size(), 1u);
}

TEST_F(VaultAnnotations, MaterialIsAnsweredAndStoredInItsWrittenForm) {
  // Holds things that must not survive: the unknown keys q and roughness, and the null values g
  // and normalConvention.
  json material = {{"id", "mat1"},  {"key", "k"},     {"name", "Brick"},   {"maps", {{"normal", "n"}, {"base", "b"}}},
                   {"packing", {{"orm", {{"r", "ao"}, {"q", "x"}, {"g", nullptr}}}}},
                   {"source", "chip"}, {"normalConvention", nullptr}, {"roughness", 0.5}};
  json answer = ok("caps_files_update_material", {{"pluginId", "lib"}, {"material", material}});
  json expected = json::parse(
      R"({"id":"mat1","key":"k","name":"Brick","maps":{"base":"b","normal":"n"},"packing":{"orm":{"r":"ao"}},"source":"chip"})");
  EXPECT_EQ(answer, expected);
  json doc = own_doc();
  // The record is one cell under its id, and its value equals the answer, so a caller gets back
  // what was stored.
  EXPECT_EQ(doc["materials"]["mat1"]["v"], expected);
  EXPECT_EQ(doc["activity"].back()["op"], "material.set");
  EXPECT_EQ(doc["activity"].back()["e"], "mat1");

  // A second write replaces the record whole: no packing left.
  json again = {{"id", "mat1"}, {"key", "k"}, {"name", "Brick"}, {"maps", json::object()}, {"source", "chip"}};
  EXPECT_EQ(ok("caps_files_update_material", {{"pluginId", "lib"}, {"material", again}}),
            json::parse(R"({"id":"mat1","key":"k","name":"Brick","maps":{},"source":"chip"})"));
  EXPECT_FALSE(own_doc()["materials"]["mat1"]["v"].contains("packing"));

  // Maps may be empty, as just shown, but neither it nor source may be left out.
  for (const char* missing : {"maps", "source"}) {
    json bad = again;
    bad.erase(missing);
    EXPECT_TRUE(run("caps_files_update_material", {{"pluginId", "lib"}, {"material", bad}}).starts_with("err:")) << missing;
  }
}

TEST_F(VaultAnnotations, ActivityLogKeepsTheNewest300) {
  // Each call names no field yet logs one entry. With a0 to a300 that makes 301, one over the
  // limit, so a0 is dropped and a1 becomes the oldest.
  for (int i = 0; i < 301; ++i)
    ASSERT_EQ(run("caps_files_set_asset_meta", {{"pluginId", "lib"}, {"id", "a" + std::to_string(i)}}), "ok:null");
  json activity = own_doc()["activity"];
  ASSERT_EQ(activity.size(), 300u);
  EXPECT_EQ(activity.front()["e"], "a1");
  EXPECT_EQ(activity.back()["e"], "a300");
}

// Two devices, each with its own data root, share one library folder.
// A device whose clock ran far ahead (beyond the lead this device's clock
// refuses to follow) wrote a rating; the user's later rating here is the one
// that shows, as its success promised.
TEST_F(VaultAnnotations, ACellFromAClockFarAheadDoesNotOutrankTheUsersEdit) {
  // Written straight into the library folder, under a file name matching its device id, to stand
  // for another device's work.
  core::StateDoc ahead;
  ahead.deviceId = "clock-ahead";
  ahead.user = "someone";
  // Twice the allowed lead puts the reading clearly past what this device will follow, even as
  // time passes during the test.
  const std::int64_t far = core::now_unix_ms() + 2 * stores::kMaxClockLeadMs;
  ahead.hlc = far;
  ahead.assets["a"].fields.rating = core::Lww<std::uint8_t>{1, far};
  ahead.assets["a"].fields.favorite = core::Lww<bool>{true, far};
  ASSERT_TRUE(stores::write_state_doc(ahead, lib_ / ".artistvault" / "state" / "clock-ahead.json"));
  // This edit is stamped from a clock that did not jump ahead, so by readings alone the foreign
  // rating of 1 would beat the 5.
  ASSERT_EQ(run("caps_files_set_asset_meta", {{"pluginId", "lib"}, {"id", "a"}, {"rating", 5}}), "ok:null");
  json merged = ok("caps_files_get_merged_state", {{"pluginId", "lib"}, {"id", "a"}});
  EXPECT_EQ(merged["rating"], 5) << merged;
  // Where nothing else was written, the cell is still what the library holds.
  EXPECT_EQ(merged["favorite"], true) << merged;
}

TEST_F(VaultAnnotations, TagsOfTwoDevicesMergeAndTheLaterChangeWins) {
  testing::SecondDevice other(dir_ / "data-b", *state_);
  // The second device has a catalog of its own, so it must add the shared folder as a root itself.
  ASSERT_TRUE(other.ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", lib_.string()}}).is_object());
  {
    auto a = store("lib");
    auto b = other.store("lib");
    // Takes both locks in one step, which avoids a deadlock over their order.
    std::scoped_lock lock(a->mutex, b->mutex);
    // The rest of the test depends on this, since the device id is what keeps the two state
    // documents apart.
    ASSERT_NE(a->value.identity.deviceId, b->value.identity.deviceId);
    // Tags show up only through listed assets, so the same entry goes into both indexes, each
    // under that catalog's own root id.
    stores::IndexEntry e;
    e.id = "pv1:00000000000000aa";
    e.relPath = "brick.png";
    for (auto* s : {&a->value, &b->value}) ASSERT_TRUE(stores::write_index_entries(*s, s->roots[0].id, {e}));
  }
  // Looks at the first item only, which is enough because one asset is indexed.
  auto tags_seen_by = [](auto& device) {
    json page = device.ok("caps_files_list_assets", {{"pluginId", "lib"}, {"query", json::object()}});
    return page["items"][0]["tags"];
  };
  ASSERT_EQ(run("caps_files_set_tags",
                {{"pluginId", "lib"}, {"assetIds", {"pv1:00000000000000aa"}}, {"add", {"hero", "wip"}}, {"remove", json::array()}}),
            "ok:null");
  // The second device sees the tags before it has run any sync pass.
  EXPECT_EQ(tags_seen_by(other), json({"hero", "wip"}));

  // The other device's pass pulls its clock past this device's edit, so its removal wins.
  vault_sync_pass(*other.vault_, "lib");
  ASSERT_EQ(other.run("caps_files_set_tags",
                      {{"pluginId", "lib"}, {"assetIds", {"pv1:00000000000000aa"}}, {"add", json::array()}, {"remove", {"hero"}}}),
            "ok:null");
  // This device has run no pass of its own either, yet it already shows the removal. wip was not
  // named in that call and stays on.
  EXPECT_EQ(tags_seen_by(*this), json({"wip"}));
  EXPECT_EQ(tags_seen_by(other), json({"wip"}));

  // Each device wrote only its own document.
  std::size_t docs = 0;
  // The comparison adds 1 for each .json file and 0 for anything else in the folder.
  for (const auto& entry : fs::directory_iterator(lib_ / ".artistvault" / "state")) docs += entry.path().extension() == ".json";
  EXPECT_EQ(docs, 2u);
}

}  // namespace
}  // namespace novra::app::vault
