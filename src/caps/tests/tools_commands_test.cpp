/*
 * Runs the media and tool commands through the command table as a page would, passing JSON
 * arguments and comparing the answer text, which starts with "ok:" or "err:" followed by JSON. The
 * fixture redirects HOME, the config directory and PATH into the test's directory, declares two
 * plugins with different capabilities and registers the commands. Tests then add fake programs, a
 * session, a vault index or a script to move a command past its next check. Since the environment
 * decides many answers, each test starts with no media tools on PATH.
 */
#include "src/caps/tools_commands.hpp"

#include <gtest/gtest.h>

#include "novra-core/base64.hpp"
#include "novra-stores/catalog_index.hpp"
#include "src/caps/media_commands.hpp"
#include "novra-media/tests/fake_terminal.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "testing/run_program.hpp"

namespace novra::app::caps {
namespace {
namespace fs = std::filesystem;
using novra::testing::ScopedEnv;
using novra::testing::write_file;

// Collects progress messages in the order sent. The channel number is dropped, so messages for
// different channels would share one list.
struct ChannelLog final : shell::ChannelPort {
  std::mutex mutex;
  std::vector<std::string> sent;
  void send(std::uint64_t, std::string json_text) override {
    std::lock_guard lock(mutex);
    sent.push_back(std::move(json_text));
  }
};

// The media and studio tool commands as a chip's page calls them.
class ToolCommands : public vault::testing::VaultFixture {
 protected:
  // Order matters: both plugins must be declared before the scan, because the gates judge a caller
  // by the installed list that the scan fills. PATH names a directory without programs, so yt-dlp
  // and ffmpeg count as missing until a test supplies them.
  ToolCommands()
      : home_("HOME", (dir_ / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str()),
        path_("PATH", (dir_ / "no-bin").c_str()) {
    chip("media-chip", {"media", "files:library"});
    chip("toolbox", {"tools:scripts", "tools:catalog", "tools:fernhall", "tools:install:sagethumbs2k", "tools:install:other"});
    state_->installed->value = plugins::plugins_scan_dirs();
    register_media_commands(table_);
    register_tools_commands(table_);
  }
  // Dispatches one command and returns its answer as text. A command name the table does not know
  // fails the expectation but does not stop the test.
  std::string call(const std::string& command, const nlohmann::json& args, ChannelLog* port = nullptr) {
    auto c = app::testing::make_call(command, args.dump());
    // The deleter does nothing because the log belongs to the test, usually on its stack; a normal
    // shared_ptr would delete it. The log must therefore outlive the command's use of it.
    if (port) c.request.channels = std::shared_ptr<shell::ChannelPort>(port, [](shell::ChannelPort*) {});
    EXPECT_TRUE(table_.dispatch(c.request)) << command;
    return app::testing::answer_of(c);
  }

  // These come after the base class's directory, from which their values are built.
  ScopedEnv home_, config_, path_;
};

TEST_F(ToolCommands, RegisteredAsTheTableSays) {
  AppHandle app;
  CommandTable table(app);
  register_media_commands(table);
  register_tools_commands(table);
  // A fresh table holds just what the two register calls add, so 11 is the total for media and
  // tools together and has to change when a command is added or removed.
  EXPECT_EQ(table.size(), 11u);
  app::testing::expect_table_matches_rows(table);
}

TEST_F(ToolCommands, GatesAndChecksComeFirst) {
  const nlohmann::json channel = {{"__novraChannel", 1}};
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string answer;
  } cases[] = {
      {"caps_media_status", {{"pluginId", "lib"}},
       R"(err:{"code":"permissionDenied","message":"plugin 'lib' did not declare the 'media' capability","retryable":false})"},
      {"caps_media_convert", {{"pluginId", "lib"}, {"url", "x"}, {"format", "x"}, {"onProgress", channel}},
       R"(err:{"code":"permissionDenied","message":"plugin 'lib' did not declare the 'media' capability","retryable":false})"},
      {"caps_media_convert", {{"pluginId", "media-chip"}, {"url", "HTTP://x.test"}, {"format", "ogg"}, {"onProgress", channel}},
       R"(err:{"code":"invalidArgument","message":"url must be an http(s) link","retryable":false})"},
      {"caps_media_convert", {{"pluginId", "media-chip"}, {"url", " https://x.test "}, {"format", "MP3"}, {"onProgress", channel}},
       R"(err:{"code":"invalidArgument","message":"format must be mp3, wav or mp4","retryable":false})"},
      {"caps_media_convert", {{"pluginId", "media-chip"}, {"url", "https://x.test"}, {"format", "mp3"}, {"onProgress", channel}},
       "err:{\"code\":\"invalidArgument\",\"message\":\"yt-dlp not found \xE2\x80\x94 run setup first\",\"retryable\":false}"},
      {"caps_files_extract_video_poster", {{"pluginId", "bare"}, {"assetId", "pv1:clip"}},
       R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'files:library' capability","retryable":false})"},
      {"caps_tools_install", {{"pluginId", "lib"}, {"name", "sagethumbs2k"}, {"onProgress", channel}},
       R"(err:{"code":"permissionDenied","message":"plugin 'lib' did not declare the 'tools:install:sagethumbs2k' capability","retryable":false})"},
      {"caps_tools_install", {{"pluginId", "toolbox"}, {"name", "other"}, {"onProgress", channel}},
       R"(err:{"code":"notFound","message":"'other' is not a known installable tool"})"},
      {"caps_tools_install", {{"pluginId", "toolbox"}, {"name", "sagethumbs2k"}, {"onProgress", channel}},
       R"(err:{"code":"invalidState","message":"'sagethumbs2k' cannot be installed here: it is a Windows File Explorer extension and does not run on Linux","retryable":false})"},
      {"caps_tools_install", {{"pluginId", "toolbox"}, {"name", "other"}, {"onProgress", channel}},
       R"(err:{"code":"notFound","message":"'other' is not a known installable tool"})"},
      {"caps_tools_run_script", {{"pluginId", "toolbox"}, {"name", "tidy"}},
       R"(err:{"code":"invalidState","message":"not signed in to a team server","retryable":true})"},
      {"caps_tools_install_catalog", {{"pluginId", "toolbox"}, {"name", "a_b"}, {"onProgress", channel}},
       R"(err:{"code":"invalidState","message":"not signed in to a team server","retryable":true})"},
      {"caps_tools_install_catalog", {{"pluginId", "lib"}, {"name", "ab"}, {"onProgress", channel}},
       R"(err:{"code":"permissionDenied","message":"plugin 'lib' did not declare the 'tools:catalog' capability","retryable":false})"},
      {"caps_tools_fernhall_status", {{"pluginId", "toolbox"}, {"root", "share/Fernhall"}},
       R"(err:{"code":"invalidArgument","message":"the Fernhall folder must be an absolute path","retryable":false})"},
      {"caps_tools_fernhall_setup", {{"pluginId", "lib"}},
       R"(err:{"code":"permissionDenied","message":"plugin 'lib' did not declare the 'tools:fernhall' capability","retryable":false})"},
  };
  // No session is set yet, so "a_b" is answered with the missing sign-in and not with its invalid
  // name; the same call is repeated below with a session.
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
  // Signed in to a server nobody answers on: a bad name is refused before it is asked.
  state_->server_session->value = ServerSession{"http://127.0.0.1:1", "token"};
  EXPECT_EQ(call("caps_tools_run_script", {{"pluginId", "toolbox"}, {"name", "Bad"}}),
            R"(err:{"code":"invalidArgument","message":"'Bad' is not a valid script name","retryable":false})");
  EXPECT_EQ(call("caps_tools_install_catalog", {{"pluginId", "toolbox"}, {"name", "a_b"}, {"onProgress", channel}}),
            R"(err:{"code":"invalidArgument","message":"'a_b' is not a valid tool name","retryable":false})");
  // A valid name gets through to the request, and the failure quotes the path asked for. That
  // contrast shows the two refusals above came from the name check and not from the dead server.
  EXPECT_TRUE(call("caps_tools_run_script", {{"pluginId", "toolbox"}, {"name", "tidy"}})
                  .starts_with(R"(err:{"code":"internal","message":"team server (/v1/plugin-data/toolbox/config/scripts-catalog): )"));
}

TEST_F(ToolCommands, CatalogFollowsTheGrants) {
  EXPECT_EQ(call("caps_tools_catalog", {{"pluginId", "lib"}}), "ok:[]");
  // An id the fixture does not declare gets an empty list, the same as a plugin without install
  // grants, and not an error.
  EXPECT_EQ(call("caps_tools_catalog", {{"pluginId", "nobody"}}), "ok:[]");
  // substr(3) drops the "ok:" so that the rest parses as JSON.
  auto listed = nlohmann::json::parse(call("caps_tools_catalog", {{"pluginId", "toolbox"}}).substr(3));
  // Two install grants but one row: a grant for a name that is no known tool is left out. A tool
  // that cannot run on this system is still listed, with the reason.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "sagethumbs2k");
  EXPECT_EQ(listed[0]["canInstall"], false) << "a Windows extension does not install on Linux";
  EXPECT_EQ(listed[0]["reason"], "it is a Windows File Explorer extension and does not run on Linux");
}

TEST_F(ToolCommands, StatusAndSetupOfTheMediaTools) {
  // Stands in for yt-dlp by printing a version, which must come back as ytdlpVersion; it needs the
  // execute bit set below to be run. The empty ffmpeg file is enough to be reported as found, and
  // no version is given for it.
  write_file(dir_ / "no-bin/yt-dlp", "#!/bin/sh\necho 2099.1.1\n");
  write_file(dir_ / "no-bin/ffmpeg", "");
  ::chmod((dir_ / "no-bin/yt-dlp").c_str(), 0755);
  // Built by hand because the answers are compared as text, so the order of the keys counts. The
  // output folder follows the redirected HOME.
  const std::string expected = R"({"ready":true,"ytdlp":true,"ffmpeg":true,"canSetup":true,"ytdlpVersion":"2099.1.1","toolsDir":")" +
                               (dir_ / "data/media-tools").string() + R"(","outputDir":")" + (dir_ / "home/Downloads/Novra").string() +
                               "\"}";
  EXPECT_EQ(call("caps_media_status", {{"pluginId", "media-chip"}}), "ok:" + expected);
  ChannelLog port;
  // With both tools already found, setup has nothing to fetch: it answers the same as status and
  // reports a single finished step. A null "force" is accepted like an absent option.
  EXPECT_EQ(call("caps_media_setup", {{"pluginId", "media-chip"}, {"force", nullptr}, {"onProgress", {{"__novraChannel", 3}}}}, &port),
            "ok:" + expected);
  EXPECT_EQ(port.sent, (std::vector<std::string>{R"({"note":"tools ready","pct":100.0,"phase":"done"})"}));
}

TEST_F(ToolCommands, PosterOfAVaultVideo) {
  const fs::path root = folder("videos");
  // Called by absolute path because the fixture's PATH hides the system's programs. It makes a
  // one-second clip of 25 frames, and the test needs a real ffmpeg with libx264 at that place.
  auto made = novra::testing::run_program({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                                           "-c:v", "libx264", "-pix_fmt", "yuv420p", (root / "clip.mp4").string()});
  ASSERT_TRUE(made.succeeded()) << made.err;
  auto s = store("media-chip");
  {
    // The store is changed under its lock, and the block ends before the command is dispatched so
    // that the lock is not held during the call.
    std::lock_guard lock(s->mutex);
    s->value.roots = {{"r1", root.string(), "library", 1, std::nullopt}};
    stores::IndexEntry e;
    e.id = "pv1:clip";
    // Relative to the root "r1" above; the command is given only the asset id and has to reach the
    // file through this entry.
    e.relPath = "clip.mp4";
    e.hydration = core::Hydration::hydrated;
    ASSERT_TRUE(stores::write_index_entries(s->value, "r1", {e}));
  }
  // The clip exists and is indexed, so the missing program is the only thing left to fail.
  EXPECT_EQ(call("caps_files_extract_video_poster", {{"pluginId", "media-chip"}, {"assetId", "pv1:clip"}}),
            "err:{\"code\":\"invalidArgument\",\"message\":\"ffmpeg not found (run the media setup once)\",\"retryable\":false}");
  // Shadows the fixture's setting from here to the end of the test, so the same call now finds
  // ffmpeg.
  ScopedEnv path("PATH", "/usr/bin:/bin");
  const std::string answer = call("caps_files_extract_video_poster", {{"pluginId", "media-chip"}, {"assetId", "pv1:clip"}});
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  auto png = core::base64_decode(nlohmann::json::parse(answer.substr(3))["pngB64"].get<std::string>());
  ASSERT_TRUE(png.has_value());
  // A PNG begins with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
  // Width therefore sits at offset 16 and height at 20, and both end at byte 24.
  ASSERT_GT(png->size(), 24u);
  ASSERT_TRUE(png->starts_with("\x89PNG"));
  // Reads four bytes, most significant first: 00 00 01 00 gives 256. The cast to uint8_t comes
  // before widening because a plain char may be signed, and a byte such as 0x89 would otherwise
  // fill the higher bits with ones.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t((*png)[at])) << 24 | std::uint32_t(std::uint8_t((*png)[at + 1])) << 16 |
           std::uint32_t(std::uint8_t((*png)[at + 2])) << 8 | std::uint8_t((*png)[at + 3]);
  };
  // The 320x240 clip yields a 256x256 image, so the poster does not keep the size or shape of its
  // source.
  EXPECT_EQ(be32(16), 256u) << "IHDR width";
  EXPECT_EQ(be32(20), 256u) << "IHDR height";
}

TEST_F(ToolCommands, FernhallStatusAndSetup) {
  const fs::path root = dir_ / "share/Fernhall";
  write_file(root / "studio.mod", "+ studio 1.0 .\n");
  // The blanks around the path are trimmed before it is examined, as the root in the answer shows.
  auto status = nlohmann::json::parse(call("caps_tools_fernhall_status", {{"pluginId", "toolbox"}, {"root", " " + root.string() + " "}}).substr(3));
  EXPECT_EQ(status["root"], root.string());
  EXPECT_EQ(status["rootExists"], true);
  EXPECT_EQ(status["hasModuleFile"], true);

  const fs::path script = dir_ / "share/Fernhall/setup/artist/setup.sh";
  ScopedEnv setting("NOVRA_FERNHALL_SETUP", script.c_str());
  // The variable already names the script but the file is not there yet, so setup answers with the
  // path it tried. The same call succeeds once the file is written.
  EXPECT_EQ(call("caps_tools_fernhall_setup", {{"pluginId", "toolbox"}}),
            R"(err:{"code":"notFound","message":"The Fernhall setup file was not found at )" + script.string() + "\"}");
  ::novra::media::testing::FakeTerminal terminal(dir_.path());
  write_file(script, "echo set up\n");
  EXPECT_EQ(call("caps_tools_fernhall_setup", {{"pluginId", "toolbox"}}), R"(ok:{"launched":true,"path":")" + script.string() + "\"}");
  // The answer reports the launch, not what the terminal received, so the test waits for the fake
  // window and checks that its last argument is the script.
  auto window = terminal.wait_for_window();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(window.back(), script.string());
}

}  // namespace
}  // namespace novra::app::caps
