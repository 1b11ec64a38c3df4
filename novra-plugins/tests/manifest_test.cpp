/*
 * Runs the manifest reader over small chip folders and over parsed JSON. The load tests write a
 * manifest into a scratch folder, call load_plugin_manifest and compare status and reason word for
 * word, so a changed message breaks them. The last test skips the disk: it feeds JSON to
 * read_plugin_manifest and checks the grants, services and logic module derived from the result.
 */
#include "novra-plugins/manifest.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::plugins {
namespace {
using novra::testing::ScratchDir;
using novra::testing::write_file;

// The smallest manifest that loads as ok here; with() extends it, so it has to end in the brace
// that closes the outer object.
constexpr const char* kGood =
    R"({"schemaVersion": 1, "id": "chip", "version": "1.0.0", "engineApiRange": "0.28.0", "entry": {"ui": "index.html"}})";

// Removes the outer closing brace, appends the extra members and closes the object again: "wasm":
// null gives {..., "entry": {"ui": "index.html"}, "wasm": null}. The argument must be complete
// members without a leading or trailing comma.
std::string with(const std::string& extra) {
  std::string s = kGood;
  s.pop_back();
  return s + ", " + extra + "}";
}

struct Case {
  const char* name;
  std::string manifest;  // empty: no manifest.json
  PluginStatus status;
  // Compared in full, so it stays empty when the status is ok.
  std::string reason;
};

TEST(Manifest, LoadChecksInOrder) {
  // Where a manifest has two problems, the expected reason shows which check comes first: schema 2
  // with a numeric version reports the version's type, and a manifest without id and entry reports
  // id. Columns count from 1 and point at the character that stopped the parser. In {"id": 1,}
  // that is the closing brace, the tenth character; in {} {} it is the second opening brace, the
  // fourth. A null is accepted for a whole wasm or capabilities section, but not for engine or for
  // the fields inside capabilities tried here.
  const Case cases[] = {
      {"good", kGood, PluginStatus::ok, ""},
      {"no file", "", PluginStatus::corrupt, "manifest.json unreadable: No such file or directory"},
      {"not utf-8", "{\"id\": \"\xff\"}", PluginStatus::corrupt, "manifest.json unreadable: stream did not contain valid UTF-8"},
      {"trailing comma", "{\"id\": 1,}", PluginStatus::corrupt, "manifest.json invalid JSON: trailing comma at line 1 column 10"},
      {"bom", "\xEF\xBB\xBF{}", PluginStatus::corrupt, "manifest.json invalid JSON: expected value at line 1 column 1"},
      {"second value", "{} {}", PluginStatus::corrupt, "manifest.json invalid JSON: trailing characters at line 1 column 4"},
      {"top level string", R"("x")", PluginStatus::corrupt,
       "manifest missing required fields: invalid type: string \"x\", expected struct PluginManifest"},
      {"no entry", R"({"schemaVersion": 1, "id": "chip", "version": "1", "engineApiRange": "0"})", PluginStatus::corrupt,
       "manifest missing required fields: missing field `entry`"},
      {"no id nor entry", R"({"schemaVersion": 1, "version": "1", "engineApiRange": "0"})", PluginStatus::corrupt,
       "manifest missing required fields: missing field `id`"},
      {"schema 2", R"({"schemaVersion": 2, "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "index.html"}})",
       PluginStatus::corrupt, "unsupported schemaVersion 2"},
      {"schema as string", R"({"schemaVersion": "1", "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "index.html"}})",
       PluginStatus::corrupt, "manifest missing required fields: invalid type: string \"1\", expected u32"},
      {"schema 1.0", R"({"schemaVersion": 1.0, "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "index.html"}})",
       PluginStatus::corrupt, "manifest missing required fields: invalid type: floating point `1.0`, expected u32"},
      {"type problem beats schema", R"({"schemaVersion": 2, "id": "chip", "version": 1, "engineApiRange": "0", "entry": {"ui": "index.html"}})",
       PluginStatus::corrupt, "manifest missing required fields: invalid type: integer `1`, expected a string"},
      {"id case", R"({"schemaVersion": 1, "id": "Chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "index.html"}})",
       PluginStatus::corrupt, "manifest id Chip != dir name chip"},
      {"ui is a folder", R"({"schemaVersion": 1, "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "assets"}})",
       PluginStatus::corrupt, "UI entry assets missing from package"},
      {"ui outside", R"({"schemaVersion": 1, "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "../other/index.html"}})",
       PluginStatus::corrupt, "UI entry ../other/index.html is not a path inside the package"},
      {"wasm absolute", R"({"schemaVersion": 1, "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "index.html", "wasm": "/bin/x.wasm"}})",
       PluginStatus::corrupt, "WASM entry /bin/x.wasm is not a path inside the package"},
      {"missing wasm file loads", R"({"schemaVersion": 1, "id": "chip", "version": "1", "engineApiRange": "0", "entry": {"ui": "index.html", "wasm": "logic.wasm"}})",
       PluginStatus::ok, ""},
      {"null sections", with(R"("wasm": null, "capabilities": null)"), PluginStatus::ok, ""},
      {"engine null", with(R"("engine": null)"), PluginStatus::corrupt,
       "manifest missing required fields: invalid type: null, expected struct PluginEngineDeps"},
      {"grants null", with(R"("capabilities": {"grants": null})"), PluginStatus::corrupt,
       "manifest missing required fields: invalid type: null, expected a sequence"},
      {"description null", with(R"("capabilities": {"mcpExport": [{"id": "a", "description": null}]})"), PluginStatus::corrupt,
       "manifest missing required fields: invalid type: null, expected a string"},
      {"timeout -1", with(R"("wasm": {"timeoutMs": -1})"), PluginStatus::corrupt,
       "manifest missing required fields: invalid value: integer `-1`, expected u64"},
      {"timeout 2.5", with(R"("wasm": {"timeoutMs": 2.5})"), PluginStatus::corrupt,
       "manifest missing required fields: invalid type: floating point `2.5`, expected u64"},
      {"memory too big", with(R"("wasm": {"memoryMaxMb": 4294967296})"), PluginStatus::corrupt,
       "manifest missing required fields: invalid value: integer `4294967296`, expected u32"},
      {"root without alias", with(R"("capabilities": {"fsRoots": [{"prompt": "x"}]})"), PluginStatus::corrupt,
       "manifest missing required fields: missing field `alias`"},
      {"incompatible", R"({"schemaVersion": 1, "id": "chip", "version": "1", "engineApiRange": "0.29", "entry": {"ui": "index.html"}})",
       PluginStatus::incompatible, "requires engine API 0.29 but this build is 0.28.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The folder name is what the manifest id must equal, letter case included, so "Chip" fails
    // against "chip".
    auto folder = dir / "chip";
    // Both exist in each round, so a UI entry fails only because of what the manifest says. The
    // assets folder lets "ui is a folder" name a path that exists and still be refused. No
    // logic.wasm is written, which the case about a missing wasm file relies on.
    write_file(folder / "index.html", "<html></html>");
    std::filesystem::create_directories(folder / "assets");
    if (!c.manifest.empty()) write_file(folder / "manifest.json", c.manifest);
    ManifestLoad load = load_plugin_manifest(folder, "chip");
    EXPECT_EQ(load.status, c.status);
    EXPECT_EQ(load.reason, c.reason);
    // An incompatible chip still gives its manifest and raw JSON; only a corrupt one gives
    // neither.
    EXPECT_EQ(load.manifest.has_value(), c.status != PluginStatus::corrupt);
    EXPECT_EQ(load.manifestJson.has_value(), c.status != PluginStatus::corrupt);
  }
}

