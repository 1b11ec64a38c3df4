/*
 * Checks the extension filter and the lower-casing helper on literal strings, without touching the
 * disk. A table of near misses shows what the filter refuses, and a plain list shows that each
 * supported extension passes.
 */
#include "novra-assets/extensions.hpp"

#include <gtest/gtest.h>

namespace novra::assets {
namespace {

TEST(AssetExtIsIndexable, AcceptsTheSetInAnyAsciiCaseAndNothingElse) {
  struct Case {
    std::string_view ext;
    bool accepted;
  };
  // The whole string has to match, without a dot: ".png", "png " and "png.png" all contain an
  // accepted name and still fail.
  const Case cases[] = {
      {"png", true},   {"PNG", true},    {"Png", true},    {"JPEG", true},  {"jpeg", true},
      {"SBSAR", true}, {"MhPkg", true},  {"webm", true},   {"m4v", true},   {"fbx", true},
      {"gltf", true},  {"glb", true},    {"stl", true},    {"spp", true},   {"mkv", true},
      {".png", false}, {"png ", false},  {" png", false},  {"tif", false},  {"jpe", false},
      {"", false},     {"png.png", false}, {"gif", false}, {"tar.gz", false},
      // Only ASCII letters fold; a non-ASCII letter never matches.
      {"pn\xC3\xA9", false}, {"\xC3\x9FVG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_ext_is_indexable(c.ext), c.accepted) << "'" << c.ext << "'";
}

TEST(AssetExtIsIndexable, EveryMemberOfTheSetIsAccepted) {
  const char* members[] = {"png", "jpg", "jpeg", "tga", "exr", "hdr", "svg", "psd", "glb", "gltf", "obj", "stl",
                           "fbx", "sbs", "sbsar", "spp", "mhpkg", "mp4", "mov", "avi", "mkv", "m4v", "webm"};
  for (const char* m : members) EXPECT_TRUE(asset_ext_is_indexable(m)) << m;
}

TEST(AsciiLower, LeavesNonAsciiBytesAlone) {
  // The two escaped bytes are a capital E with an acute accent in UTF-8; a Unicode-aware fold
  // would turn 89 into A9.
  EXPECT_EQ(ascii_lower("AbC\xC3\x89Z"), "abc\xC3\x89z");
}

}  // namespace
}  // namespace novra::assets
