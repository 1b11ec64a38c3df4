// server_deploy_pick_image with archives made by tar and gzip: the tag rule,
// the manifest's references, the messages for files that are not a single
// saved server image, and DeployState kept on every failure.
#include "src/deploy/image_pick_command.hpp"

#include <gtest/gtest.h>

#include "shell/scripted_dialogs.hpp"
#include "novra-deploy/deploy_state.hpp"
#include "novra-deploy/image_pick.hpp"
#include "src/deploy/tests/deploy_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"

namespace novra::app::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::run_program;
using novra::testing::write_file;

TEST(ImageTagValid, Rule) {
  struct Case {
    std::string tag;
    bool valid;
  } cases[] = {
      {"1.4.0", true},         {"_x", true},  {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
      {".x", false},           {"-x", false}, {"", false},                   {"a b", false},
      {"v1:2", false},         {"\xc3\xa9", false}, {"A_z-9.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(image_tag_valid(c.tag), c.valid) << c.tag;
}

class ImagePick : public testing::DeployFixture {
 protected:
  ImagePick() {
    app_.dialogs = &dialogs_;
  }
  // A tar archive of the given members (name, content), made by tar.
  fs::path archive(const std::string& file, const std::vector<std::pair<std::string, std::string>>& members,
                   bool gzip = false) {
    const fs::path src = files_ / (file + ".d");
    fs::create_directories(src);
    std::vector<std::string> argv = {"tar", gzip ? "-czf" : "-cf", (files_ / file).string(), "-C", src.string()};
    for (const auto& [name, content] : members) {
      write_file(src / name, content);
      argv.push_back(name);
    }
    EXPECT_TRUE(run_program(argv).succeeded());
    return files_ / file;
  }
  std::string pick(const fs::path& path) {
    dialogs_.push(std::vector<fs::path>{path});
    return call("server_deploy_pick_image");
  }
  std::optional<std::string> picked_tag() {
    std::lock_guard lock(deploy_state_->mutex);
    if (!deploy_state_->picked) return std::nullopt;
    return deploy_state_->picked->tag;
  }

  novra::testing::ScratchDir files_;
  shell::ScriptedFileDialogs dialogs_;
};

std::string manifest(const std::string& repo_tags) {
  return R"([{"Config":"c.json","RepoTags":)" + repo_tags + R"(,"Layers":["l/layer.tar"]}])";
}

TEST_F(ImagePick, OneServerTagIsPickedAndRemembered) {
  const auto good = archive("server-1.4.0.tar", {{"blobs", "x"}, {"manifest.json", manifest(R"(["other:1","novra-server:1.4.0"])")}});
  const std::string answer = pick(good);
  EXPECT_EQ(answer, R"(ok:{"name":"server-1.4.0.tar","size":)" + std::to_string(fs::file_size(good)) + R"(,"tag":"1.4.0"})");
  EXPECT_EQ(picked_tag(), "1.4.0");
  ASSERT_EQ(dialogs_.asked().size(), 1u);
  EXPECT_EQ(dialogs_.asked()[0].filters.at(0).name, "Server image");
  EXPECT_EQ(dialogs_.asked()[0].filters.at(0).extensions, std::vector<std::string>{"tar"});

  // A cancelled dialog, then failures: the earlier pick stays.
  dialogs_.push(std::vector<fs::path>{});
  EXPECT_EQ(call("server_deploy_pick_image"), "ok:null");
  const std::string not_image = "This file isn't a saved Docker image";
  const std::string several = "This file holds several novra-server images; save just one.";
  const std::string not_server = "This image isn't a novra-server build.";
  struct Case {
    fs::path file;
    std::string message_prefix;
  } cases[] = {
      {archive("two-tags.tar", {{"manifest.json", manifest(R"(["novra-server:1.4.0","novra-server:latest"])")}}), several},
      {archive("two-images.tar", {{"manifest.json", R"([{"RepoTags":["novra-server:1"]},{"RepoTags":["novra-server:2"]}])"}}), several},
      {archive("empty-tag.tar", {{"manifest.json", manifest(R"(["novra-server:"])")}}), several},
      {archive("bad-tag.tar", {{"manifest.json", manifest(R"(["novra-server:-x"])")}}), several},
      {archive("registry.tar", {{"manifest.json", manifest(R"(["docker.io/novra-server:1","novra-serverx:1","x/novra-server:1"])")}}), not_server},
      {archive("object.tar", {{"manifest.json", R"({"RepoTags":["novra-server:1"]})"}}), not_server},
      {archive("no-manifest.tar", {{"index.json", "{}"}}), "This file isn't a saved Docker image (no manifest.json inside)."},
      {archive("dot-manifest.tar", {{"./manifest.json", manifest(R"(["novra-server:1"])")}}), "This file isn't a saved Docker image (no manifest.json inside)."},
      {archive("trailing.tar", {{"manifest.json", manifest(R"(["novra-server:1"])") + " []"}}), not_image + ": "},
      {archive("gzip.tar", {{"manifest.json", manifest(R"(["novra-server:1"])")}}, /*gzip=*/true), not_image + ": "},
  };
  for (const auto& c : cases) {
    const std::string answer_for = pick(c.file);
    EXPECT_TRUE(answer_for.starts_with(R"(err:{"code":"invalidArgument","message":")" + c.message_prefix))
        << c.file << ": " << answer_for;
    EXPECT_EQ(picked_tag(), "1.4.0") << c.file;
  }
  const std::string missing = pick(files_ / "gone.tar");
  EXPECT_TRUE(missing.starts_with(R"(err:{"code":"io")")) << missing;

  // A later good pick replaces the first.
  EXPECT_TRUE(pick(archive("next.tar", {{"manifest.json", manifest(R"(["novra-server:_1.5"])")}})).starts_with("ok:"));
  EXPECT_EQ(picked_tag(), "_1.5");
}

}  // namespace
}  // namespace novra::app::deploy
