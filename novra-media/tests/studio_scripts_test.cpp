#include "novra-media/studio_scripts.hpp"

#include <gtest/gtest.h>

#include "novra-core/text.hpp"
#include "platform/sha256.hpp"
#include "novra-media/team_server_json.hpp"
#include "novra-media/tests/fake_terminal.hpp"
#include "platform/runtime.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::media {
namespace {
namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

TEST(StudioScriptNames, FileNamesEntryPathsAndSlugs) {
  struct Kind {
    std::string name;
    std::optional<ScriptKind> kind;
  } kinds[] = {
      {"run.sh", ScriptKind::Shell},     {"SETUP.SH", ScriptKind::Shell},   {"x.sh", ScriptKind::Shell},
      {"fix (v2)+x_y-z.py", ScriptKind::Python}, {"a.PY", ScriptKind::Python}, {".sh", std::nullopt},
      {"run.bat", std::nullopt},          {"run.cmd", std::nullopt},         {"run", std::nullopt},
      {"-run.sh", std::nullopt},          {"a..b.sh", std::nullopt},         {"caf\xc3\xa9.py", std::nullopt},
      {"a;b.sh", std::nullopt},           {"a/b.sh", std::nullopt},          {std::string(122, 'a') + ".sh", std::nullopt},
      {std::string(121, 'a') + ".py", ScriptKind::Python},  {"(a).py", std::nullopt},
  };
  for (const Kind& k : kinds) EXPECT_EQ(script_file_kind(k.name), k.kind) << k.name;

  struct Entry {
    std::string path;
    bool valid;
  } entries[] = {
      {"tools/run.py", true},   {"run.sh", true},          {"a b/x (1)/run.sh", true}, {"a/(x)/run.sh", false}, {"/run.py", false},
      {"tools//run.py", false}, {"a/../run.py", false},    {"tools/", false},        {"tools/readme.txt", false},
      {"1/2/3/4/5/6/7/run.sh", true}, {"1/2/3/4/5/6/7/8/run.sh", false}, {"", false}, {std::string(241, 'a'), false},
  };
  for (const Entry& e : entries) EXPECT_EQ(script_entry_path_is_valid(e.path), e.valid) << e.path;

  for (const std::string& ok : std::vector<std::string>{"ab", "render-farm", "0day", std::string(40, 'a')}) EXPECT_TRUE(catalog_slug_is_valid(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"a", "-ab", "Render", "a_b", "a b", std::string(41, 'a'), ""})
    EXPECT_FALSE(catalog_slug_is_valid(bad)) << bad;
}

TEST(StudioScriptNames, OwnerMustBeAStudioAdmin) {
  const nlohmann::json directory = nlohmann::json::parse(R"([
    {"id":"u-1","email":"lead@studio.test","isAdmin":true},
    {"id":"u-2","email":"artist@studio.test","isAdmin":false},
    {"id":"lead@studio.test","email":"x@studio.test","isAdmin":false},
    {"id":"u-4","email":"quoted@studio.test","isAdmin":"true"}
  ])");
  struct Case {
    std::string owner;
    bool admin;
  } cases[] = {
      {"u-1", true},
      {"  U-1 ", true},
      {"u-2", false},
      {"artist@studio.test", false},
      {"lead@studio.test", false},  // the member found by id decides
      {"quoted@studio.test", false},
      {"  LEAD@STUDIO.TEST", false},
      {"", false},
      {"nobody", false},
  };
  for (const Case& c : cases) EXPECT_EQ(owner_is_studio_admin(c.owner, directory), c.admin) << c.owner;
  const nlohmann::json by_mail = nlohmann::json::parse(R"([{"id":"u-9","email":"boss@studio.test","isAdmin":true}])");
  EXPECT_TRUE(owner_is_studio_admin(" Boss@Studio.Test ", by_mail));
  EXPECT_FALSE(owner_is_studio_admin("u-1", nlohmann::json::parse(R"({"members":[{"id":"u-1","isAdmin":true}]})")));
}

