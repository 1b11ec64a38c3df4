/*
 * Checks the merge of per-device state documents into one library state. Values are kept in cells
 * with a clock reading, hlc; the higher reading wins, and equal readings are settled by the device
 * id of the document. The first tests take the comparison rule and alias lookup by themselves, and
 * the rest build StateDoc objects with the helpers and pass them to vault_merge_states. Aliases
 * move an asset's cells to the final key before the result is read.
 */
#include "novra-core/vault_merge.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace novra::core {
namespace {

StateDoc doc(std::string device, std::string user = "u") {
  StateDoc d;
  d.deviceId = std::move(device);
  d.user = std::move(user);
  return d;
}

// Indexing adds an empty entry when the key is new, so a bare call is enough to make an asset
// exist.
AssetState& asset(StateDoc& d, const std::string& key) { return d.assets[key]; }

SlotConfig slot(std::string set) {
  SlotConfig s;
  s.set = std::move(set);
  return s;
}

// Only id and name vary; key and source are fixed, so merged materials can be told apart by name.
VaultMaterial material(std::string id, std::string name) {
  VaultMaterial m;
  m.id = std::move(id);
  m.key = "k";
  m.name = std::move(name);
  m.source = "s";
  return m;
}

TEST(KeepNewestCell, Rule) {
  // Every offer meets a cell already holding value 1 from reading 7, device "b". A higher reading
  // wins whatever the device, as 8 from "a" does; at reading 7 only a greater device id wins, so
  // an identical pair changes nothing.
  struct Offer {
    std::int64_t hlc;
    std::string device;
    bool taken;
  } offers[] = {{7, "a", false}, {7, "c", true}, {7, "b", false}, {8, "a", true}, {6, "z", false}};
  for (const Offer& o : offers) {
    NewestCell<int> t;
    keep_newest_cell(t, 1, 7, "b");
    keep_newest_cell(t, 2, o.hlc, o.device);
    EXPECT_EQ(t.value == 2, o.taken) << o.hlc << o.device;
  }
  // The first pair of arguments is the offer, the second the holder. At equal readings a longer id
  // beats its own prefix, and "a" (0x61) beats "B" (0x42) because case is not folded.
  EXPECT_TRUE(lww_offer_wins(1, "abc", 1, "ab"));
  EXPECT_TRUE(lww_offer_wins(1, "a", 1, "B"));
  EXPECT_TRUE(lww_offer_wins(1, "\xC3\xA9", 1, "z"));  // bytes compare unsigned
  EXPECT_TRUE(lww_offer_wins(0, "a", -1, "z"));
  EXPECT_FALSE(lww_offer_wins(5, "a", 5, "a"));
}

TEST(ResolveAliasChain, ChainsAndLoops) {
  using Table = std::map<std::string, std::string>;
  // A chain is followed to its last key, and a key without an alias stands for itself. Where the
  // chain loops, the expected result is the smallest key met on the way: from x the walk meets x,
  // y and z and gives x, while from z it meets z and y and gives y.
  struct Case {
    Table table;
    std::string key, canonical;
  } cases[] = {
      {{{"a", "b"}, {"b", "c"}}, "a", "c"}, {{{"a", "b"}, {"b", "c"}}, "b", "c"},
      {{{"a", "b"}, {"b", "c"}}, "c", "c"}, {{{"a", "b"}, {"b", "a"}}, "a", "a"},
      {{{"a", "b"}, {"b", "a"}}, "b", "a"}, {{{"a", "a"}}, "a", "a"},
      {{{"x", "y"}, {"y", "z"}, {"z", "y"}}, "x", "x"}, {{{"x", "y"}, {"y", "z"}, {"z", "y"}}, "y", "y"},
      {{{"x", "y"}, {"y", "z"}, {"z", "y"}}, "z", "y"}, {{}, "q", "q"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_alias_chain(c.key, c.table), c.canonical) << c.key;
}

TEST(VaultMerge, NoDocumentsAndOneDocument) {
  MergedLibraryState empty = vault_merge_states({});
  EXPECT_EQ(empty, MergedLibraryState{});

  StateDoc d = doc("dev");
  AssetState& a = asset(d, "x");
  a.fields.rating = Lww<std::uint8_t>{4, 3};
  a.fields.description = Lww<std::string>{"desc", 3};
  a.thumb = ThumbCell{"t.png", 2, "render"};
  a.tags["wood"] = {true, 1};
  // A tag cell holding false records a removal, so the tag is absent from the merged list.
  a.tags["old"] = {false, 1};
  d.aliases["y"] = {"x", 1};
  d.assets["y"].fields.favorite = Lww<bool>{true, 9};
  MergedLibraryState m = vault_merge_states({d});
  ASSERT_EQ(m.assets.size(), 1u);
  const MergedAssetState& x = m.assets.at("x");
  EXPECT_EQ(x.rating, 4);
  EXPECT_EQ(x.description, "desc");
  EXPECT_EQ(x.thumb, "t.png");
  EXPECT_EQ(x.favorite, true);  // stored under the alias, merged into its target
  EXPECT_EQ(x.tags, std::vector<std::string>{"wood"});
  EXPECT_FALSE(x.stats);
  EXPECT_TRUE(x.slots.empty());
  EXPECT_EQ(m.aliases, (std::map<std::string, std::string>{{"y", "x"}}));
}

TEST(VaultMerge, CellsByReadingThenDeviceInEitherOrder) {
  StateDoc a = doc("a"), b = doc("b"), c = doc("a");
  asset(b, "k").fields.favorite = Lww<bool>{true, 5};
  // Both cells have reading 5, so device "b" beats "a" whichever document comes first, and
  // favorite is true.
  asset(a, "k").fields.favorite = Lww<bool>{false, 5};
  EXPECT_EQ(vault_merge_states({a, b}).assets.at("k").favorite, true);
  EXPECT_EQ(vault_merge_states({b, a}).assets.at("k").favorite, true);
  // Reading 6 beats reading 5 even though device "a" is smaller than "b".
  asset(c, "k").fields.favorite = Lww<bool>{false, 6};
  EXPECT_EQ(vault_merge_states({a, b, c}).assets.at("k").favorite, false);

  // Same device and reading in two documents: the earlier document wins.
  StateDoc d1 = doc("same"), d2 = doc("same");
  asset(d1, "k").fields.description = Lww<std::string>{"first", 4};
  asset(d2, "k").fields.description = Lww<std::string>{"second", 4};
  EXPECT_EQ(vault_merge_states({d1, d2}).assets.at("k").description, "first");
  EXPECT_EQ(vault_merge_states({d2, d1}).assets.at("k").description, "second");

  // Negative readings lose to 0.
  StateDoc n1 = doc("z"), n2 = doc("a");
  // The reading is compared before the device, so 0 from "a" beats -1 from "z".
  asset(n1, "k").fields.rating = Lww<std::uint8_t>{1, -1};
  asset(n2, "k").fields.rating = Lww<std::uint8_t>{2, 0};
  EXPECT_EQ(vault_merge_states({n1, n2}).assets.at("k").rating, 2);
}

TEST(VaultMerge, TagsSlotsThumbsAndDeletion) {
  StateDoc a = doc("a"), b = doc("b");
  // Each tag has its own cell, so the two tags are settled separately, each by its reading of 4.
  asset(a, "k").tags["on-then-off"] = {true, 3};
  asset(b, "k").tags["on-then-off"] = {false, 4};
  asset(a, "k").tags["off-then-on"] = {false, 3};
  asset(b, "k").tags["off-then-on"] = {true, 4};
  // The whole slot map is one cell. The map with reading 3 replaces the other entirely, so s1 and
  // s2 disappear instead of being joined with s3.
  asset(a, "k").fields.slots = Lww<SlotMap>{{{"s1", slot("x")}, {"s2", slot("y")}}, 2};
  asset(b, "k").fields.slots = Lww<SlotMap>{{{"s3", slot("z")}}, 3};
  asset(a, "k").thumb = ThumbCell{"a.png", 9, "render"};
  asset(b, "k").thumb = ThumbCell{"b.png", 8, "upload"};
  asset(a, "k").deleted = {true, 1};
  // A deletion can be undone only by a newer cell; false at reading 0 loses to true at reading 1.
  asset(b, "k").deleted = {false, 0};
  asset(b, "plain");
  MergedLibraryState m = vault_merge_states({a, b});
  const MergedAssetState& k = m.assets.at("k");
  EXPECT_EQ(k.tags, std::vector<std::string>{"off-then-on"});
  ASSERT_EQ(k.slots.size(), 1u);
  EXPECT_EQ(k.slots.begin()->first, "s3");
  EXPECT_EQ(k.thumb, "a.png");
  EXPECT_TRUE(k.deleted);
  const MergedAssetState& plain = m.assets.at("plain");
  // An asset without any set cell still appears in the result, with default values.
  EXPECT_EQ(plain, MergedAssetState{});
}

TEST(VaultMerge, AliasesAcrossDocuments) {
  StateDoc a = doc("a"), b = doc("b");
  a.aliases["a"] = {"b", 1};
  // Alias entries are cells too: reading 2 points a at c, so the rating stored under a comes out
  // under c.
  b.aliases["a"] = {"c", 2};
  asset(a, "a").fields.rating = Lww<std::uint8_t>{5, 1};
  MergedLibraryState m = vault_merge_states({a, b});
  EXPECT_EQ(m.aliases, (std::map<std::string, std::string>{{"a", "c"}}));
  EXPECT_EQ(m.assets.count("a"), 0u);
  EXPECT_EQ(m.assets.at("c").rating, 5);

  StateDoc chain = doc("d");
  chain.aliases["a"] = {"b", 1};
  chain.aliases["b"] = {"c", 1};
  for (const char* key : {"a", "b", "c"}) asset(chain, key);
  asset(chain, "a").tags["from-a"] = {true, 1};
  asset(chain, "b").tags["from-b"] = {true, 1};
  m = vault_merge_states({chain});
  // Merged aliases point straight at the end of the chain, so a maps to c and not to b. The cells
  // of all three assets meet under c, and their tags are joined.
  EXPECT_EQ(m.aliases, (std::map<std::string, std::string>{{"a", "c"}, {"b", "c"}}));
  ASSERT_EQ(m.assets.size(), 1u);
  EXPECT_EQ(m.assets.at("c").tags, (std::vector<std::string>{"from-a", "from-b"}));

  StateDoc loop = doc("d");
  loop.aliases["a"] = {"b", 1};
  loop.aliases["b"] = {"a", 1};
  asset(loop, "b");
  m = vault_merge_states({loop});
  // In a loop each key maps to the smallest one, a, so the asset stored under b is found under a.
  EXPECT_EQ(m.aliases, (std::map<std::string, std::string>{{"a", "a"}, {"b", "a"}}));
  EXPECT_EQ(m.assets.count("a"), 1u);

  // Material keys are not aliased.
  StateDoc mat = doc("d");
  mat.aliases["m1"] = {"m2", 1};
  mat.materials["m1"] = {material("m1", "n"), 1};
  m = vault_merge_states({mat});
  EXPECT_EQ(m.materials.count("m1"), 1u);
}

TEST(VaultMerge, MaterialsAndActivityOrder) {
  StateDoc a = doc("a", "ann"), b = doc("b", "bob");
  // Readings are equal at 5, so the material from device "b" wins.
  a.materials["m"] = {material("m", "old"), 5};
  b.materials["m"] = {material("m", "new"), 5};
  // Entries come out newest first. At reading 7 the one from document b precedes the one from a;
  // at reading 3 the operation is compared in descending order, so tag.add precedes meta.set, and
  // then an entry with a detail precedes one without.
  a.activity = {{"x", "e", {}, 8, 1}, {"x", "e", {}, 7, 1}, {"meta.set", "e", {}, 3, 1}, {"tag.add", "e", {}, 3, 1},
                {"tag.add", "e", std::string("d"), 3, 1}};
  b.activity = {{"x", "e", {}, 7, 1}};
  MergedLibraryState m = vault_merge_states({a, b});
  EXPECT_EQ(m.materials.at("m").name, "new");
  std::vector<std::string> order;
  for (const MergedActivityEntry& e : m.activity) order.push_back(e.user + ":" + std::to_string(e.hlc) + ":" + e.op + ":" + e.d.value_or("-"));
  EXPECT_EQ(order, (std::vector<std::string>{"ann:8:x:-", "bob:7:x:-", "ann:7:x:-", "ann:3:tag.add:d", "ann:3:tag.add:-",
                                             "ann:3:meta.set:-"}));
}

TEST(VaultMerge, DrawoversAndTopLevelClockHaveNoEffect) {
  StateDoc a = doc("a");
  asset(a, "k").fields.rating = Lww<std::uint8_t>{3, 2};
  // The copy differs only in the document's own hlc and its drawovers, so equal results show that
  // the merge reads neither; readings come from the cells.
  StateDoc b = a;
  b.hlc = 999;
  b.drawovers["k"] = nlohmann::json{{"x", 1}};
  EXPECT_EQ(vault_merge_states({a}), vault_merge_states({b}));
}

}  // namespace
}  // namespace novra::core
