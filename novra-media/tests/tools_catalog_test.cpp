/*
 * Checks which installable tools are offered and how an installer is fetched, verified and
 * launched. The first two tests work on plain data: the grant filter with its reasons, and the
 * parsing of one studio list entry. The ToolInstalls tests run the whole path, with the list and
 * the user directory on a fake team server and the installer on a loopback HTTPS server. The
 * installer is a shell script whose launch shows as a file named "ran". Progress gathers in sent_,
 * which install() clears, so expectations after it cover the latest call.
 */
#include "novra-media/tools_catalog.hpp"

#include <gtest/gtest.h>

#include "novra-media/tool_clients.hpp"
#include "platform/sha256.hpp"
#include "platform/runtime.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "testing/file_bytes.hpp"
#include "testing/loopback_https_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::media {
namespace {
namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::LoopbackHttpsServer;
using novra::testing::HttpReply;

TEST(ToolCatalog, BuiltinToolsByGrant) {
  const auto& tools = builtin_tools();
  ASSERT_EQ(tools.size(), 1u);
  // The part after "tools:install:" names the one tool granted; "media" is an unrelated grant that
  // must neither add nor hide an entry.
  const std::set<std::string> granted = {"tools:install:sagethumbs2k", "media"};
  // The text is compared whole, so a renamed, reordered or extra key fails here as well as a
  // changed value.
  EXPECT_EQ(core::json::to_text(tools_catalog(granted, tools), core::json::Style::Compact).value(),
            R"x([{"name":"sagethumbs2k","label":"TGA / EXR thumbnails (SageThumbs 2K)","description":"Adds Windows File )x"
            R"x(Explorer thumbnails for .tga and .exr (plus 300+ other formats). Free, open-source shell extension.",)x"
            R"x("version":"2.5.0","canInstall":false,"reason":"it is a Windows File Explorer extension and does not run on Linux"}])x");
  // Only what runs here and has a pin can install; the catalogue says why not.
  const std::vector<BuiltinTool> kinds = {
      {"ready", "Ready", "d", "1", "ready.sh", {"https://example.invalid/ready.sh", std::string(64, 'a')}},
      {"nopin", "No pin", "d", "1", "nopin.sh", {"https://example.invalid/nopin.sh", ""}},
      {"badpin", "Bad pin", "d", "1", "badpin.sh", {"https://example.invalid/badpin.sh", std::string(63, 'a')}},
      {"elsewhere", "Elsewhere", "d", "1", "x.exe", {"https://example.invalid/x.exe", std::string(64, 'b')}, "made for another system"},
  };
  // Every tool is granted, so the filter drops none and the differences below come from the pin
  // and the system alone.
  const std::set<std::string> all = {"tools:install:ready", "tools:install:nopin", "tools:install:badpin", "tools:install:elsewhere"};
  auto listed = tools_catalog(all, kinds);
  // This must stop the test on failure: the loop below indexes listed by the positions of want.
  ASSERT_EQ(listed.size(), 4u);
  // In the order of kinds. A pin of 63 digits counts as no pin at all, just like the empty one,
  // while a tool with a full pin that cannot run here gives its own reason.
  const std::vector<std::pair<bool, std::optional<std::string>>> want = {
      {true, std::nullopt},
      {false, "this build carries no pinned installer for it"},
      {false, "this build carries no pinned installer for it"},
      {false, "made for another system"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(listed[i].canInstall, want[i].first) << listed[i].name;
    EXPECT_EQ(listed[i].reason, want[i].second) << listed[i].name;
  }
  // A grant for another tool and the bare prefix without a tool name both give an empty catalogue,
  // as does having no grants.
  EXPECT_TRUE(tools_catalog(std::set<std::string>{"tools:install:other", "tools:install"}, tools).empty());
  EXPECT_TRUE(tools_catalog({}, tools).empty());
}