TEST(StudioScriptNames, EntriesAreCheckedBeforeAnythingIsWritten) {
  auto inline_entry = [](std::string content, std::string sha) {
    return nlohmann::json{{"name", "tidy"}, {"fileName", "tidy.sh"}, {"content", content}, {"sha256", sha}};
  };
  const std::string malformed = "InvalidArgument: 'tidy' in the studio scripts list is malformed \xE2\x80\x94 refusing to run";
  const std::string full(kInlineScriptLimit, '#');
  EXPECT_TRUE(script_spec("tidy", inline_entry(full, platform::sha256_hex(full))).has_value());
  EXPECT_TRUE(script_spec("tidy", inline_entry("echo hi", core::ascii_lower(platform::sha256_hex(std::string("echo hi"))))).has_value());
  std::string upper = platform::sha256_hex(std::string("echo hi"));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(script_spec("tidy", inline_entry("echo hi", " " + upper + " ")).has_value()) << "digest trimmed and lower-cased";
  for (const nlohmann::json& bad : {inline_entry(full + "#", platform::sha256_hex(full + "#")),
                                    inline_entry(" \n\t", platform::sha256_hex(std::string(" \n\t"))),
                                    inline_entry(std::string("a\0b", 3), platform::sha256_hex(std::string("a\0b", 3))),
                                    inline_entry("echo", "abc"),
                                    nlohmann::json{{"name", "tidy"}, {"fileName", "tidy.bat"}, {"content", "x"}, {"sha256", platform::sha256_hex(std::string("x"))}},
                                    nlohmann::json{{"name", "tidy"}, {"fileName", 5}, {"content", "x"}, {"sha256", platform::sha256_hex(std::string("x"))}}})
    EXPECT_EQ(core::api_error_text(script_spec("tidy", bad).error()), malformed) << bad.dump().substr(0, 120);
  auto mismatch = script_spec("tidy", inline_entry("echo hi", std::string(64, 'a')));
  EXPECT_EQ(core::api_error_text(mismatch.error()),
            "Internal: 'tidy' failed its integrity check (SHA-256 mismatch) \xE2\x80\x94 refusing to run. expected " +
                std::string(64, 'a') + ", got " + platform::sha256_hex(std::string("echo hi")));

  auto folder_entry = [](std::string file_id, std::string entry) {
    return nlohmann::json{{"name", "tidy"}, {"sha256", std::string(64, 'b')}, {"folder", {{"fileId", file_id}, {"entry", entry}}}};
  };
  auto ok = script_spec("tidy", folder_entry(" f-1 ", " tools/run.py "));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->fileName, "run.py");
  EXPECT_EQ(ok->kind, ScriptKind::Python);
  EXPECT_EQ(ok->folder->fileId, "f-1");
  for (const auto& bad : {folder_entry("F-1", "run.sh"), folder_entry("-f", "run.sh"), folder_entry(std::string(81, 'f'), "run.sh"),
                          folder_entry("f", "/run.sh"), folder_entry("f", "a/../run.sh"), folder_entry("f", "notes.txt")})
    EXPECT_EQ(core::api_error_text(script_spec("tidy", bad).error()), malformed) << bad.dump();
}

// The scripts list on a fake team server; the script opened in a fake
// terminal that runs it with the real shell or Python.
class StudioScriptRun : public ::testing::Test {
 protected:
  StudioScriptRun() : data_("NOVRA_DATA_DIR", (dir_ / "data").c_str()), terminal_(dir_.path()) {
    team_.put_file("/v1/directory", R"([{"id":"u-1","email":"lead@studio.test","isAdmin":true},{"id":"u-2","isAdmin":false}])");
  }
  void catalog(const std::string& owner, nlohmann::json entries) {
    nlohmann::json doc = {{"owner", owner}, {"body", {{"entries", std::move(entries)}}}};
    team_.put_file("/v1/plugin-data/toolbox/config/scripts-catalog", doc.dump(), "application/json");
  }
  std::expected<ScriptRunResult, core::ApiError> run(const std::string& name) {
    return tools_run_script(net::HttpClients(), core::ServerSession{team_.base_url() + "/", team_.token()}, name, tasks_.runtime());
  }
  // A folder script as an uploaded folder is packed: every member under the
  // folder's own name.
  std::string targz(const std::map<std::string, std::string>& files) {
    const fs::path src = dir_ / "pack";
    fs::remove_all(src);
    for (const auto& [name, bytes] : files) write_file(src / "pkg" / name, bytes);
    const fs::path out = dir_ / "pack.tar.gz";
    auto packed = novra::testing::run_program({"/usr/bin/tar", "-czf", out.string(), "-C", src.string(), "pkg"});
    EXPECT_TRUE(packed.succeeded()) << packed.err;
    return read_file(out);
  }

