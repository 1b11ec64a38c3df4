/*
 * Exports a chip's documents into one JSON bundle in the blob pool and restores them from it by
 * blob id. The first test follows a full round trip through data store, bundle text and back; the
 * second feeds hand-written bundles to the restore and pins the error code and message of each
 * refusal.
 */
#include "novra-caps/chip_backup.hpp"

#include <gtest/gtest.h>

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/data_store.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::caps {
namespace {
using novra::testing::ScratchDir;
using novra::testing::write_file;

// Stores the text as it stands in the pool the restore reads from, so a test can offer bundles
// that no export would write.
std::string put_bundle(const std::filesystem::path& base, const std::string& text) {
  return blob_pool_put(base / "blobs", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "json").value();
}

TEST(ChipBackup, ExportThenRestoreRoundTrip) {
  ScratchDir dir;
  auto base = dir.path();
  // "b" goes in before "a", so the sorted bundle below can't owe its order to insertion.
  ASSERT_TRUE(data_store_put(base, "chip", "notes", "b", {{"t", 2}}).has_value());
  ASSERT_TRUE(data_store_put(base, "chip", "notes", "a", {{"t", 1}}).has_value());
  ASSERT_TRUE(data_store_put(base, "chip", "_one", "x", true).has_value());
  // Neither this collection nor the stray file is exported, which leaves two collections ("_one",
  // "notes") and three documents (x, a, b).
  ASSERT_TRUE(data_store_put(base, "chip", "__schedules", "s", 1).has_value());
  write_file(base / "chip/data/stray.txt", "x");

  auto exported = backup_export(base, "chip", 1700000000000);
  ASSERT_TRUE(exported.has_value()) << exported.error().message;
  EXPECT_EQ(exported->collections, 2u);
  EXPECT_EQ(exported->docs, 3u);
  auto text = blob_pool_read(base / "blobs", exported->blobId).value();
  // The exact text matters: the blob id follows from the bytes, so a change in key order or
  // spacing would give the same data another id.
  EXPECT_EQ(std::string(text.begin(), text.end()),
            R"({"collections":{"_one":[{"body":true,"id":"x"}],"notes":[{"body":{"t":1},"id":"a"},{"body":{"t":2},"id":"b"}]},)"
            R"("createdAt":1700000000000,"pluginId":"chip","version":1})");
  EXPECT_EQ(exported->bytes, text.size());
  // Only createdAt differs, yet that is enough for a different blob.
  EXPECT_NE(backup_export(base, "chip", 1700000000001)->blobId, exported->blobId);

  ASSERT_TRUE(data_store_delete(base, "chip", "notes", "a").has_value());
  ASSERT_TRUE(data_store_put(base, "chip", "notes", "c", 3).has_value());
  auto restored = backup_restore(base, "chip", exported->blobId);
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  // The counts are those of the bundle; the later document "c" is not among them.
  EXPECT_EQ(backup_restore_json(*restored), R"({"collections":2,"docs":3})");
  EXPECT_EQ(data_store_get(base, "chip", "notes", "a").value(), nlohmann::json({{"t", 1}}));
  EXPECT_EQ(data_store_get(base, "chip", "notes", "c").value(), nlohmann::json(3));  // restore removes nothing

  // A chip that never stored anything exports an empty bundle instead of failing.
  auto empty = backup_export(base, "fresh", 5).value();
  EXPECT_EQ(empty.collections, 0u);
}

TEST(ChipBackup, RestoreRefusals) {
  ScratchDir dir;
  auto base = dir.path();
  struct Case {
    std::string bundle;
    core::ApiErrorCode code;
    std::string message;
  };
  // A missing pluginId counts as the empty name, so such a bundle is refused as belonging to
  // another owner.
  const Case cases[] = {
      {R"({"pluginId":"other","collections":{"a":[{"id":"x"}]}})", core::ApiErrorCode::permissionDenied,
       "backup bundle belongs to 'other', not 'chip' \xE2\x80\x94 a plugin can only restore its own data"},
      {R"({"collections":{}})", core::ApiErrorCode::permissionDenied,
       "backup bundle belongs to '', not 'chip' \xE2\x80\x94 a plugin can only restore its own data"},
      {R"({"pluginId":"chip"})", core::ApiErrorCode::invalidArgument, "backup bundle has no `collections` object"},
      {R"({"pluginId":"chip","collections":{"a":{}}})", core::ApiErrorCode::invalidArgument, "collection 'a' is not an array"},
      {R"({"pluginId":"chip","collections":{"a":[{"id":"ok"}],"b":[{"body":1}]}})", core::ApiErrorCode::invalidArgument,
       "bundle doc is missing a string `id`"},
      {R"({"pluginId":"chip","collections":{"__secrets_index":[{"id":"names","body":["x"]}]}})",
       core::ApiErrorCode::invalidArgument, "collection '__secrets_index' is reserved for the program"},
      {"not json", core::ApiErrorCode::invalidArgument, "backup restore: bundle is not valid JSON: expected ident at line 1 column 2"},
  };
  // The cases share one base folder, so what an earlier case wrote is still there for the checks
  // after the loop.
  for (const Case& c : cases) {
    auto r = backup_restore(base, "chip", put_bundle(base, c.bundle));
    ASSERT_FALSE(r.has_value()) << c.bundle;
    EXPECT_EQ(r.error().code, c.code) << c.bundle;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The documents before the failing one stay written; a body-less document stores null.
  EXPECT_EQ(data_store_get(base, "chip", "a", "ok").value(), std::optional<nlohmann::json>(nullptr));
  // The read itself succeeds and finds no document: the reserved collection was refused before its
  // entry was written.
  EXPECT_FALSE(data_store_get(base, "chip", "__secrets_index", "names").value().has_value());
  // Without an extension the id is already refused by the pool, and the restore puts its own
  // prefix before that message.
  EXPECT_EQ(backup_restore(base, "chip", "bad").error().message, "backup restore: pool read: denied: invalid blob id bad");
  EXPECT_EQ(backup_export(base, "../x", 1).error().message, "invalid pluginId");
}

}  // namespace
}  // namespace novra::caps
