/*
 * Checks how an asset id becomes a file path, both through the chip-facing resolver and through
 * the vault functions below it. The fixture writes two root indexes whose entries disagree with
 * the disk in chosen ways: a missing file, a directory, a placeholder, and ids that occur twice. A
 * table of cases then fixes which path or which exact error each id gives.
 */
#include "novra-vault/asset_file.hpp"
#include "src/vault/asset_file.hpp"

#include <gtest/gtest.h>

#include "novra-stores/catalog_index.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using core::ApiErrorCode;
using core::Hydration;
using novra::testing::write_file;

stores::IndexEntry entry(std::string id, std::string rel, Hydration h = Hydration::hydrated) {
  stores::IndexEntry e;
  e.id = std::move(id);
  e.relPath = std::move(rel);
  e.hydration = h;
  return e;
}

class AssetFiles : public testing::VaultFixture {
 protected:
  // Two roots of the scope "lib", each with its index.
  void SetUp() override {
    first_ = folder("first");
    second_ = folder("second");
    write_file(first_ / "Wood" / "Oak" / "oak_n.png", "png");
    write_file(first_ / "gone.png", "png");
    write_file(first_ / "cloud.png", "png");
    write_file(second_ / "dup.png", "second");
    write_file(first_ / "dup.png", "first");
    write_file(first_ / "pinned.png", "png");
    fs::create_directories(first_ / "folder.png");
    // Roots and indexes are set directly in the store, under its lock, so the entries can differ
    // from what is on disk.
    auto s = store("lib");
    std::lock_guard lock(s->mutex);
    s->value.roots = {{"r1", first_.string(), "library", 1, std::nullopt}, {"r2", second_.string(), "content", 2, std::nullopt}};
    // The second root's index is written first, so the first root's win for pv1:dup comes from the
    // order of the root list and not from the order of writing.
    ASSERT_TRUE(stores::write_index_entries(s->value, "r2", {entry("pv1:dup", "dup.png"), entry("pv1:only2", "x.png")}));
    // The id pv1:oak occurs twice in this index. The table expects the first entry's file;
    // later.png is never created.
    ASSERT_TRUE(stores::write_index_entries(
        s->value, "r1",
        {entry("pv1:oak", "Wood/Oak/oak_n.png"), entry("pv1:gone", "gone.png"),
         entry("pv1:cloud", "cloud.png", Hydration::placeholder), entry("pv1:pinned", "pinned.png", Hydration::pinned),
         entry("pv1:dup", "dup.png"), entry("pv1:folder", "folder.png"), entry("pv1:oak", "later.png")}));
    // Removing the file after its entry is written leaves an indexed asset with nothing on disk.
    fs::remove(first_ / "gone.png");
  }

  fs::path first_, second_;
};

TEST_F(AssetFiles, ResolvesToLocalRegularFilesOnly) {
  struct Case {
    std::string plugin;
    std::string id;
    std::optional<fs::path> path;  // none: an error
    ApiErrorCode code = ApiErrorCode::internal;
    // Unset and false are different answers here, since the whole error is compared.
    std::optional<bool> retryable;
    std::string message;
  };
  // An id that no index of the scope holds gives "no asset" with retryable unset, while an indexed
  // id whose path is missing or is a directory gives "not on disk" with retryable false. The file
  // cloud.png does exist, so its refusal rests on the hydration in the index. Spaces around the
  // chip id are dropped, but case counts in both ids.
  const std::vector<Case> cases = {
      {"lib", "pv1:oak", first_ / "Wood" / "Oak" / "oak_n.png", {}, {}, {}},
      {" lib ", "pv1:pinned", first_ / "pinned.png", {}, {}, {}},
      {"lib", "pv1:dup", first_ / "dup.png", {}, {}, {}},  // the first root in list order wins
      {"lib", "pv1:cloud", std::nullopt, ApiErrorCode::invalidState, false,
       "asset pv1:cloud is cloud-only (dataless) — hydrate it first"},
      {"lib", "pv1:gone", std::nullopt, ApiErrorCode::notFound, false, "asset pv1:gone is not on disk"},
      {"lib", "pv1:folder", std::nullopt, ApiErrorCode::notFound, false, "asset pv1:folder is not on disk"},
      {"lib", "pv1:only2", std::nullopt, ApiErrorCode::notFound, false, "asset pv1:only2 is not on disk"},
      {"lib", "pv1:OAK", std::nullopt, ApiErrorCode::notFound, std::nullopt, "no asset pv1:OAK"},
      {"other", "pv1:oak", std::nullopt, ApiErrorCode::notFound, std::nullopt, "no asset pv1:oak"},
      {"main", "pv1:oak", std::nullopt, ApiErrorCode::invalidArgument, false,
       "'main' cannot address the reserved 'main' scope"},
      {"Lib", "pv1:oak", std::nullopt, ApiErrorCode::invalidArgument, false,
       "invalid vault scope \"Lib\" — want 1-64 chars of [a-z0-9_-]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin + " " + c.id);
    auto got = vault_resolve_asset_file(app_, c.plugin, c.id);
    if (c.path) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.path);
      continue;
    }
    ASSERT_FALSE(got) << got->string();
    EXPECT_EQ(got.error(), (core::ApiError{c.code, c.message, c.retryable}));
  }
}

// Unlike the resolver, the location lookup answers for a placeholder too and leaves it to the
// caller to look at the hydration.
TEST_F(AssetFiles, LocationCarriesPathAndHydration) {
  auto cloud = vault_asset_file_path(vault(), "lib", "pv1:cloud");
  ASSERT_TRUE(cloud);
  // Comparing text instead of parsed values also fixes the key order, path before hydration.
  EXPECT_EQ(core::json::to_text(*cloud, core::json::Style::Compact).value(),
            nlohmann::ordered_json({{"path", (first_ / "cloud.png").string()}, {"hydration", "placeholder"}}).dump());
  auto oak = vault_asset_file_path(vault(), "lib", "pv1:oak");
  ASSERT_TRUE(oak);
  EXPECT_EQ(oak->path, (first_ / "Wood" / "Oak" / "oak_n.png").string());
  EXPECT_EQ(oak->hydration, Hydration::hydrated);
}

TEST(AssetPathJoin, JoinsEachSegment) {
  EXPECT_EQ(vault_asset_path_join("/r", "a/b/c.png"), fs::path("/r/a/b/c.png"));
  EXPECT_EQ(vault_asset_path_join("/r/", "c.png"), fs::path("/r/c.png"));
  // Empty segments vanish. A trailing separator left in the result would fail here, because a path
  // ending in one compares unequal to the same path without it.
  EXPECT_EQ(vault_asset_path_join("/r", "a//b/"), fs::path("/r/a/b"));
  // Backslashes are part of a name on this platform, not separators.
  EXPECT_EQ(vault_asset_path_join("/r", "a\\b.png"), fs::path("/r") / "a\\b.png");
}

}  // namespace
}  // namespace novra::app::vault
