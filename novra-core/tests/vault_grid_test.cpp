/*
 * Checks how a flat list of vault items is grouped into bundles, one for each folder that directly
 * holds a model, with the rest left loose. Each test builds items from path, kind and thumbnail
 * flag, calls vault_build_grid and inspects the bundles, which come in ascending key order. The
 * cases cover which bundle claims an item, how members are sorted into models, renders and
 * textures, and how names and thumbnails are chosen.
 */
#include "novra-core/vault_grid.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace novra::core {
namespace {

using Ids = std::vector<std::string>;
// One-letter names keep the item lists short. V is video and M is model, so vector takes G and
// metahuman takes H.
constexpr AssetKind M = AssetKind::model, I = AssetKind::image, T = AssetKind::texture, S = AssetKind::substance,
                    V = AssetKind::video, H = AssetKind::metahuman, L = AssetKind::layered, G = AssetKind::vector;

// Items whose id is their path, unless given.
VaultGridItem item(std::string path, AssetKind kind, bool thumb = false, std::string id = "") {
  return VaultGridItem{id.empty() ? path : id, path, thumb, kind};
}

// Finds a bundle by exact key, or returns null. The pointer refers into the grid's own vector, so
// it is good only while that grid lives unchanged.
const VaultBundle* bundle(const VaultGrid& g, std::string_view key) {
  for (const VaultBundle& b : g.bundles)
    if (b.key == key) return &b;
  return nullptr;
}

TEST(VaultGrid, PathHelpers) {
  EXPECT_EQ(rel_path_folder("a/b/c.png"), "a/b");
  EXPECT_EQ(rel_path_folder("c.png"), "");
  EXPECT_EQ(path_last_segment("a/b/c.png"), "c.png");
  EXPECT_EQ(path_last_segment("c.png"), "c.png");
  // A trailing slash leaves an empty last segment; it is not skipped.
  EXPECT_EQ(path_last_segment("a/"), "");
}

TEST(VaultGrid, EmptyAndNoModels) {
  VaultGrid g = vault_build_grid({});
  EXPECT_TRUE(g.bundles.empty());
  EXPECT_TRUE(g.loose.empty());
  g = vault_build_grid({item("b.png", I), item("a/x.png", T), item("c.psd", L)});
  EXPECT_TRUE(g.bundles.empty());
  // Without a model nothing is grouped, and loose items keep their input order rather than being
  // sorted.
  EXPECT_EQ(g.loose, (Ids{"b.png", "a/x.png", "c.psd"}));
}

TEST(VaultGrid, OneModelFolder) {
  VaultGrid g = vault_build_grid({item("other/x.png", I), item("chair/tex/wood.sbsar", S), item("chair/tex/wood.png", T),
                                  item("chair/render.png", I), item("chair/chair.fbx", M)});
  ASSERT_EQ(g.bundles.size(), 1u);
  const VaultBundle& b = g.bundles[0];
  EXPECT_EQ(b.key, "chair");
  EXPECT_EQ(b.name, "chair");
  EXPECT_EQ(b.modelIds, Ids{"chair/chair.fbx"});
  EXPECT_EQ(b.primaryModelId, "chair/chair.fbx");
  // An image directly in the model's folder is a render, while one in a subfolder is a texture.
  EXPECT_EQ(b.renderIds, Ids{"chair/render.png"});
  EXPECT_EQ(b.textureIds, Ids{"chair/tex/wood.png"});
  // The substance file is in neither list but still counts: model, render, texture and substance
  // make 4.
  EXPECT_EQ(b.memberCount, 4u);
  EXPECT_FALSE(b.thumbSourceId);
  EXPECT_EQ(g.loose, Ids{"other/x.png"});
}

TEST(VaultGrid, NestedFoldersClaimTheirOwn) {
  VaultGrid g = vault_build_grid({item("a/m1.fbx", M), item("a/b/m2.obj", M), item("a/b/t.png", T),
                                  item("a/c/t.png", T), item("a/bc/t.png", T), item("z/q.png", I)});
  ASSERT_EQ(g.bundles.size(), 2u);
  EXPECT_EQ(g.bundles[0].key, "a");
  EXPECT_EQ(g.bundles[1].key, "a/b");
  EXPECT_EQ(g.bundles[1].textureIds, Ids{});
  // Place decides, not kind: t.png is given as a texture, yet it lies directly in a/b and so
  // becomes a render.
  EXPECT_EQ(g.bundles[1].renderIds, Ids{"a/b/t.png"});
  // An item goes to the nearest folder above it that has a model. a/bc is not inside a/b, as
  // folders are compared by whole segments, so its file falls to a. The list is in path order
  // although a/c came first in the input.
  EXPECT_EQ(g.bundles[0].textureIds, (Ids{"a/bc/t.png", "a/c/t.png"}));
  EXPECT_EQ(g.bundles[0].memberCount, 3u);
  EXPECT_EQ(g.loose, Ids{"z/q.png"});
}

TEST(VaultGrid, RootLevelModelClaimsEverything) {
  VaultGrid g = vault_build_grid({item("x/y/t.png", T), item("m.glb", M), item("r.png", I), item("d/e.svg", G),
                                  item("k/m.fbx", M)});
  EXPECT_TRUE(g.loose.empty());
  const VaultBundle* root = bundle(g, "");
  ASSERT_NE(root, nullptr);
  // The root folder has no name of its own, so the bundle takes the model's file name without its
  // extension.
  EXPECT_EQ(root->name, "m");
  EXPECT_EQ(root->renderIds, Ids{"r.png"});
  EXPECT_EQ(root->textureIds, (Ids{"d/e.svg", "x/y/t.png"}));
  EXPECT_EQ(g.bundles[0].key, "");  // bundle order: ascending key
}

TEST(VaultGrid, ModelPreferenceAndNames) {
  // Between two .fbx models the smaller path is primary. Root models give the name up to the last
  // dot, so chair.old.fbx gives chair.old, and .fbx stays whole because nothing would be left
  // before the dot.
  struct Case {
    std::vector<VaultGridItem> items;
    std::string primary, name;
  } cases[] = {
      {{item("p/b.fbx", M), item("p/a.glb", M)}, "p/a.glb", "p"},
      {{item("p/b.fbx", M), item("p/a.fbx", M)}, "p/a.fbx", "p"},
      {{item("chair.old.fbx", M)}, "chair.old.fbx", "chair.old"},
      {{item(".fbx", M)}, ".fbx", ".fbx"},
      {{item("noext", M)}, "noext", "noext"},
      {{item("b.fbx", M), item("a.STL", M)}, "a.STL", "a"},
  };
  for (const Case& c : cases) {
    VaultGrid g = vault_build_grid(c.items);
    ASSERT_EQ(g.bundles.size(), 1u);
    EXPECT_EQ(g.bundles[0].primaryModelId, c.primary);
    EXPECT_EQ(g.bundles[0].name, c.name);
  }
}

TEST(VaultGrid, ThumbnailSource) {
  struct Case {
    std::vector<VaultGridItem> items;
    std::optional<std::string> source;
  } cases[] = {
      // The first render in relPath order with a thumbnail wins over the model's.
      {{item("c/m.fbx", M, true), item("c/b.png", I, true), item("c/a.png", I, false)}, "c/b.png"},
      {{item("c/m.fbx", M, true), item("c/a.png", I, false)}, "c/m.fbx"},
      // A thumbnailed texture in a subfolder does not count.
      {{item("c/m.fbx", M), item("c/t/a.png", T, true)}, std::nullopt},
      // A shared id: the first member with it decides.
      {{item("c/m.fbx", M), item("c/a.png", I, false, "same"), item("c/b.png", I, true, "same")}, std::nullopt},
      // The primary model's thumbnail through any member sharing its id.
      {{item("c/m.fbx", M, false, "mid"), item("d/m.fbx", M, true, "mid"), item("c/z.mp4", V)}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    VaultGrid g = vault_build_grid(cases[i].items);
    ASSERT_FALSE(g.bundles.empty());
    // Only the first bundle is examined. In the last case that is c; the thumbnail belongs to
    // d/m.fbx in bundle d, and sharing the id "mid" does not carry it across.
    EXPECT_EQ(g.bundles[0].thumbSourceId, cases[i].source) << "case " << i;
  }
  // With both models in one bundle, a thumbnail on the second is enough, although the first member
  // with that id has none. For renders the first member with the id decides.
  VaultGrid g = vault_build_grid({item("c/m.fbx", M, false, "mid"), item("c/n.fbx", M, true, "mid")});
  EXPECT_EQ(g.bundles[0].thumbSourceId, "mid");
}

TEST(VaultGrid, SameNamesGetNumbers) {
  VaultGrid g = vault_build_grid({item("props/chair/c.fbx", M), item("old/chair/c.fbx", M), item("x/chair/c.fbx", M),
                                  item("chair 2/c.fbx", M)});
  ASSERT_EQ(g.bundles.size(), 4u);
  EXPECT_EQ(bundle(g, "old/chair")->name, "chair");
  // Numbers follow key order, not input order: old/chair comes before props/chair and keeps the
  // plain name.
  EXPECT_EQ(bundle(g, "props/chair")->name, "chair 2");
  EXPECT_EQ(bundle(g, "x/chair")->name, "chair 3");
  EXPECT_EQ(bundle(g, "chair 2")->name, "chair 2");  // numbered names are not compared again
}

TEST(VaultGrid, TwoRootsShareOneTreeAndOtherKindsOnlyCount) {
  VaultGrid g = vault_build_grid({item("chair/chair.fbx", M, false, "r1"), item("chair/chair.fbx", M, false, "r2"),
                                  item("chair/a.sbsar", S), item("chair/b.mp4", V), item("chair/c.mhx", H)});
  ASSERT_EQ(g.bundles.size(), 1u);
  // Equal paths do not merge items; both ids stay, in input order.
  EXPECT_EQ(g.bundles[0].modelIds, (Ids{"r1", "r2"}));
  EXPECT_EQ(g.bundles[0].memberCount, 5u);
  EXPECT_TRUE(g.bundles[0].renderIds.empty());
  EXPECT_TRUE(g.bundles[0].textureIds.empty());
  // Loose items and bundle members together must add up to the five inputs, so a lost or doubly
  // counted item changes the sum.
  std::size_t placed = g.loose.size();
  for (const VaultBundle& b : g.bundles) placed += b.memberCount;
  EXPECT_EQ(placed, 5u);
}

}  // namespace
}  // namespace novra::core
