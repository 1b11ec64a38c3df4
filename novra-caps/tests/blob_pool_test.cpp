/*
 * Puts, opens and reads blobs in a scratch pool. The id follows from the content and the
 * extension, and its first two characters name the subfolder that holds the blob.
 */
#include "novra-caps/blob_pool.hpp"

#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"

namespace novra::caps {
namespace {
using novra::testing::ScratchDir;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(BlobPool, PutNormalisesTheExtensionAndDeduplicates) {
  ScratchDir dir;
  auto pool = dir / "blobs";
  auto id = blob_pool_put(pool, bytes("hello"), ".PNG");
  ASSERT_TRUE(id.has_value()) << fmt_cap_error(id.error());
  // 64 characters of name, then the four of ".png".
  EXPECT_EQ(id->size(), 64u + 4u);
  EXPECT_TRUE(id->ends_with(".png"));
  EXPECT_EQ(blob_pool_put(pool, bytes("hello"), "png").value(), *id);
  // The extension is part of the id, so equal bytes under "jpg" are another blob.
  EXPECT_NE(blob_pool_put(pool, bytes("hello"), "jpg").value(), *id);
  EXPECT_EQ(blob_pool_read(pool, *id).value(), bytes("hello"));
  auto path = blob_pool_open(pool, *id).value();
  EXPECT_EQ(path, pool / id->substr(0, 2) / *id);
}

TEST(BlobPool, RefusesBadExtensionsAndIds) {
  ScratchDir dir;
  auto pool = dir / "blobs";
  // Leading dots are dropped before the check, so "..." is refused and shown as empty.
  for (auto [ext, shown] : {std::pair{"", ""}, {".", ""}, {"...", ""}, {"abcdefghi", "abcdefghi"}, {"tar.gz", "tar.gz"}}) {
    auto r = blob_pool_put(pool, bytes("x"), ext);
    ASSERT_FALSE(r.has_value()) << ext;
    EXPECT_EQ(fmt_cap_error(r.error()), std::string("denied: invalid blob extension ") + shown);
  }
  for (const char* id : {"a.png", "ABCD.png", "abcd", "abcd.tar.gz", "abcd.", "abcd.toolongext"}) {
    auto r = blob_pool_open(pool, id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(fmt_cap_error(r.error()), std::string("denied: invalid blob id ") + id);
  }
  // A well-formed id without a blob is an io error, not a denial.
  EXPECT_EQ(fmt_cap_error(blob_pool_open(pool, "ab.png").error()), "io: blob 'ab.png' not found");
  // A directory in the blob's place counts as not found.
  std::filesystem::create_directories(pool / "cd" / "cdef.PNG");
  EXPECT_EQ(fmt_cap_error(blob_pool_read(pool, "cdef.PNG").error()), "io: blob 'cdef.PNG' not found");
}

}  // namespace
}  // namespace novra::caps