TEST(Manifest, KeepsUnknownKeysAndLastDuplicate) {
  ScratchDir dir;
  write_file(dir / "chip/index.html", "x");
  write_file(dir / "chip/manifest.json",
             R"({"label": "Thumbs", "version": "0.9", "schemaVersion": 1, "id": "chip", "version": "1.0", "engineApiRange": "0.1",)"
             R"( "entry": {"ui": "index.html"}, "capabilities": {"extra": 1}})");
  ManifestLoad load = load_plugin_manifest(dir / "chip", "chip");
  // Stops here on failure, because the lines below dereference the optionals.
  ASSERT_EQ(load.status, PluginStatus::ok) << load.reason;
  // The document has "version" twice, 0.9 and then 1.0, and the later one counts.
  EXPECT_EQ(load.manifest->version, "1.0");
  // Keys that the typed manifest does not know, at the top or nested, remain readable in the raw
  // JSON.
  EXPECT_EQ((*load.manifestJson)["label"], "Thumbs");
  EXPECT_EQ((*load.manifestJson)["capabilities"]["extra"], 1);
}

TEST(Manifest, EffectiveGrants) {
  // "kv" stands in both the wasm capabilities and the grants, so the merged set must hold it once.
  // The other sections each turn into grants with a prefix of their own.
  auto doc = nlohmann::json::parse(
      R"({"schemaVersion": 1, "id": "c", "version": "1", "engineApiRange": "0", "entry": {"ui": "i"},
          "wasm": {"capabilities": ["kv"]},
          "capabilities": {"grants": ["data:doc", "kv"], "notify": {"scopes": ["team"]},
                           "bus": {"serves": ["thumbs"], "topics": ["ready"]}, "mcpExport": [{"id": "sync"}],
                           "fsRoots": [{"alias": "library"}]}})");
  // Only the JSON is read here, so the entry "i" needs no file behind it.
  auto m = read_plugin_manifest(doc);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(plugin_effective_grants(*m),
            (std::set<std::string>{"kv", "data:doc", "notify:team", "bus:serve:thumbs", "bus:pub:ready", "mcp-export:sync"}));
  // Serving follows bus.serves alone: "ready" is a topic the chip publishes, not a service it
  // offers.
  EXPECT_TRUE(plugin_serves(*m, "thumbs"));
  EXPECT_FALSE(plugin_serves(*m, "ready"));
  // Declaring a folder root does not by itself grant reading it.
  EXPECT_FALSE(plugin_effective_grants(*m).contains("fs:read:library"));
  // A default manifest names no capabilities and no wasm entry, so it yields no grants and no
  // module path.
  PluginManifest bare;
  EXPECT_TRUE(plugin_effective_grants(bare).empty());
  EXPECT_FALSE(plugin_logic_module("/x", bare).has_value());
}

}  // namespace
}  // namespace novra::plugins
