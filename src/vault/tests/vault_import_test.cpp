/*
 * Runs the import command on real files and checks its answer, the copied tree and the roots it
 * leaves. Each test writes picked files with source(), sends them with import() and looks below
 * inbox_, the folder the copies go to. An import also asks for a scan, which runs in the
 * background, so a test that needs indexed assets has to poll for them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/scan_state.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "novra-vault/vault_import.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using nlohmann::json;

// Scan state lives for the process; the imports' scans use a scope of their own.
const std::string kScope = "importer";

// Picked files are old ones: the scan leaves files changed moments ago for later.
void age(const fs::path& p) { fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1)); }

class VaultImport : public testing::VaultFixture {
 protected:
  // kScope is not among the chips the fixture installs, so it is written here and the installed
  // list read again before a command names it.
  void SetUp() override {
    chip(kScope, {"files:library"});
    state_->installed->value = plugins::plugins_scan_dirs();
    src_ = folder("picked");
    inbox_ = stores::plugins_data_dir() / kScope / "inbox";
  }
  fs::path source(const std::string& rel, const std::string& body = "data") {
    fs::path p = src_ / rel;
    novra::testing::write_file(p, body);
    age(p);
    return p;
  }
  // An empty optional leaves "separate" out of the arguments, which is not the same as sending
  // false.
  json import(const std::vector<fs::path>& paths, std::optional<bool> separate = false) {
    json list = json::array();
    for (const auto& p : paths) list.push_back(p.string());
    json args = {{"pluginId", kScope}, {"paths", list}};
    if (separate) args["separate"] = *separate;
    return ok("caps_files_import_files", args);
  }
  // Sorted because a directory iterator gives no fixed order. It throws if the folder doesn't
  // exist.
  std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path src_, inbox_;
};

TEST_F(VaultImport, FirstImportMakesTheInboxTheLibraryRootAndNamesTheFolderAfterTheModel) {
  // This has to be a real image, since its measured width is checked below; the other picked files
  // just hold the word "data".
  auto png = novra::testing::run_program({"/usr/bin/convert", "-size", "2x2", "xc:red", (src_ / "a.png").string()});
  ASSERT_EQ(png.exit_code, 0);
  age(src_ / "a.png");
  json r = import({src_ / "a.png", source("chair.FBX"), source("b.png"), source("notes.txt"), source("pack.zip")});
  // The model names the folder although a.png was picked first, and its upper-case extension still
  // counts. Both lists keep the picked order.
  EXPECT_EQ(r, json::parse(R"({"copied":["a.png","chair.FBX","b.png"],"skipped":["notes.txt","pack.zip"],"folder":"chair","separate":false})"));
  EXPECT_EQ(tree(inbox_ / "chair"), (std::vector<std::string>{"a.png", "b.png", "chair.FBX"}));
  json status = ok("caps_files_status", {{"pluginId", kScope}});
  ASSERT_EQ(status["roots"].size(), 1u);
  EXPECT_EQ(status["roots"][0]["kind"], "library");
  EXPECT_EQ(status["roots"][0]["path"], inbox_.string());
  EXPECT_TRUE(fs::exists(inbox_ / ".artistvault" / "vault.json"));

  // The requested scan indexes the copies.
  for (int i = 0; i < 6000 && ok("caps_files_status", {{"pluginId", kScope}})["totalAssets"] != 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // b.png isn't a readable image but is still listed as one, hence 2.
  json listed = ok("caps_files_list_assets", {{"pluginId", kScope}, {"query", {{"kinds", {"image"}}}}});
  ASSERT_EQ(listed["total"], 2);
  EXPECT_EQ(listed["items"][0]["relPath"], "chair/a.png");
  EXPECT_EQ(listed["items"][0]["width"], 2);

  // The next import with the same model name gets a counter; the inbox stays the one root.
  json again = import({source("x/chair.obj")});
  // "chair" is taken by the first import, so the counter starts at 2.
  EXPECT_EQ(again["folder"], "chair-2");
  EXPECT_EQ(ok("caps_files_status", {{"pluginId", kScope}})["roots"].size(), 1u);
}

TEST_F(VaultImport, NamesDoNotCollideWithinOneImport) {
  // In one flat folder the files themselves get counters, starting at 1. With no model among them,
  // the first file gives the folder its name.
  json flat = import({source("one/wood.png"), source("two/wood.png"), source("three/wood.png")});
  EXPECT_EQ(flat["folder"], "wood");
  EXPECT_EQ(flat["copied"], json({"wood.png", "wood-1.png", "wood-2.png"}));

  // Here each file gets a folder of its own and keeps its name: wood, wood-2 and wood-3 inside the
  // import's folder. That one is wood-2 too, because the import above took wood.
  json apart = import({source("wood.png"), source("wood.jpg"), source("one/wood.png")}, true);
  EXPECT_EQ(apart["folder"], "wood-2");
  EXPECT_EQ(apart["separate"], true);
  EXPECT_EQ(apart["copied"], json({"wood.png", "wood.jpg", "wood.png"}));
  EXPECT_EQ(tree(inbox_ / "wood-2"), (std::vector<std::string>{"wood-2/wood.jpg", "wood-3/wood.png", "wood/wood.png"}));
}

TEST_F(VaultImport, NothingCopiedLeavesNoFolderAndFailedCopiesAreListed) {
  // The text file is skipped for its type and listed by name alone. The missing one fails while
  // copying, so a reason follows its name in brackets.
  json none = import({source("readme.txt"), src_ / "missing.png"});
  EXPECT_EQ(none["copied"], json::array());
  ASSERT_EQ(none["skipped"].size(), 2u);
  EXPECT_EQ(none["skipped"][0], "readme.txt");
  EXPECT_TRUE(none["skipped"][1].get<std::string>().starts_with("missing.png (")) << none["skipped"][1];
  // The answer still names the folder that would have been used.
  EXPECT_EQ(none["folder"], "readme");
  EXPECT_FALSE(fs::exists(inbox_ / "readme"));

  json empty = import({});
  EXPECT_TRUE(empty["folder"].get<std::string>().starts_with("import-"));
  // With nothing picked there is no name to borrow. The 7 is the length of "import-", and 36 more
  // characters must follow.
  EXPECT_EQ(empty["folder"].get<std::string>().size(), 7u + 36u);
  EXPECT_FALSE(fs::exists(inbox_ / empty["folder"].get<std::string>()));
}

TEST_F(VaultImport, WithALibraryRootTheInboxBecomesAContentRoot) {
  // The order matters: with a library root already there, the inbox is added second, as content,
  // and gets no state folder.
  fs::path lib = folder("lib");
  ok("caps_files_add_root", {{"pluginId", kScope}, {"path", lib.string()}});
  import({source("a.png")});
  json roots = ok("caps_files_status", {{"pluginId", kScope}})["roots"];
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]["path"], lib.string());
  EXPECT_EQ(roots[1]["kind"], "content");
  EXPECT_FALSE(fs::exists(inbox_ / ".artistvault"));
}

}  // namespace
}  // namespace novra::app::vault
