#include "novra-media/tool_clients.hpp"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/loopback_https_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/run_process.hpp"
#include "platform/runtime.hpp"

namespace novra::media {
namespace {

using novra::testing::LoopbackHttpsServer;
using novra::testing::HttpReply;
using novra::testing::read_file;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

std::string sha256_of(const std::string& s) {
  platform::ProcessSpec desc;
  desc.argv = {"sha256sum"};
  desc.stdin_bytes = s;
  auto r = platform::run_process(desc);
  return r ? r->stdout_bytes.substr(0, 64) : "";
}

class Installers : public ::testing::Test {
 protected:
  Installers() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    client_ = [this]() -> std::expected<net::HttpClient, core::ApiError> {
      auto c = installer_http_client(std::make_shared<net::HttpClients>())();
      if (!c) return c;
      net::HttpClientConfig config = c->config();
      config.ca_file = server_.ca_file().string();
      return net::HttpClient(config);
    };
    progress_ = [this](const CapsProgress& p) { phases_.push_back(p.phase); };
    // A real program that leaves a mark, so that launching can be seen.
    script_ = "#!/bin/sh\ntouch \"" + (dir_ / "launched").string() + "\"\n";
  }
  bool launched() {
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "launched"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(dir_ / "launched");
  }

  ScratchDir dir_;
  ScopedEnv env_;
  LoopbackHttpsServer server_;
  ClientFactory client_;
  std::vector<std::string> phases_;
  ProgressSend progress_;
  std::string script_;
  platform::Runtime tasks_;
  platform::Runtime& reaper() { return tasks_; }
};

TEST_F(Installers, MatchingDigestInstallsAndLaunches) {
  server_.route("/setup.sh", HttpReply{.body = script_});
  auto r = tool_install_task("tool", server_.url("/setup.sh"), sha256_of(script_), "setup.sh", {}, progress_, reaper(), client_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->path, (tool_installers_dir() / "setup.sh").string());
  EXPECT_EQ(core::json::to_text(*r, core::json::Style::Compact).value(),
            R"({"launched":true,"name":"tool","path":")" + r->path + "\"}");
  EXPECT_EQ(read_file(r->path), script_);
  EXPECT_TRUE(launched());
  EXPECT_EQ(phases_.front(), "download");
  EXPECT_EQ(phases_.back(), "done");
  // Already there with the right digest: no second request.
  std::size_t before = server_.requests();
  phases_.clear();
  ASSERT_TRUE(tool_install_task("tool", server_.url("/setup.sh"), sha256_of(script_), "setup.sh", {}, progress_, reaper(), client_).has_value());
  EXPECT_EQ(server_.requests(), before);
  EXPECT_EQ(phases_, (std::vector<std::string>{"launch", "done"}));
}

TEST_F(Installers, WrongDigest404AndMissingLengthLeaveNoInstaller) {
  server_.route("/setup.sh", HttpReply{.body = script_});
  std::string wrong(64, 'a');
  auto bad = tool_install_task("tool", server_.url("/setup.sh"), wrong, "setup.sh", {}, progress_, reaper(), client_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "installer integrity check failed (SHA-256 mismatch) \xE2\x80\x94 refusing to run. expected " +
                                     wrong + ", got " + sha256_of(script_));
  EXPECT_FALSE(std::filesystem::exists(tool_installers_dir() / "setup.sh"));

  auto missing = tool_install_task("tool", server_.url("/nope.sh"), wrong, "nope.sh", {}, progress_, reaper(), client_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "fetch installer (" + server_.url("/nope.sh") + "): HTTP 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(tool_installers_dir() / "nope.sh"));

  server_.route("/stream.sh", novra::testing::unframed_reply(200, script_));
  std::vector<std::optional<double>> pcts;
  auto client = client_();
  ASSERT_TRUE(download_to_file_with_progress(*client, server_.url("/stream.sh"), "tools", dir_ / "stream.sh",
                                             [&](std::optional<double> p) { pcts.push_back(p); })
                  .has_value());
  ASSERT_FALSE(pcts.empty());
  for (auto& p : pcts) EXPECT_FALSE(p.has_value());
  EXPECT_EQ(read_file(dir_ / "stream.sh"), script_);
  EXPECT_FALSE(launched());

  std::size_t before = server_.requests();
  auto plain = tool_install_task("tool", "http://127.0.0.1:1/setup.sh", wrong, "plain.sh", {}, progress_, reaper(), client_);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, "fetch installer (http://127.0.0.1:1/setup.sh): installers are fetched over https only");
  EXPECT_EQ(server_.requests(), before);
  EXPECT_EQ(tool_install_task("tool", server_.url("/x"), wrong, "../evil", {}, progress_, reaper(), client_).error().message,
            "installer file name must be a plain file name");
}

TEST_F(Installers, FindToolExecutable) {
  write_file(media_tools_dir() / "ffmpeg", "x");
  std::filesystem::create_directories(media_tools_dir() / "ffprobe");  // a folder is skipped
  write_file(dir_ / "bin/ffmpeg", "y");
  write_file(dir_ / "bin/ffprobe", "y");
  ScopedEnv path("PATH", ("\"" + (dir_ / "bin").string() + "\"").c_str());
  // The system's programs on PATH win over the downloaded copies.
  EXPECT_EQ(find_tool_executable("ffmpeg"), dir_ / "bin/ffmpeg");
  EXPECT_EQ(find_tool_executable("ffprobe"), dir_ / "bin/ffprobe");
  EXPECT_EQ(find_tool_executable("yt-dlp"), std::nullopt);
  ScopedEnv none("PATH", nullptr);
  EXPECT_EQ(find_tool_executable("ffmpeg"), media_tools_dir() / "ffmpeg");
  EXPECT_EQ(find_tool_executable("ffprobe"), std::nullopt);
}

}  // namespace
}  // namespace novra::media