TEST(ToolCatalog, EntriesThatAreMalformed) {
  const std::string digest(64, 'c');
  // An empty sha stands for the good digest, so a case spells out a digest only when the digest
  // itself is under test.
  auto entry = [&](std::string url, std::string file, std::string sha = "", std::string name = "blender-addon") {
    return nlohmann::json{{"name", name}, {"url", url}, {"sha256", sha.empty() ? digest : sha}, {"fileName", file}};
  };
  // The three accepted entries come first, and the checks after the loop rely on the padded one
  // being cases[0]. Each refused entry built by the helper departs from a good one in a single
  // field, so a failure points at one rule.
  struct Case {
    nlohmann::json entry;
    bool ok;
  } cases[] = {
      {entry(" https://dl.studio.test/a/setup.exe ", " Setup (x64).MSI ", "  " + std::string(64, 'C') + " "), true},
      {entry("https://dl.studio.test/a", "install-tool.sh"), true},
      {entry("https://dl.studio.test/a", "Tool-1.0.AppImage"), true},
      {entry("http://dl.studio.test/a", "setup.exe"), false},
      {entry("https://user@dl.studio.test/a", "setup.exe"), false},
      {entry("https://:secret@dl.studio.test/a", "setup.exe"), false},
      {entry("https:///a", "setup.exe"), false},
      {entry("dl.studio.test/a", "setup.exe"), false},
      {entry("https://dl.studio.test/a", "setup.bat"), false},
      {entry("https://dl.studio.test/a", "a.sh"), false},  // 4 bytes
      {entry("https://dl.studio.test/a", "caf\xc3\xa9.exe"), false},
      {entry("https://dl.studio.test/a", "..setup.exe"), false},
      {entry("https://dl.studio.test/a", "_setup.exe"), false},
      {entry("https://dl.studio.test/a", "setup.exe", "abc"), false},
      {entry("https://dl.studio.test/a", "setup.exe", digest, "Bad_Name"), false},
      {nlohmann::json{{"name", "blender-addon"}, {"url", 7}}, false},
  };
  // Every refusal gives the same message whichever field is at fault; the dumped entry tells the
  // cases apart when one fails.
  for (const Case& c : cases) {
    auto tool = catalog_tool_spec("blender-addon", c.entry);
    EXPECT_EQ(tool.has_value(), c.ok) << c.entry.dump();
    if (!tool) {
      EXPECT_EQ(core::api_error_text(tool.error()),
                "InvalidArgument: 'blender-addon' in the studio tools list is malformed \xE2\x80\x94 refusing to install");
    }
  }
  // The accepted values come back normalised: blanks around all three are trimmed and the 64 "C"
  // digits become lower case, but the file name keeps its capitals and inner space.
  auto tool = catalog_tool_spec("blender-addon", cases[0].entry).value();
  EXPECT_EQ(tool.url, "https://dl.studio.test/a/setup.exe");
  EXPECT_EQ(tool.sha256, digest);
  EXPECT_EQ(tool.fileName, "Setup (x64).MSI");
}