  ScratchDir dir_;
  ScopedEnv data_;
  testing::FakeTerminal terminal_;
  novra::testing::FakeTeamServer team_;
  struct Tasks {
    platform::Runtime owned;
    platform::Runtime& runtime() { return owned; }
  } tasks_;
};

TEST_F(StudioScriptRun, AnInlineShellScriptRunsInItsFolder) {
  const std::string content = "echo \"tidied $(pwd)\"\n";
  catalog(" LEAD@studio.test ", {{{"name", "tidy"}, {"fileName", "tidy.sh"}, {"content", content}, {"sha256", platform::sha256_hex(content)}}});
  auto r = run("tidy");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const fs::path folder = standalone_scripts_dir() / "tidy";
  EXPECT_EQ(core::json::to_text(*r, core::json::Style::Compact).value(),
            R"({"launched":true,"name":"tidy","path":")" + (folder / "tidy.sh").string() + "\"}");
  EXPECT_EQ(read_file(folder / "tidy.sh"), content);
  auto window = terminal_.wait_for_window();
  ASSERT_EQ(window.size(), 11u);
  EXPECT_EQ(window[0], folder.string());
  EXPECT_EQ(window[3], "Novra - tidy");
  EXPECT_EQ(window[9], "/bin/sh");
  EXPECT_EQ(window[10], (folder / "tidy.sh").string());
  EXPECT_NE(terminal_.window_output().find("tidied " + folder.string()), std::string::npos) << terminal_.window_output();
  for (const auto& req : team_.requests()) EXPECT_EQ(req.headers.at("authorization"), "Bearer " + team_.token()) << req.target;
}

TEST_F(StudioScriptRun, AFolderScriptIsUnpackedAndRunByPython) {
  if (!find_python_interpreter()) GTEST_SKIP() << "no python3 on PATH";
  const std::string body = targz({{"tools/run.py", "import os\nprint('python in', os.getcwd())\n"}, {"tools/lib.txt", "x"}});
  team_.put_plugin_file("toolbox", "script-folders", "f-1", body);
  catalog("u-1", {{{"name", "render-fix"}, {"sha256", platform::sha256_hex(body)}, {"folder", {{"fileId", "f-1"}, {"entry", "tools/run.py"}}}}});
  const fs::path folder = standalone_scripts_dir() / "render-fix";
  write_file(folder / "stale.txt", "from the last run");
  auto r = run("render-fix");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->path, (folder / "tools/run.py").string());
  EXPECT_FALSE(fs::exists(folder / "stale.txt")) << "the folder is unpacked afresh";
  auto window = terminal_.wait_for_window();
  ASSERT_EQ(window.size(), 11u);
  EXPECT_EQ(window[0], (folder / "tools").string());
  EXPECT_EQ(window[9], find_python_interpreter()->string());
  EXPECT_NE(terminal_.window_output().find("python in " + (folder / "tools").string()), std::string::npos)
      << terminal_.window_output();

  // Another body under the same digest: refused before the folder is touched.
  team_.put_plugin_file("toolbox", "script-folders", "f-1", targz({{"tools/run.py", "print('tampered')\n"}}));
  auto tampered = run("render-fix");
  ASSERT_FALSE(tampered.has_value());
  EXPECT_TRUE(tampered.error().message.starts_with("'render-fix' failed its integrity check (SHA-256 mismatch)"))
      << tampered.error().message;
  EXPECT_EQ(read_file(folder / "tools/run.py"), "import os\nprint('python in', os.getcwd())\n");
  EXPECT_FALSE(terminal_.opened());

  // An entry that is not in the folder.
  team_.put_plugin_file("toolbox", "script-folders", "f-2", body);
  catalog("u-1", {{{"name", "render-fix"}, {"sha256", platform::sha256_hex(body)}, {"folder", {{"fileId", "f-2"}, {"entry", "tools/other.py"}}}},
                  {{"name", "gone"}, {"sha256", platform::sha256_hex(body)}, {"folder", {{"fileId", "f-404"}, {"entry", "run.sh"}}}}});
  EXPECT_EQ(core::api_error_text(run("render-fix").error()), "NotFound: 'tools/other.py' is not in the uploaded folder");
  EXPECT_EQ(core::api_error_text(run("gone").error()),
            "NotFound: the script folder is missing on the team server \xE2\x80\x94 ask an admin to upload it again");
}

