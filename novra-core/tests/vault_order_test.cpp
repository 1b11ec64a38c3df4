/*
 * Checks the sorting of vault assets by name, size, modification time and resolution, and the
 * ranking of model file extensions. Most tests pass a list through tags_after, which fills in the
 * query, sorts its own copy and returns only the tags, so an expected order reads as a list of
 * labels. Ties fall back to the path, and items that are still equal keep their input order in
 * both directions.
 */
#include "novra-core/vault_order.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "novra-core/vault_grid.hpp"

namespace novra::core {
namespace {

struct Item {
  std::string relPath;
  std::uint64_t sizeBytes = 0;
  std::int64_t mtimeMs = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string tag;  // tells equal items apart
};

// The items are taken by value, so one table can be sorted many times from the same starting
// order.
std::vector<std::string> tags_after(std::vector<Item> items, std::optional<std::string> sort,
                                    std::optional<std::string> dir) {
  VaultAssetQuery q;
  q.sort = std::move(sort);
  q.sortDir = std::move(dir);
  vault_sort_assets(items, q);
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i.tag);
  return out;
}

using Tags = std::vector<std::string>;

TEST(VaultSortAssets, Orders) {
  const std::vector<Item> names = {
      {"b/Zeta.png", 1, 0, {}, {}, "zeta"},
      {"a/Chair.FBX", 2, 0, {}, {}, "a-chair"},
      {"b/chair.fbx", 3, 0, {}, {}, "b-chair"},
      {"\xC3\x89t\xC3\xA9.png", 4, 0, {}, {}, "ete"},  // Été sorts after z by its bytes
      {"alpha", 5, 0, {}, {}, "alpha"},
  };
  // Names compare by lower-cased last path segment. Both chair files give chair.fbx, so their
  // folders a and b decide.
  const Tags by_name = {"alpha", "a-chair", "b-chair", "zeta", "ete"};
  // Sort keys and directions must match exactly: "Name", "SIZE" and an empty key all fall back to
  // name order, and anything but "desc", even "desc " with a space, sorts ascending.
  struct Case {
    std::optional<std::string> sort, dir;
    Tags expected;
  } cases[] = {
      {std::nullopt, std::nullopt, by_name},
      {"name", std::nullopt, by_name},
      {"Name", std::nullopt, by_name},
      {"SIZE", std::nullopt, by_name},
      {"", std::nullopt, by_name},
      {"name", "desc", {"ete", "zeta", "b-chair", "a-chair", "alpha"}},
      {"name", "DESC", by_name},
      {"name", "descending", by_name},
      {"name", "desc ", by_name},
      {"size", std::nullopt, {"zeta", "a-chair", "b-chair", "ete", "alpha"}},
      {"size", "desc", {"alpha", "ete", "b-chair", "a-chair", "zeta"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tags_after(names, c.sort, c.dir), c.expected) << c.sort.value_or("-") << " " << c.dir.value_or("-");
}

TEST(VaultSortAssets, NamesLowerCasedByUnicodeRules) {
  std::vector<Item> items = {
      {"b/\xC3\x89" "CLAIR.png", 0, 0, {}, {}, "b-upper"},            // ÉCLAIR: same display name as éclair
      {"a/\xC3\xA9" "clair.png", 0, 0, {}, {}, "a-lower"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", 0, 0, {}, {}, "odos"},  // ΟΔΟΣ lowers to οδος with a final sigma
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", 0, 0, {}, {}, "odos-medial"},  // οδοσ sorts after οδος
      {"\xC4\xB0z.png", 0, 0, {}, {}, "dotted-i"},                  // İz lowers to i + U+0307 + z
      {"iz.png", 0, 0, {}, {}, "plain-i"},
      {"Zebra.png", 0, 0, {}, {}, "zebra"},
  };
  // Comparison is by bytes after lowering. Plain iz precedes the dotted form because z (0x7A) is
  // less than 0xCC, the first byte of the combining dot; the two sigmas differ as 0xCF82 and
  // 0xCF83.
  EXPECT_EQ(tags_after(items, {}, {}),
            (Tags{"plain-i", "dotted-i", "zebra", "a-lower", "b-upper", "odos", "odos-medial"}));
  EXPECT_EQ(vault_display_name("dir/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
}

TEST(VaultSortAssets, NumericKeysAndTies) {
  std::vector<Item> items = {
      {"z.png", 0, 5, 4096, std::nullopt, "wide-no-height"},
      {"y.png", 0, -3, std::nullopt, std::nullopt, "none"},
      {"x.png", 0, 0, 2, 2, "four"},
      {"w.png", 0, 7, 70000, 70000, "huge"},  // 4.9e9 pixels: needs 64 bits
  };
  // Resolution is width times height, and a missing side makes it 0. Both "none" and
  // "wide-no-height" therefore have 0, and y.png goes before z.png.
  EXPECT_EQ(tags_after(items, "resolution", {}), (Tags{"none", "wide-no-height", "four", "huge"}));
  EXPECT_EQ(tags_after(items, "mtime", {}), (Tags{"none", "four", "wide-no-height", "huge"}));
  EXPECT_EQ(tags_after(items, "mtime", "desc"), (Tags{"huge", "wide-no-height", "four", "none"}));

  // Same relPath from two roots: input order in both directions.
  std::vector<Item> same = {{"a/t.png", 1, 0, {}, {}, "first"}, {"a/t.png", 1, 0, {}, {}, "second"},
                            {"a/s.png", 1, 0, {}, {}, "s"}};
  EXPECT_EQ(tags_after(same, "name", {}), (Tags{"s", "first", "second"}));
  // Descending order is not the ascending list reversed: "first" still comes before "second",
  // since equal items are not swapped.
  EXPECT_EQ(tags_after(same, "name", "desc"), (Tags{"first", "second", "s"}));
  EXPECT_EQ(tags_after({}, {}, {}), Tags{});
  EXPECT_EQ(tags_after({{"q", 0, 0, {}, {}, "only"}}, "size", "desc"), Tags{"only"});
}

TEST(VaultSortAssets, LargeListsStayStable) {
  std::vector<Item> items;
  // The 200 items share seven paths, which leaves 28 or 29 equal items for each. A short list
  // could keep its order by chance even under an unstable sort.
  for (int i = 0; i < 200; ++i) items.push_back({"d" + std::to_string(i % 7) + "/F.png", 1, 0, {}, {}, std::to_string(i)});
  auto got = tags_after(items, "name", "desc");
  // Within one relPath the input order survives descending order.
  std::vector<int> last(7, -1);
  for (const std::string& t : got) {
    int i = std::stoi(t);
    // The tag is the input index, so within one path it must keep rising; starting from -1 lets
    // index 0 pass.
    EXPECT_GT(i, last[i % 7]);
    last[i % 7] = i;
  }
  EXPECT_EQ(compare_vault_assets(items[0], items[1], "name", false), -1);
  // Items 0 and 7 both have path d0/F.png. They compare as equal although their tags differ, so
  // the tag plays no part in the order.
  EXPECT_EQ(compare_vault_assets(items[0], items[7], "name", false), 0);
  EXPECT_EQ(compare_vault_assets(items[0], items[1], "name", true), 1);
}

TEST(ModelExtRank, Extensions) {
  // Case is ignored, and 4 is the rank for any other ending. A dot in a folder name does not give
  // an extension, as a.x/b shows, while the bare path fbx, with neither dot nor slash, ranks like
  // a .fbx file.
  struct Case {
    std::string path;
    int rank;
  } cases[] = {{"a/b.GLTF", 0}, {"a/b.glb", 0}, {"m.obj", 1}, {"m.Stl", 2}, {"a/b.Fbx", 3},
               {"a/b", 4},      {"a.x/b", 4},   {"x.blend", 4}, {"fbx", 3}};
  std::vector<VaultGridItem> items;
  for (const Case& c : cases) items.push_back({"id", c.path, false, AssetKind::model});
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(model_ext_rank(items, i), cases[i].rank) << cases[i].path;
}

}  // namespace
}  // namespace novra::core