// Installers served over https on loopback, the list on a fake team server.
class ToolInstalls : public ::testing::Test {
 protected:
  // env_ is built from dir_, so dir_ has to stay declared before it. With the data folder inside
  // the scratch folder, each test starts without installers from another one.
  ToolInstalls() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    // The return type is spelled out because the two returns differ: one hands on the failed
    // result, the other a plain client.
    client_ = [this]() -> std::expected<net::HttpClient, core::ApiError> {
      auto c = installer_http_client(std::make_shared<net::HttpClients>())();
      if (!c) return c;
      // Starts from the configuration of the real installer client and changes only the CA file,
      // so the loopback server's certificate is accepted while the other settings stay as the
      // factory made them.
      net::HttpClientConfig config = c->config();
      config.ca_file = https_.ca_file().string();
      return net::HttpClient(config);
    };
    // A message becomes "phase:percent" with the fraction cut off, or just "phase" without a
    // percentage: 99.9 while downloading gives "download:99".
    progress_ = [this](const CapsProgress& p) { sent_.push_back(p.phase + (p.pct ? ":" + std::to_string(int(*p.pct)) : "")); };
    // Launching this script leaves the marker file that ran() looks for.
    installer_ = "#!/bin/sh\ntouch '" + (dir_ / "ran").string() + "'\n";
    // Two users, one admin and one not, so that a test picks a trusted or a refused list by its
    // owner alone.
    team_.put_file("/v1/directory", R"([{"id":"u-1","isAdmin":true},{"id":"u-2","isAdmin":false}])");
  }
  // The installer runs on its own after the launch, so its marker is polled for up to 500 times 10
  // ms, five seconds. The marker is then removed, so that a second call reports a new launch and
  // not the old one. A false answer takes the full five seconds.
  bool ran() {
    for (int i = 0; i < 500 && !fs::exists(dir_ / "ran"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool seen = fs::exists(dir_ / "ran");
    fs::remove(dir_ / "ran");
    return seen;
  }
  // Publishes the list with its owner beside the body; calling it again replaces the list for the
  // next install.
  void tools_list(const std::string& owner, nlohmann::json entries) {
    nlohmann::json doc = {{"owner", owner}, {"body", {{"entries", std::move(entries)}}}};
    team_.put_file("/v1/plugin-data/toolbox/config/misc-catalog", doc.dump(), "application/json");
  }
  // Clearing sent_ first keeps the messages of an earlier install out of the expectations.
  std::expected<ToolInstallResult, core::ApiError> install(const std::string& name) {
    sent_.clear();
    return tools_install_catalog(net::HttpClients(), core::ServerSession{team_.base_url(), team_.token()}, name, progress_, reaper(), client_);
  }
  // Lists every regular file below the installers folder by relative path, sorted because
  // directory iteration has no fixed order. Hidden part files count too.
  std::vector<std::string> installer_files() {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that was never created sets ec, the loop does not run, and the answer is an empty
    // list.
    for (auto it = fs::recursive_directory_iterator(tool_installers_dir(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) names.push_back(fs::relative(it->path(), tool_installers_dir()).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
  ScopedEnv env_;
  LoopbackHttpsServer https_;
  novra::testing::FakeTeamServer team_;
  ClientFactory client_;
  ProgressSend progress_;
  std::vector<std::string> sent_;
  std::string installer_;
  // Declared last among the data members, so it is destroyed first, while the folders and servers
  // still exist.
  platform::Runtime tasks_;
  platform::Runtime& reaper() { return tasks_; }
};

TEST_F(ToolInstalls, FromTheStudioListRightDigestInstallsOnce) {
  https_.route("/addon/setup.sh", HttpReply{.body = installer_});
  tools_list("u-1", {{{"name", "blender-addon"}, {"url", https_.url("/addon/setup.sh")}, {"sha256", platform::sha256_hex(installer_)},
                      {"fileName", "setup.sh"}}});
  auto r = install("blender-addon");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Installers from the studio list get a folder per tool, so two tools may both call their file
  // setup.sh; built-in ones lie directly in the installers folder.
  const fs::path dest = tool_installers_dir() / "catalog/blender-addon/setup.sh";
  EXPECT_EQ(r->path, dest.string());
  EXPECT_EQ(read_file(dest), installer_);
  EXPECT_TRUE(ran());
  EXPECT_EQ(sent_.front(), "download:0");
  // Only the last three messages are fixed, since the number of download messages before them
  // depends on how the body arrives in pieces.
  EXPECT_EQ(std::vector<std::string>(sent_.end() - 3, sent_.end()), (std::vector<std::string>{"verify", "launch", "done:100"}));
  // The same version again: no download, straight to the launch.
  const std::size_t asked = https_.requests();
  r = install("blender-addon");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(https_.requests(), asked);
  // "download:0" appears although nothing is fetched: download_verify_launch_installer sends no
  // download message when the file on disk already matches, so this one comes from the catalogue
  // step before it.
  EXPECT_EQ(sent_, (std::vector<std::string>{"download:0", "launch", "done:100"}));
  // The marker of the first launch was removed by the earlier ran(), so this proves a second
  // launch.
  EXPECT_TRUE(ran());
}

TEST_F(ToolInstalls, WrongDigestOrCutBodyLeaveNothingInstalled) {
  https_.route("/wrong.sh", HttpReply{.body = installer_});
  https_.route("/cut.sh", novra::testing::cut_reply(200, installer_, 5000));
  const std::string digest = platform::sha256_hex(installer_);
  // The first digest is well formed but belongs to other bytes, so the entry passes parsing and
  // fails only after the download. The second is right, so only the broken transfer can stop it.
  tools_list("u-1", {{{"name", "wrong"}, {"url", https_.url("/wrong.sh")}, {"sha256", std::string(64, 'e')}, {"fileName", "setup.sh"}},
                     {{"name", "cut"}, {"url", https_.url("/cut.sh")}, {"sha256", digest}, {"fileName", "setup.sh"}}});
  auto wrong = install("wrong");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(core::api_error_text(wrong.error()),
            "Internal: installer integrity check failed (SHA-256 mismatch) \xE2\x80\x94 refusing to run. expected " +
                std::string(64, 'e') + ", got " + digest);
  auto cut = install("cut");
  ASSERT_FALSE(cut.has_value());
  // Either check may notice the short body first: the HTTP client with a transport error, or the
  // downloader by comparing its count with the announced length.
  EXPECT_TRUE(cut.error().message.starts_with("fetch installer (" + https_.url("/cut.sh") + "): ") ||
              cut.error().message.starts_with("download ended after"))
      << cut.error().message;
  EXPECT_EQ(installer_files(), std::vector<std::string>{}) << "nothing under the installers folder, not even a part";
  EXPECT_FALSE(ran());
}

TEST_F(ToolInstalls, RefusalsOfTheStudioList) {
  https_.route("/setup.sh", HttpReply{.body = installer_});
  nlohmann::json good = {{"name", "tool"}, {"url", https_.url("/setup.sh")}, {"sha256", platform::sha256_hex(installer_)}, {"fileName", "setup.sh"}};
  // The entry itself is good and the owner is not an admin, so ownership alone causes the refusal.
  tools_list("u-2", {good});
  EXPECT_EQ(core::api_error_text(install("tool").error()),
            "PermissionDenied: the tools list is not owned by a studio admin \xE2\x80\x94 refusing to install from it");
  tools_list("u-1", {good});
  EXPECT_EQ(core::api_error_to_json(install("other").error()).dump(),
            R"({"code":"notFound","message":"'other' is not in the studio tools list"})");
  // The owner cannot be checked while the directory fails, and that must refuse the install rather
  // than let the list through.
  team_.add_fault("GET", "/v1/directory", {500, "down"});
  EXPECT_EQ(core::api_error_text(install("tool").error()), "Internal: team server (/v1/directory): HTTP 500 Internal Server Error");
  // Holds the messages of the last install only: the opening one, and nothing from a download or
  // launch.
  EXPECT_EQ(sent_, (std::vector<std::string>{"download:0"}));
  EXPECT_EQ(https_.requests(), 0u) << "nothing fetched for a refused list";
}

TEST_F(ToolInstalls, BuiltinToolsNeedTheirPin) {
  EXPECT_EQ(core::api_error_text(tools_install_builtin("sagethumbs2k", builtin_tools(), progress_, reaper(), client_).error()),
            "InvalidState: 'sagethumbs2k' cannot be installed here: it is a Windows File Explorer extension and does not run on Linux");
  // The address is served by the loopback server, so a fetch in spite of the empty pin would show
  // in the request count.
  const std::vector<BuiltinTool> unpinned = {{"thumbs", "Thumbs", "d", "1.0", "thumbs-setup.sh", {https_.url("/thumbs.sh"), ""}}};
  EXPECT_EQ(core::api_error_text(tools_install_builtin("thumbs", unpinned, progress_, reaper(), client_).error()),
            "Internal: 'thumbs' has no pinned installer \xE2\x80\x94 refusing to install");
  EXPECT_EQ(https_.requests(), 0u) << "nothing is fetched without a pin";
  EXPECT_EQ(core::api_error_to_json(tools_install_builtin("other", builtin_tools(), progress_, reaper(), client_).error()).dump(),
            R"({"code":"notFound","message":"'other' is not a known installable tool"})");
  https_.route("/thumbs.sh", HttpReply{.body = installer_});
  // The same tool with its digest filled in, which is all that separates the refusal above from an
  // install.
  std::vector<BuiltinTool> pinned = {{"thumbs", "Thumbs", "d", "1.0", "thumbs-setup.sh", {https_.url("/thumbs.sh"), platform::sha256_hex(installer_)}}};
  auto r = tools_install_builtin("thumbs", pinned, progress_, reaper(), client_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->path, (tool_installers_dir() / "thumbs-setup.sh").string());
  EXPECT_TRUE(ran());
}

}  // namespace
}  // namespace novra::media
