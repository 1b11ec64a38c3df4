// The asset list end to end: the real program headless, a chip's library
// scanned from real files, listed, tagged and joined by another device's
// document, then the program started again on the same data root: the
// first listings after the start answer what the last ones before it did.
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/tests/headless_program.hpp"
#include "src/tests/installed_chip.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

json ok(const app::testing::HeadlessProgram& program, const std::string& command, const json& args) {
  const std::string got = program.call(command, args);
  EXPECT_TRUE(got.starts_with("ok:")) << command << ": " << got;
  return got.starts_with("ok:") ? json::parse(got.substr(3)) : json();
}

json list(const app::testing::HeadlessProgram& program, const json& query) {
  return ok(program, "caps_files_list_assets", {{"pluginId", "lister"}, {"query", query}});
}

TEST(VaultListingEndToEnd, ListingsAfterARestartAnswerAsBefore) {
  testing::ScratchDir scratch;
  const fs::path data = scratch / "data";
  const fs::path library = scratch / "library";
  app::testing::write_installed_chip(data / "plugins", "lister", {{"grants", {"files:library"}}});
  // Small models in a few folders, sizes repeating, dated back so the scan takes them now.
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) {
    fs::path file = library / fmt::format("set{}", i % 4) / fmt::format("{}Part{:02}.obj", i % 3 ? "" : "big", i);
    novra::testing::write_file(file, fmt::format("# part {}\nv 0 0 0\nv 1 0 0\nv 0 1 {}\nf 1 2 3\n{}", i, i, std::string(i % 5 * 10, ' ')));
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  const json queries[] = {json::object(),
                          {{"sort", "size"}, {"sortDir", "desc"}, {"limit", 7}, {"offset", 3}},
                          {{"text", "BIG"}},
                          {{"tags", {"hero"}}},
                          {{"text", "clay"}}};
  std::vector<json> before;
  {
    app::testing::HeadlessProgram program(NOVRA_PROGRAM, data);
    ok(program, "caps_files_set_library_root", {{"pluginId", "lister"}, {"path", library.string()}});
    ok(program, "caps_files_scan", {{"pluginId", "lister"}});
    // The scan runs on its own thread; the list fills when its root is written.
    json all;
    for (int i = 0; i < 2000; ++i) {
      all = list(program, {{"limit", 500}});
      if (all.value("total", 0) == kFiles) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(all["total"], kFiles);
    std::vector<std::string> ids;
    for (const json& item : all["items"]) ids.push_back(item["id"]);
    ok(program, "caps_files_set_tags",
       {{"pluginId", "lister"}, {"assetIds", {ids[0], ids[5], ids[9]}}, {"add", {"hero"}}, {"remove", json::array()}});
    // Another device's document arrives in the shared state folder.
    // Its tag cell is a minute newer than this device's edit.
    const std::int64_t later = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() + 60'000;
    json other = {{"v", 1}, {"deviceId", "dev-other"}, {"user", "someone"}, {"hlc", later},
                  {"assets", {{ids[9], {{"tags", {{"hero", {{"on", false}, {"hlc", later}}}}},
                                        {"fields", {{"description", {{"v", "Red clay"}, {"hlc", 4}}}}}}},
                              {ids[2], {{"deleted", {{"v", true}, {"hlc", 4}}}}}}},
                  {"aliases", json::object()}, {"materials", json::object()}, {"drawovers", json::object()},
                  {"activity", json::array()}};
    novra::testing::write_file(library / ".artistvault" / "state" / "dev-other.json", other.dump(2));
    json after = list(program, {{"limit", 500}});
    EXPECT_EQ(after["total"], kFiles - 1);
    for (const json& q : queries) before.push_back(list(program, q));
    EXPECT_EQ(before[3]["total"], 2);  // the other device's later cell took the tag off one
    EXPECT_EQ(before[4]["total"], 1);
    ASSERT_TRUE(program.terminate(std::chrono::seconds(30)));
  }
  app::testing::HeadlessProgram restarted(NOVRA_PROGRAM, data);
  for (std::size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(list(restarted, queries[i]), before[i]) << queries[i];
}

}  // namespace
}  // namespace novra
