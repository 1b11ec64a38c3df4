/*
 * Table tests for naming rules that work on text and parsed JSON alone: usages read from render
 * file names, plain package names, the newest version in a list, and server cache entries.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-substance/player.hpp"
#include "novra-substance/quick_render.hpp"
#include "novra-substance/server_source.hpp"
#include "novra-substance/sources.hpp"

namespace novra::substance {
namespace {
using json = nlohmann::json;

TEST(SbsRenderUsage, NamesGiveUsagesBySuffix) {
  // The usage is matched without regard to case, but of the extensions ".png" and ".PNG" pass
  // while ".Png" does not. A name without a stem before the usage gives none.
  const std::pair<const char*, const char*> cases[] = {
      {"/o/mat_basecolor.png", "basecolor"}, {"/o/mat_normal.PNG", "normal"}, {"/o/mat_Roughness.png", "roughness"},
      {"/o/mat_metalness.png", "metallic"},  {"/o/mat_AmbientOcclusion.png", "ao"}, {"/o/mat_specular.png", ""},
      {"/o/mat_base_color.png", ""},         {"/o/mat_basecolor.Png", ""},         {"/o/basecolor.png", ""},
  };
  for (const auto& [name, usage] : cases) EXPECT_EQ(sbs_render_usage(name).value_or(""), usage) << name;
}

TEST(SbsPlayerFileName, MakesAPlainNameEndingInSbsar) {
  // The two bytes of "é" become one dash, and a name with nothing usable left falls back to
  // "material".
  const std::pair<const char*, const char*> cases[] = {
      {"Wood.SBSAR", "Wood.SBSAR"}, {"  wood  ", "wood.sbsar"}, {"é.sbsar", "-.sbsar"},
      {"--..", "material.sbsar"},   {"", "material.sbsar"},     {"a\\b:c", "a-b-c.sbsar"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sbs_player_file_name(in), out) << in;
}

TEST(SbsMaxVersion, IntegersOnly) {
  EXPECT_EQ(sbs_max_version(json::parse(R"([{"v":2},{"v":7},{"v":"9"},{"v":3.5}])")), 7);
  EXPECT_EQ(sbs_max_version(json::parse(R"([{"v":-3},{"v":0}])")), 0);
  // The first number is 2^64 - 1, too large for int64, and 1e3 parses as a floating-point value
  // although it is whole.
  EXPECT_EQ(sbs_max_version(json::parse(R"([{"v":18446744073709551615},{"v":1e3}])")), std::nullopt);
  EXPECT_EQ(sbs_max_version(json::array()), std::nullopt);
}

TEST(SbsServerEntryName, SanitisedNamesCarryAHash) {
  EXPECT_EQ(sbs_server_entry_name("mats", "oak_01", 7), "mats-oak_01-v7");
  const std::string spaced = sbs_server_entry_name("my mats", "oak_01", 7);
  const std::string plus = sbs_server_entry_name("my+mats", "oak_01", 7);
  EXPECT_TRUE(spaced.starts_with("my-mats-oak_01-") && spaced.ends_with("-v7")) << spaced;
  // Checks the length instead of the digits: eight for the hash.
  EXPECT_EQ(spaced.size(), std::string("my-mats-oak_01-12345678-v7").size());
  EXPECT_NE(spaced, plus);
}

}  // namespace
}  // namespace novra::substance
