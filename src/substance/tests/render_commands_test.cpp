#include <gtest/gtest.h>

#include "novra-core/base64.hpp"
#include "novra-substance/player.hpp"
#include "novra-substance/quick_render.hpp"
#include "src/substance/tests/substance_fixture.hpp"
#include "src/tests/command_rows_check.hpp"

namespace novra::app::substance {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// The json type keeps object keys sorted, so the dump runs code, message, retryable and can be
// compared as plain text.
std::string err(const std::string& code, const std::string& message, bool retryable = false) {
  return "err:" + json{{"code", code}, {"message", message}, {"retryable", retryable}}.dump();
}

class RenderCommands : public testing::SubstanceFixture {
 protected:
  RenderCommands() { app_.opener = &opener_; }
  std::string package_b64() { return core::base64_encode(novra::testing::read_file(root_ / "Brick.SBSAR")); }
  testing::RecordingOpener opener_;
};

TEST_F(RenderCommands, TheTableHasEveryRowOfTheCommands) { app::testing::expect_table_matches_rows(table_); }

TEST_F(RenderCommands, QuickRenderOfBytesAndOfAnAsset) {
  // The bytes go first and the asset second, which fixes what runs[0] and runs[1] mean below. The
  // null sizeLog2 must be accepted like a missing one.
  for (const json& args : {json{{"pluginId", "mat"}, {"sbsarB64", package_b64()}},
                           json{{"pluginId", "mat"}, {"assetId", "pv1:brick"}, {"sizeLog2", nullptr}}}) {
    const std::string command = args.contains("assetId") ? "caps_substance_render_asset" : "caps_substance_render";
    SCOPED_TRACE(command);
    const std::string got = run(command, args);
    ASSERT_TRUE(got.starts_with(R"(ok:{"maps":[{"usage":")")) << got.substr(0, 200);
    auto r = json::parse(got.substr(3));
    std::vector<std::string> usages;
    for (const auto& m : r["maps"]) usages.push_back(m["usage"]);
    std::sort(usages.begin(), usages.end());
    // specular is no usage; height and displacement give one height map.
    EXPECT_EQ(usages, (std::vector<std::string>{"basecolor", "height", "normal"}));
  }
  const auto runs = renders();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0][2].substr(runs[0][2].size() - 14), "material.sbsar");
  EXPECT_EQ(runs[1][2], (root_ / "Brick.SBSAR").string()) << "the vault file is rendered where it lies";
  // No size was given, so this is the default: a log2 for both sides, 2^9 = 512 pixels.
  EXPECT_EQ(runs[0][8], "$outputsize@9,9");
  for (const auto& e : fs::directory_iterator(temp_root()))
    EXPECT_FALSE(e.path().filename().string().starts_with("novra-sbs-render")) << e.path();
}

TEST_F(RenderCommands, QuickRenderSizesAndRefusals) {
  // Sizes are clamped to 5..11, not refused: 0 and 4 become 5, 12 and the largest u32 become 11.
  for (const auto& [asked, passed] : {std::pair<std::uint64_t, const char*>{0, "5,5"}, {4, "5,5"}, {11, "11,11"},
                                      {12, "11,11"}, {4294967295u, "11,11"}}) {
    ASSERT_TRUE(run("caps_substance_render_asset", {{"pluginId", "mat"}, {"assetId", "pv1:brick"}, {"sizeLog2", asked}})
                    .starts_with("ok:"));
    EXPECT_EQ(renders().back()[8], std::string("$outputsize@") + passed) << asked;
  }
  EXPECT_TRUE(run("caps_substance_render", {{"pluginId", "mat"}, {"sbsarB64", "AAA"}})
                  .starts_with(R"(err:{"code":"invalidArgument","message":"bad base64 sbsar: )"));
  // One past the largest u32 fails while the arguments are read, before any clamping.
  const std::string too_big = run("caps_substance_render", {{"pluginId", "mat"}, {"sbsarB64", "AA=="}, {"sizeLog2", 4294967296LL}});
  EXPECT_NE(too_big.find("expected u32"), std::string::npos) << too_big;
  EXPECT_EQ(run("caps_substance_render_asset", {{"pluginId", "mat"}, {"assetId", "pv1:wood"}}),
            err("invalidArgument", "asset pv1:wood is not a .sbsar"));
  control("fail 1 not a package");
  EXPECT_EQ(run("caps_substance_render", {{"pluginId", "mat"}, {"sbsarB64", "AA=="}}),
            err("internal", "sbsrender failed: not a package"));
  // A run without maps is a success with an empty list here, whereas a cook reports an error.
  control("none");
  EXPECT_EQ(run("caps_substance_render", {{"pluginId", "mat"}, {"sbsarB64", "AA=="}}), R"(ok:{"maps":[]})");
  novra::testing::ScopedEnv gone("NOVRA_SBSRENDER", nullptr);
  // With the variable gone and PATH leading to no renderer, the lookup has to fail, provided no
  // install folder holds one.
  novra::testing::ScopedEnv path("PATH", (dir_ / "empty").c_str());
  EXPECT_EQ(run("caps_substance_render", {{"pluginId", "mat"}, {"sbsarB64", "AA=="}}),
            err("invalidArgument", "sbsrender not found (install Substance 3D Designer or the Automation Toolkit)"));
  // The renderer still can't be found here, so this answer shows that the capability is checked
  // before the lookup.
  EXPECT_EQ(run("caps_substance_render", {{"pluginId", "plain"}, {"sbsarB64", "AA=="}}),
            err("permissionDenied", "plugin 'plain' did not declare the 'substance' capability"));
}

TEST_F(RenderCommands, PlayerOpensBytesUnderASafeNameAndAssetsWhereTheyLie) {
  EXPECT_EQ(run("caps_substance_open_in_player", {{"pluginId", "mat"}, {"name", " my mat/../x "}, {"sbsarB64", "AA=="}}),
            "ok:null");
  EXPECT_EQ(run("caps_substance_open_asset_in_player", {{"pluginId", "mat"}, {"assetId", "pv1:brick"}}), "ok:null");
  ASSERT_EQ(opener_.opened.size(), 2u);
  // The outer spaces are dropped and the inner space and slashes become dashes, so " my mat/../x "
  // stays a single file name.
  EXPECT_EQ(opener_.opened[0].filename(), "my-mat-..-x.sbsar");
  EXPECT_EQ(opener_.opened[0].parent_path().parent_path(), temp_root());
  // "AA==" decodes to one zero byte; the length is spelled out because a plain "\0" literal would
  // convert to an empty string.
  EXPECT_EQ(novra::testing::read_file(opener_.opened[0]), std::string(1, '\0'));
  EXPECT_EQ(opener_.opened[1], root_ / "Brick.SBSAR");
}

TEST_F(RenderCommands, TeamServerFormsNeedASession) {
  // The arguments are complete, so the missing session is what gets refused, and it is marked
  // retryable.
  const json args = {{"pluginId", "mat"}, {"coll", "mats"}, {"fileId", "oak"}};
  for (const char* command : {"caps_substance_render_server_file", "caps_substance_open_server_file_in_player",
                              "caps_substance_open_server_file_in_designer"})
    EXPECT_EQ(run(command, args), err("invalidState", "not signed in to a team server", true)) << command;
}

}  // namespace
}  // namespace novra::app::substance
