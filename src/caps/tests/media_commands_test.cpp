#include "src/caps/media_commands.hpp"

#include <gtest/gtest.h>

#include "novra-stores/catalog_index.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "novra-assets/tests/probe_test_support.hpp"

namespace novra::app::caps {
namespace {
namespace fs = std::filesystem;

class ProbeMediaCommand : public vault::testing::VaultFixture {
 protected:
  void SetUp() override {
    register_media_commands(table_);
    root_ = folder("assets");
    ASSERT_TRUE(assets::probe::testing::run_tool({"convert", "-size", "7x5", "xc:rgba(0,255,0,0.5)", (root_ / "leaf.png").string()}));
    novra::testing::write_file(root_ / "notes.txt", "plain text");
    novra::testing::write_file(root_ / "lying.mkv", "not a video");
    auto s = store("lib");
    std::lock_guard lock(s->mutex);
    s->value.roots = {{"r1", root_.string(), "library", 1, std::nullopt}};
    auto entry = [](std::string id, std::string rel, core::Hydration h = core::Hydration::hydrated) {
      stores::IndexEntry e;
      e.id = std::move(id);
      e.relPath = std::move(rel);
      e.hydration = h;
      return e;
    };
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

}  // namespace
}  // namespace novra::app::caps