TEST_F(StudioScriptRun, RefusalsOfTheList) {
  const std::string content = "echo hi\n";
  nlohmann::json entry = {{"name", "tidy"}, {"fileName", "tidy.sh"}, {"content", content}, {"sha256", platform::sha256_hex(content)}};
  catalog("u-2", {entry});
  EXPECT_EQ(core::api_error_text(run("tidy").error()),
            "PermissionDenied: the scripts list is not owned by a studio admin \xE2\x80\x94 refusing to run from it");
  catalog("u-1", {entry});
  auto missing = run("other");
  EXPECT_EQ(core::api_error_to_json(missing.error()).dump(),
            R"({"code":"notFound","message":"'other' is not in the studio scripts list"})");
  nlohmann::json python = {{"name", "py-tool"}, {"fileName", "x.py"}, {"content", content}, {"sha256", platform::sha256_hex(content)}};
  catalog("u-1", {entry, python});
  {
    // No interpreter anywhere on PATH: a Python script cannot start, a shell one still does.
    ScopedEnv path("PATH", (terminal_.program().parent_path().string() + ":" + (dir_ / "no-bin").string()).c_str());
    EXPECT_EQ(core::api_error_text(run("py-tool").error()),
              "NotFound: Python is not installed on this computer (no `python3` or `python` on PATH)");
    EXPECT_TRUE(run("tidy").has_value());
    terminal_.wait_for_window();
  }
  {
    ScopedEnv path("PATH", (dir_ / "no-bin").c_str());
    EXPECT_EQ(core::api_error_text(run("tidy").error()),
              "Io: open console: no terminal emulator found (x-terminal-emulator, gnome-terminal, konsole)");
  }
  team_.put_file("/v1/plugin-data/toolbox/config/scripts-catalog", "{not json", "application/json");
  EXPECT_TRUE(run("tidy").error().message.starts_with("team server (/v1/plugin-data/toolbox/config/scripts-catalog): bad JSON: "));
}

TEST(ConsoleLaunch, TerminalArguments) {
  const std::vector<std::string> inner = {"/bin/sh", "-c", "x", "novra-console", "/bin/sh", "/s/a b.sh"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), inner.begin(), inner.end());
    return head;
  };
  EXPECT_EQ(terminal_argv("/usr/bin/x-terminal-emulator", "t", inner), with({"/usr/bin/x-terminal-emulator", "-T", "Novra - t", "-e"}));
  EXPECT_EQ(terminal_argv("/usr/bin/gnome-terminal", "t", inner), with({"/usr/bin/gnome-terminal", "--title", "Novra - t", "--"}));
  EXPECT_EQ(terminal_argv("/usr/bin/konsole", "t", inner), with({"/usr/bin/konsole", "-p", "tabtitle=Novra - t", "-e"}));
  EXPECT_EQ(console_inner_command(ScriptKind::Python, "/s/run.py", fs::path("/usr/bin/python3")),
            (std::vector<std::string>{"/bin/sh", "-c", console_inner_command(ScriptKind::Shell, "/s", std::nullopt)[2],
                                      "novra-console", "/usr/bin/python3", "/s/run.py"}));
}

}  // namespace
}  // namespace novra::media
