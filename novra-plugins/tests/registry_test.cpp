/*
 * Builds small plugin trees on disk and checks what plugins_scan_dirs makes of them: which version
 * of a chip is chosen, which root wins and which folders yield no entry. The fixture writes chips
 * below a scratch directory and hands its three roots to the scan; the resulting list then goes to
 * the lookup, export and describe functions. NOVRA_PLUGIN_DEV has to be set before a scan, since
 * it decides whether the dev root counts.
 */
#include "novra-plugins/registry.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::plugins {
namespace {
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

class Registry : public ::testing::Test {
 protected:
  // The defaults make a chip this build accepts, with one mcpExport entry that
  // LookupCopiesOkEntries counts. Arguments are pasted into the JSON unescaped, so they must hold
  // no quotes or backslashes.
  void chip(const std::filesystem::path& folder, const std::string& id, const std::string& version = "1.0.0",
            const std::string& range = "0.28.0") {
    write_file(folder / "index.html", "x");
    write_file(folder / "manifest.json",
               R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": ")" + version + R"(", "engineApiRange": ")" + range +
                   R"(", "entry": {"ui": "index.html"}, "capabilities": {"mcpExport": [{"id": "sync"}]}})");
  }
  RegistryRoots roots() const { return {dir_ / "plugins", dir_ / "plugins-sideload", dir_ / "plugins-dev"}; }
  ScratchDir dir_;
};

TEST_F(Registry, ChoosesVersionsAndLaterRootsWin) {
  // Versions compare as numbers: 1.10.0 beats 1.9.3, though it sorts lower as text.
  chip(dir_ / "plugins/a/1.9.3", "a");
  chip(dir_ / "plugins/a/1.10.0", "a");
  chip(dir_ / "plugins/b/1.0.0", "b");
  chip(dir_ / "plugins/b/1.4.0", "b");
  write_file(dir_ / "plugins/b/current", R"({"version":"1.0.0"})");
  chip(dir_ / "plugins/c/2.0.0", "c");
  write_file(dir_ / "plugins/c/current", "  2.0.0 \n");
  chip(dir_ / "plugins/d/1.0.0", "d");
  write_file(dir_ / "plugins/d/current", "9.9.9");  // missing folder: fall back
  chip(dir_ / "plugins/e/3.0.0.staging", "e");       // unfinished installation only
  std::filesystem::create_directories(dir_ / "plugins/f/not-a-version");
  // This folder must yield no entry even though its child has a valid version name.
  std::filesystem::create_directories(dir_ / "plugins/.installer-tmp/1.0.0");
  write_file(dir_ / "plugins/stray-file", "x");
  std::filesystem::create_directory_symlink(dir_ / "plugins/a", dir_ / "plugins/linked");
  chip(dir_ / "plugins-sideload/b/5.0.0", "b");
  ScopedEnv dev("NOVRA_PLUGIN_DEV", nullptr);
  chip(dir_ / "plugins-dev/a", "a", "0.0.1-dev");

  InstalledList list = plugins_scan_dirs(roots());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[0].version, "1.10.0");
  EXPECT_EQ(list[1].id, "b");
  EXPECT_TRUE(list[1].sideload);
  EXPECT_EQ(list[1].version, "5.0.0");
  EXPECT_EQ(list[2].version, "2.0.0");
  EXPECT_EQ(list[3].id, "d");
  EXPECT_EQ(list[3].version, "1.0.0");

  std::string described = plugins_describe_all(list);
  // A sideloaded chip's URL carries a __side__ segment before the version; a dev chip's, checked
  // below, has __dev__ and no version.
  EXPECT_NE(described.find(R"("uiUrl":"novra-plugin://localhost/b/__side__/5.0.0/index.html")"), std::string::npos) << described;

  ScopedEnv on("NOVRA_PLUGIN_DEV", "false");  // anything but "0" or empty
  InstalledList with_dev = plugins_scan_dirs(roots());
  EXPECT_TRUE(with_dev[0].dev);
  EXPECT_EQ(with_dev[0].version, "0.0.1-dev");
  EXPECT_NE(plugins_describe_all(with_dev).find("a/__dev__/index.html"), std::string::npos);
  ScopedEnv off("NOVRA_PLUGIN_DEV", "0");
  EXPECT_FALSE(plugins_scan_dirs(roots())[0].dev);
}

TEST_F(Registry, BadChipsAreListedButNotInstalled) {
  // Minor 29 exceeds the build's 28, so this chip is listed as incompatible.
  chip(dir_ / "plugins/old/1.0.0", "old", "1.0.0", "0.29.0");
  chip(dir_ / "plugins/wrong/1.0.0", "other");
  ScopedEnv dev("NOVRA_PLUGIN_DEV", "1");
  write_file(dir_ / "plugins-dev/devbad/manifest.json", R"({"id": "x"})");
  // Neither this folder nor the next holds a manifest that is a regular file, so the three entries
  // are devbad, old and wrong.
  std::filesystem::create_directories(dir_ / "plugins-dev/nomanifest");
  std::filesystem::create_directories(dir_ / "plugins-dev/dirmanifest/manifest.json");

  InstalledList list = plugins_scan_dirs(roots());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "devbad");
  EXPECT_EQ(list[0].version, "dev");
  EXPECT_EQ(list[0].status, PluginStatus::corrupt);
  EXPECT_EQ(list[1].status, PluginStatus::incompatible);
  EXPECT_FALSE(plugins_find_installed(list, "old").has_value());
  EXPECT_TRUE(plugin_mcp_exports(list, "old").empty());
  EXPECT_EQ(plugins_describe_all({list[1]}),
            R"([{"id":"old","version":"1.0.0","status":"incompatible","reason":"requires engine API 0.29.0 but this build is 0.28.0","sideload":false}])");
  EXPECT_EQ(plugins_describe_all({}), "[]");
}

TEST_F(Registry, LookupCopiesOkEntries) {
  chip(dir_ / "plugins/a/1.0.0", "a");
  InstalledList list = plugins_scan_dirs(roots());
  auto found = plugins_find_installed(list, "a");
  ASSERT_TRUE(found.has_value());
  // Emptying the list shows that the found entry does not depend on it for its manifest.
  list.clear();
  EXPECT_EQ(found->manifest->id, "a");
  EXPECT_FALSE(plugins_find_installed(list, "A").has_value());
  EXPECT_EQ(plugin_mcp_exports(plugins_scan_dirs(roots()), "a").size(), 1u);
}

}  // namespace
}  // namespace novra::plugins
