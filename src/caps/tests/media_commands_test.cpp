/*
 * Runs the media probe and video poster commands on assets of a test library and compares their
 * answers. Each request names an asset id, which leads through the library's index to a root
 * folder and a file below it, so SetUp writes real files as well as index entries. The last test
 * sends its calls as coming from a chip's own page, and is skipped where ffmpeg or ffprobe is
 * missing.
 */
#include "src/caps/media_commands.hpp"

#include <gtest/gtest.h>

#include "novra-core/base64.hpp"
#include "novra-stores/catalog_index.hpp"
#include "platform/find_program.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "novra-assets/tests/probe_test_support.hpp"

namespace novra::app::caps {
namespace {
namespace fs = std::filesystem;

class ProbeMediaCommand : public vault::testing::VaultFixture {
 protected:
  // This is SetUp and not a constructor because ASSERT macros return from the function, which a
  // constructor does not allow.
  void SetUp() override {
    register_media_commands(table_);
    root_ = folder("assets");
    // Unequal sides would show a swap of width and height, and the half-transparent colour gives
    // the image its alpha channel, so four channels are expected.
    ASSERT_TRUE(assets::probe::testing::run_tool({"convert", "-size", "7x5", "xc:rgba(0,255,0,0.5)", (root_ / "leaf.png").string()}));
    novra::testing::write_file(root_ / "notes.txt", "plain text");
    novra::testing::write_file(root_ / "lying.mkv", "not a video");
    auto s = store("lib");
    // The mutex is held while both the root and the entries are written.
    std::lock_guard lock(s->mutex);
    s->value.roots = {{"r1", root_.string(), "library", 1, std::nullopt}};
    auto entry = [](std::string id, std::string rel, core::Hydration h = core::Hydration::hydrated) {
      stores::IndexEntry e;
      e.id = std::move(id);
      e.relPath = std::move(rel);
      e.hydration = h;
      return e;
    };
    // The cloud entry points at leaf.png, which does exist, so its refusal comes from the
    // placeholder mark and not from the disk. gone.png is never created, which gives an entry
    // without a file.
    ASSERT_TRUE(stores::write_index_entries(
        s->value, "r1",
        {entry("pv1:leaf", "leaf.png"), entry("pv1:notes", "notes.txt"), entry("pv1:cloud", "leaf.png", core::Hydration::placeholder),
         entry("pv1:gone", "gone.png")}));
  }
  fs::path root_;
};

TEST_F(ProbeMediaCommand, AnswersTheProbeOfTheAssetFile) {
  EXPECT_EQ(run("caps_files_probe_media", {{"pluginId", "lib"}, {"assetId", "pv1:leaf"}}),
            R"(ok:{"kind":"image","width":7,"height":5,"format":"PNG","bitDepth":8,"channels":4,"alpha":true,)"
            R"("colorSpace":"sRGB","probedBy":"header"})");
  EXPECT_EQ(run("caps_files_probe_media", {{"pluginId", "lib"}, {"assetId", "pv1:notes"}}), "ok:null");
}

TEST_F(ProbeMediaCommand, RefusalsPassThroughUnchanged) {
  // pv1:gone has an entry but no file, pv1:none has no entry at all. Both are notFound, told apart
  // by the message, and the second answer has no retryable field.
  struct Case {
    nlohmann::json args;
    std::string answer;
  } cases[] = {
      {{{"pluginId", "bare"}, {"assetId", "pv1:leaf"}},
       R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'files:library' capability","retryable":false})"},
      {{{"pluginId", "nobody"}, {"assetId", "pv1:leaf"}},
       R"(err:{"code":"invalidArgument","message":"plugin 'nobody' is not installed / not compatible","retryable":false})"},
      {{{"pluginId", "lib"}, {"assetId", "pv1:cloud"}},
       R"(err:{"code":"invalidState","message":"asset pv1:cloud is cloud-only (dataless) — hydrate it first","retryable":false})"},
      {{{"pluginId", "lib"}, {"assetId", "pv1:gone"}},
       R"(err:{"code":"notFound","message":"asset pv1:gone is not on disk","retryable":false})"},
      {{{"pluginId", "lib"}, {"assetId", "pv1:none"}}, R"(err:{"code":"notFound","message":"no asset pv1:none"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("caps_files_probe_media", c.args), c.answer) << c.args.dump();
  const std::string missing = run("caps_files_probe_media", {{"pluginId", "lib"}});
  EXPECT_TRUE(missing.starts_with("err:")) << missing;
  EXPECT_NE(missing.find("assetId"), std::string::npos) << missing;
}

// A chip's own page reaches the poster of a video as it reaches its probe:
// behind the same grant, for its own chip only.
TEST_F(ProbeMediaCommand, ChipPagesMakePostersOfTheVideosTheyMayProbe) {
  if (!platform::find_program("ffmpeg") || !platform::find_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(assets::probe::testing::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                                                "-t", "2", "-pix_fmt", "yuv420p", (root_ / "clip.mp4").string()}));
  {
    auto s = store("lib");
    // The inner block frees the mutex before the commands run; held longer, it would block a
    // handler that locks the same store.
    std::lock_guard lock(s->mutex);
    stores::IndexEntry e;
    e.id = "pv1:clip";
    e.relPath = "clip.mp4";
    ASSERT_TRUE(stores::write_index_entries(s->value, "r1", {e}));
  }
  // The chip in the caller and the pluginId in the arguments are set separately, so a page can
  // claim to be another chip.
  auto as_page_of = [&](const std::string& chip, const std::string& command, const nlohmann::json& args) {
    auto call = app::testing::make_call(command, args.dump(),
                                        shell::Caller{"main", "novra-plugin://" + chip, shell::OriginKind::Chip, chip});
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  };
  const nlohmann::json clip = {{"pluginId", "lib"}, {"assetId", "pv1:clip"}};
  EXPECT_TRUE(as_page_of("lib", "caps_files_probe_media", clip).starts_with(R"(ok:{"kind":"video")"));
  const std::string poster = as_page_of("lib", "caps_files_extract_video_poster", clip);
  // Must stop here on an error answer, since the parsing below relies on cutting off the three
  // characters of ok: to reach the JSON.
  ASSERT_TRUE(poster.starts_with(R"(ok:{"pngB64":")")) << poster;
  auto png = core::base64_decode(nlohmann::json::parse(poster.substr(3))["pngB64"].get<std::string>());
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));

  // These are lib's own valid arguments, sent below from the page of other: naming a chip that
  // holds the grant must not lend it to a different page.
  const nlohmann::json others = {{"pluginId", "lib"}, {"assetId", "pv1:clip"}};
  for (const std::string command : {"caps_files_probe_media", "caps_files_extract_video_poster"}) {
    EXPECT_EQ(as_page_of("bare", command, {{"pluginId", "bare"}, {"assetId", "pv1:clip"}}),
              R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'files:library' capability","retryable":false})")
        << command;
    EXPECT_TRUE(as_page_of("other", command, others).starts_with(R"(err:{"code":"permissionDenied")")) << command;
  }
}

}  // namespace
}  // namespace novra::app::caps
