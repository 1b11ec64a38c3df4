/*
 * Tests how the vault lists assets, as a flat page and as a grid of bundles. Most tests skip
 * scanning: they put made-up entries straight into the catalog with index(), write another
 * device's state document into the library folder, and then query through the commands. What a
 * listing shows is thus entries joined with merged state, such as tags, descriptions, deletions
 * and aliases. One test compares the kept view with a listing made anew after each kind of change,
 * and the last one scans real images.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "testing/run_program.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/state_doc.hpp"
#include "novra-vault/asset_query.hpp"
#include "novra-vault/scan_state.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using nlohmann::json;
using stores::AssetKind;
using stores::IndexEntry;

// Makes an entry without touching a file. The time is ten times the size, so sorting by time or by
// size gives the same order, and the height equals the width, so one number sets the resolution.
IndexEntry entry(std::string id, std::string rel, AssetKind kind, std::uint64_t size = 1,
                 std::optional<std::uint32_t> width = std::nullopt) {
  IndexEntry e;
  e.id = std::move(id);
  e.relPath = std::move(rel);
  e.kind = kind;
  // The extension keeps its case: "dir/alpha.PNG" gives "PNG". For a path without a dot, rfind
  // gives npos, adding 1 wraps to 0, and the whole path becomes the extension.
  e.ext = e.relPath.substr(e.relPath.rfind('.') + 1);
  e.sizeBytes = size;
  e.mtimeMs = static_cast<std::int64_t>(size) * 10;
  e.width = width;
  e.height = width;
  return e;
}

class VaultQuery : public testing::VaultFixture {
 protected:
  // lib_ is added first and serves as the library root: its .artistvault folder is where the tests
  // put state documents and expect thumbnails.
  void SetUp() override {
    lib_ = folder("lib");
    content_ = folder("content");
    lib_id_ = ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", lib_.string()}})["id"];
    content_id_ = ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", content_.string()}})["id"];
  }
  // Replaces what the root's index held. A failed ASSERT leaves just this helper, not the calling
  // test.
  void index(const std::string& root, std::vector<IndexEntry> entries) {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    ASSERT_TRUE(stores::write_index_entries(catalog->value, root, entries));
  }
  // Another device's document in the shared state folder.
  void other_device_doc(const stores::StateDoc& doc) {
    // Nothing is told about the new document; the next listing has to find it by itself.
    ASSERT_TRUE(stores::write_state_doc(doc, lib_ / ".artistvault" / "state" / (doc.deviceId + ".json")));
  }
  json list(json query) { return ok("caps_files_list_assets", {{"pluginId", "lib"}, {"query", query}}); }
  std::vector<std::string> paths(const json& page) {
    std::vector<std::string> out;
    for (const auto& item : page["items"]) out.push_back(item["relPath"]);
    return out;
  }

  fs::path lib_, content_;
  std::string lib_id_, content_id_;
};

TEST_F(VaultQuery, FiltersSortsAndPages) {
  // The two paths that differ only in case fix how ties are broken. "dir/alpha.PNG" and the model
  // have no width, which the resolution and width cases rely on.
  index(lib_id_, {entry("i1", "Zeta.png", AssetKind::image, 30, 64), entry("i2", "dir/alpha.PNG", AssetKind::image, 10),
                  entry("m1", "models/Chair.glb", AssetKind::model, 20), entry("i3", "dir/Alpha.png", AssetKind::image, 5, 2048)});
  index(content_id_, {entry("t1", "wood_basecolor.jpg", AssetKind::texture, 40, 512)});

  // The total counts the matches before paging: offset 1 with limit 2 gives the second and third
  // path, yet a total of 5. Names sort without regard to case, so "wood" comes before "Zeta". An
  // unknown sort or direction, such as "Size" or "DESC", falls back to the default order instead
  // of failing. An entry without a width counts as 0: minWidth 1 drops it, while minWidth 0 keeps
  // it.
  struct Case {
    json query;
    std::vector<std::string> paths;
    std::uint64_t total;
  } cases[] = {
      {json::object(), {"dir/Alpha.png", "dir/alpha.PNG", "models/Chair.glb", "wood_basecolor.jpg", "Zeta.png"}, 5},
      {{{"sortDir", "desc"}}, {"Zeta.png", "wood_basecolor.jpg", "models/Chair.glb", "dir/alpha.PNG", "dir/Alpha.png"}, 5},
      {{{"sortDir", "DESC"}}, {"dir/Alpha.png", "dir/alpha.PNG", "models/Chair.glb", "wood_basecolor.jpg", "Zeta.png"}, 5},
      {{{"sort", "size"}}, {"dir/Alpha.png", "dir/alpha.PNG", "models/Chair.glb", "Zeta.png", "wood_basecolor.jpg"}, 5},
      {{{"sort", "Size"}}, {"dir/Alpha.png", "dir/alpha.PNG", "models/Chair.glb", "wood_basecolor.jpg", "Zeta.png"}, 5},
      {{{"sort", "resolution"}, {"sortDir", "desc"}}, {"dir/Alpha.png", "wood_basecolor.jpg", "Zeta.png", "models/Chair.glb", "dir/alpha.PNG"}, 5},
      {{{"text", "ALPHA"}}, {"dir/Alpha.png", "dir/alpha.PNG"}, 2},
      {{{"text", ""}}, {"dir/Alpha.png", "dir/alpha.PNG", "models/Chair.glb", "wood_basecolor.jpg", "Zeta.png"}, 5},
      {{{"kinds", {"model", "texture"}}}, {"models/Chair.glb", "wood_basecolor.jpg"}, 2},
      {{{"kinds", json::array()}, {"exts", json::array()}}, {"dir/Alpha.png", "dir/alpha.PNG", "models/Chair.glb", "wood_basecolor.jpg", "Zeta.png"}, 5},
      {{{"exts", {"PNG"}}}, {"dir/Alpha.png", "dir/alpha.PNG", "Zeta.png"}, 3},
      {{{"minWidth", 1}}, {"dir/Alpha.png", "wood_basecolor.jpg", "Zeta.png"}, 3},
      {{{"minWidth", 0}, {"maxWidth", 600}}, {"dir/alpha.PNG", "models/Chair.glb", "wood_basecolor.jpg", "Zeta.png"}, 4},
      {{{"rootId", "nope"}}, {}, 0},
      {{{"limit", 2}, {"offset", 1}}, {"dir/alpha.PNG", "models/Chair.glb"}, 5},
      {{{"limit", 0}}, {}, 5},
      {{{"offset", 9}}, {}, 5},
      {{{"tags", {"x"}}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.dump());
    json page = list(c.query);
    EXPECT_EQ(paths(page), c.paths);
    EXPECT_EQ(page["total"], c.total);
    // The answer's offset is cut to the total, so asking for 9 of 5 reports 5.
    EXPECT_EQ(page["offset"], std::min<std::uint64_t>(c.query.value("offset", 0), c.total));
  }
  json only = list({{"rootId", content_id_}});
  ASSERT_EQ(only["items"].size(), 1u);
  EXPECT_EQ(only["items"][0]["rootId"], content_id_);
}

// The view kept between listings answers as listing anew does, through
// every kind of change it must follow: the first read and the warm one,
// another device's document changing between two reads, this device's
// edits, a root's index written again and a root removed.
TEST_F(VaultQuery, KeptViewAnswersAsAFreshMerge) {
  // Mixed case, letters outside ASCII and nested folders, so that sorting and text search meet
  // more than plain names.
  const char* names[] = {"Brick.png", "brick.PNG", "wood_basecolor.jpg", "wood_normal.jpg", "Chair.glb",
                         "ünï/Été.png", "a/b/deep.tga", "dup.png"};
  const AssetKind kinds[] = {AssetKind::image, AssetKind::texture, AssetKind::model};
  // Entry i depends on nothing but the tag and i, so a later call with a smaller n gives the same
  // entries cut short.
  auto make = [&](const std::string& root_tag, int n) {
    std::vector<IndexEntry> out;
    for (int i = 0; i < n; ++i) {
      // The folder repeats after 5 and the name after 8, so entries 40 apart share a path, and a
      // size as well. Their order then hangs on the last tie-break.
      std::string rel = fmt::format("{}/{}", i % 5, names[i % 8]);
      // Every seventh id is shared by both roots; sizes and widths repeat, for ties.
      IndexEntry e = entry(i % 7 == 0 ? fmt::format("same{}", i) : fmt::format("{}{}", root_tag, i), rel,
                           kinds[i % 3], static_cast<std::uint64_t>(i % 4), i % 3 ? std::optional<std::uint32_t>(i % 6 * 100) : std::nullopt);
      // i % 8 is 0 or 4 whenever i divides by 4, so the keys are mat0 and mat4 and nothing else.
      if (i % 4 == 0) e.materialKey = fmt::format("mat{}", i % 8);
      if (i % 9 == 0) e.hydration = stores::Hydration::placeholder;
      out.push_back(std::move(e));
    }
    return out;
  };
  index(lib_id_, make("l", 120));
  index(content_id_, make("c", 90));
  stores::StateDoc other;
  other.deviceId = "dev-elsewhere";
  other.hlc = 100;
  // Some of these ids have no entry: make() calls numbers 0 and 21 same0 and same21, so the state
  // for l0 and l21 belongs to no listed asset.
  auto tag_every = [&](int step, const std::string& tag, std::int64_t hlc) {
    for (int i = 0; i < 120; i += step) other.assets[fmt::format("l{}", i)].tags[tag] = {true, hlc};
  };
  tag_every(3, "Hero", 10);
  other.assets["l5"].fields.description = core::Lww<std::string>{"Red CLAY wall", 10};
  // same14 is in both roots, so this one deletion bears on two entries.
  other.assets["same14"].deleted = {true, 10};
  other.assets["c8"].deleted = {true, 10};
  // c10 takes on the state of l5, including the description that the "clay" query looks for.
  other.aliases["c10"] = {"l5", 10};
  other_device_doc(other);

  // There are 210 entries at first, so offset 1000 lies past the end. The largest possible offset
  // would wrap around if a limit were simply added to it.
  const json queries[] = {
      json::object(),
      {{"sortDir", "desc"}},
      {{"sort", "size"}, {"limit", 500}},
      {{"sort", "size"}, {"sortDir", "desc"}, {"offset", 40}, {"limit", 30}},
      {{"sort", "mtime"}, {"offset", 150}},
      {{"sort", "resolution"}, {"sortDir", "desc"}, {"limit", 7}},
      {{"text", "BRICK"}},
      {{"text", "clay"}},
      {{"text", "her"}, {"sort", "size"}},
      {{"text", "été"}},
      {{"tags", {"Hero"}}, {"sortDir", "desc"}},
      {{"tags", {"Hero", "Later"}}},
      {{"kinds", {"model", "texture"}}, {"exts", {"PNG", "glb"}}},
      {{"hydration", "placeholder"}},
      {{"rootId", content_id_}, {"sort", "size"}},
      {{"materialKey", "mat4"}},
      {{"minWidth", 100}, {"maxWidth", 400}, {"maxHeight", 300}},
      {{"offset", 1000}},
      {{"offset", std::numeric_limits<std::uint64_t>::max()}, {"text", "a"}},
      {{"limit", 0}},
  };
  // Each query is listed anew once and then twice from the kept view: the first of these may have
  // to catch up with the change, the second finds it already current. Comparing the text makes the
  // order and each field count.
  auto compare = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const json& q : queries) {
      SCOPED_TRACE(q.dump());
      auto query = read_asset_query(core::json::ValueRef(q));
      ASSERT_TRUE(query);
      auto anew = core::json::to_text(vault_list_assets_anew(vault(), "lib", *query));
      EXPECT_EQ(core::json::to_text(vault_list_assets(vault(), "lib", *query)), anew);
      EXPECT_EQ(core::json::to_text(vault_list_assets(vault(), "lib", *query)), anew);  // warm
    }
  };
  compare("first reads");

  // The changes carry clock 20 and so win over those made at 10. The document keeps its file name
  // and its hlc of 100, so neither shows that it has changed.
  tag_every(4, "Later", 20);
  other.assets["l3"].tags["Hero"] = {false, 20};
  // A deletion can be taken back: the later false brings same14 into the listing again.
  other.assets["same14"].deleted = {false, 20};
  other.assets["l7"].deleted = {true, 20};
  other.aliases["c10"] = {"l6", 20};
  other_device_doc(other);
  compare("another device's document changed");

  // One asset from each root and one that both share, so the edit reaches entries in both indexes.
  ok("caps_files_set_tags", {{"pluginId", "lib"}, {"assetIds", {"c1", "l2", "same0"}}, {"add", {"Later"}}, {"remove", {"Hero"}}});
  compare("this device's edit");

  // Numbers 60 to 119 leave the index, while the other device's document still holds state for
  // some of them.
  std::vector<IndexEntry> fewer = make("l", 60);
  fewer.push_back(entry("new1", "new/Brick.png", AssetKind::image, 3, 200));
  index(lib_id_, fewer);
  compare("a root's index written again");

  std::vector<IndexEntry> batch = make("l", 80);
  batch.push_back(entry("new2", "new/zz.png", AssetKind::image, 9, 300));
  {
    // The block ends before compare runs, so the catalog's mutex is free again when the listing
    // starts.
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    // Entries reach the catalog by another call here than in index(), and the kept view must
    // notice this way too.
    stores::hold_index_entries(catalog->value, lib_id_, batch);
  }
  compare("a scan's batch");

  // The shared ids stay listed through the library root, and the query that names the removed root
  // must still give equal answers.
  ok("caps_files_remove_root", {{"pluginId", "lib"}, {"id", content_id_}});
  compare("a root removed");
}

TEST_F(VaultQuery, PageLengthIsCappedAt500) {
  std::vector<IndexEntry> many;
  for (int i = 0; i < 600; ++i) many.push_back(entry(fmt::format("e{}", i), fmt::format("f{:03}.png", i), AssetKind::image));
  index(lib_id_, many);
  // Without a limit a page holds 200 items. A limit of 1000 is lowered to 500 rather than refused,
  // and the total still says 600.
  EXPECT_EQ(list(json::object())["items"].size(), 200u);
  json page = list({{"limit", 1000}});
  EXPECT_EQ(page["items"].size(), 500u);
  EXPECT_EQ(page["total"], 600);
}

TEST_F(VaultQuery, UnreadableQueriesAreRefusedBeforeTheBody) {
  // Unknown kinds and hydration names are refused, unlike unknown sort names. 4294967296 is one
  // more than 32 bits can hold, and 1.5 is not a whole number.
  for (const json& q : {json{{"kinds", {"picture"}}}, json{{"hydration", "cloud"}}, json{{"offset", nullptr}},
                        json{{"limit", -1}}, json{{"minWidth", 1.5}}, json{{"minWidth", 4294967296}}, json{{"tags", "a"}}}) {
    EXPECT_TRUE(run("caps_files_list_assets", {{"pluginId", "lib"}, {"query", q}}).starts_with("err:")) << q;
    EXPECT_TRUE(run("caps_files_list_grid", {{"pluginId", "lib"}, {"query", q}}).starts_with("err:")) << q;
  }
  // A null limit counts as no limit given, whereas a null offset is refused above. Unknown keys
  // are ignored.
  EXPECT_TRUE(list({{"limit", nullptr}, {"unknown", 1}}).is_object());
}

TEST_F(VaultQuery, MergedStateGivesTagsDescriptionsAndHidesDeletedAssets) {
  index(lib_id_, {entry("a1", "brick.png", AssetKind::image), entry("a2", "gone.png", AssetKind::image),
                  entry("alias", "copy.png", AssetKind::image), entry("a3", "plain.png", AssetKind::image)});
  stores::StateDoc doc;
  doc.deviceId = "dev-elsewhere";
  doc.hlc = 50;
  doc.assets["a1"].tags["Hero"] = {true, 10};
  // A tag set to false is a removed one, so "old" must not show up among the item's tags.
  doc.assets["a1"].tags["old"] = {false, 10};
  doc.assets["a1"].fields.description = core::Lww<std::string>{"Red Clay", 10};
  doc.assets["a2"].deleted = {true, 10};
  // "alias" has no state of its own. It shows the tag of a1 and is found by the description of a1.
  doc.aliases["alias"] = {"a1", 10};
  other_device_doc(doc);

  json page = list(json::object());
  EXPECT_EQ(page["total"], 3);
  std::map<std::string, json> tags;
  for (const auto& item : page["items"]) tags[item["relPath"]] = item["tags"];
  EXPECT_EQ(tags, (std::map<std::string, json>{{"brick.png", {"Hero"}}, {"copy.png", {"Hero"}}, {"plain.png", json::array()}}));
  EXPECT_EQ(paths(list({{"tags", {"Hero"}}})), (std::vector<std::string>{"brick.png", "copy.png"}));
  // The tag filter needs the exact case. The text filter ignores case and takes parts of words, so
  // "her" finds the tag "Hero".
  EXPECT_TRUE(paths(list({{"tags", {"hero"}}})).empty());
  EXPECT_EQ(paths(list({{"text", "clay"}})), (std::vector<std::string>{"brick.png", "copy.png"}));
  EXPECT_EQ(paths(list({{"text", "her"}})), (std::vector<std::string>{"brick.png", "copy.png"}));

  // The grid hides it too.
  json grid = ok("caps_files_list_grid", {{"pluginId", "lib"}, {"query", json::object()}});
  EXPECT_EQ(grid["total"], 3);
  // The totals alone would not tell which asset was left out, so the ids are checked as well.
  for (const auto& item : grid["loose"]) EXPECT_NE(item["id"], "a2");
}

TEST_F(VaultQuery, ItemsCarryEveryKnownFieldAndThumbPathOnlyWithALibrary) {
  IndexEntry full = entry("b1", "a.png", AssetKind::texture, 7, 16);
  full.channels = 4;
  full.bitDepth = 8;
  full.hdr = false;
  full.channelRole = "normal";
  full.materialKey = "a";
  full.thumbRel = "ab/b1.png";
  full.error = "sniff: nope";
  full.fileIdHint = "hint";
  index(lib_id_, {full});
  json item = list(json::object())["items"][0];
  std::vector<std::string> keys;
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // This list is exact, so a field added to the answer must be added here. fileIdHint is set above
  // but is not sent, while thumbState is sent without being set here.
  EXPECT_EQ(keys, (std::vector<std::string>{"bitDepth", "channelRole", "channels", "error", "ext", "hdr", "height", "hydration", "id", "kind",
                                            "materialKey", "mtimeMs", "relPath", "rootId", "sizeBytes", "tags", "thumbPath", "thumbState", "width"}));
  EXPECT_EQ(item["thumbPath"], (lib_ / ".artistvault" / "thumbs" / "ab/b1.png").string());
  EXPECT_EQ(paths(list({{"materialKey", "a"}})).size(), 1u);
  EXPECT_TRUE(paths(list({{"materialKey", "b"}})).empty());

  // Without the library root the item loses its thumbnail path.
  ok("caps_files_remove_root", {{"pluginId", "lib"}, {"id", lib_id_}});
  // The same entry still carries its thumbRel, but there is no library folder left to resolve it
  // against.
  index(content_id_, {full});
  json bare = list(json::object())["items"][0];
  EXPECT_FALSE(bare.contains("thumbPath"));
  // An unset value is left out of the item instead of being sent as null.
  EXPECT_FALSE(bare.contains("triCount"));
}

TEST_F(VaultQuery, GridBundlesModelFoldersAcrossRoots) {
  IndexEntry chair = entry("m1", "chair/chair.obj", AssetKind::model);
  IndexEntry chair_glb = entry("m2", "chair/chair.glb", AssetKind::model);
  // This model lies in the content root, yet its thumbnail is expected below the library root,
  // where the thumbnails of both roots are kept.
  chair_glb.thumbRel = "m2/m2.png";
  index(lib_id_, {chair, entry("r1", "chair/render.png", AssetKind::image), entry("loose1", "photo.jpg", AssetKind::image)});
  index(content_id_, {chair_glb, entry("t1", "chair/tex/wood.png", AssetKind::texture)});
  // The grid takes no notice of the text or the limit: a text that matches nothing and a limit of
  // 0 still give the whole grid.
  json grid = ok("caps_files_list_grid", {{"pluginId", "lib"}, {"query", {{"text", "nothing matches"}, {"limit", 0}}}});
  ASSERT_EQ(grid["bundles"].size(), 1u);
  json b = grid["bundles"][0];
  EXPECT_EQ(b["key"], "chair");
  EXPECT_EQ(b["name"], "chair");
  EXPECT_EQ(b["primaryModelId"], "m2");
  // m2 leads although m1 was indexed first and sits in the library root.
  EXPECT_EQ(b["modelIds"], json({"m2", "m1"}));
  EXPECT_EQ(b["renderIds"], json({"r1"}));
  EXPECT_EQ(b["textureIds"], json({"t1"}));
  // Two models, the render and the texture. The texture lies one folder deeper, in chair/tex, and
  // still belongs to the bundle.
  EXPECT_EQ(b["memberCount"], 4);
  // The render has no thumbnail; the primary model's is used.
  EXPECT_EQ(b["thumbPath"], (lib_ / ".artistvault" / "thumbs" / "m2/m2.png").string());
  ASSERT_EQ(grid["loose"].size(), 1u);
  EXPECT_EQ(grid["loose"][0]["id"], "loose1");
  // A bundle counts as one, so five entries give one bundle and one loose photo.
  EXPECT_EQ(grid["total"], 2);

  // The root filter does apply to the grid: m2 and t1 are what the content root holds of the
  // bundle.
  json one_root = ok("caps_files_list_grid", {{"pluginId", "lib"}, {"query", {{"rootId", content_id_}}}});
  EXPECT_EQ(one_root["bundles"][0]["memberCount"], 2);
}

TEST_F(VaultQuery, GridFormsNoBundleAroundADeletedModel) {
  index(lib_id_, {entry("m1", "lamp/lamp.glb", AssetKind::model), entry("r1", "lamp/render.png", AssetKind::image)});
  stores::StateDoc doc;
  doc.deviceId = "dev-elsewhere";
  // With its only model deleted, the folder has nothing to form a bundle around, so the render is
  // listed loose.
  doc.assets["m1"].deleted = {true, 5};
  other_device_doc(doc);
  json grid = ok("caps_files_list_grid", {{"pluginId", "lib"}, {"query", json::object()}});
  EXPECT_EQ(grid["bundles"], json::array());
  ASSERT_EQ(grid["loose"].size(), 1u);
  EXPECT_EQ(grid["loose"][0]["id"], "r1");
  EXPECT_EQ(grid["total"], 1);
}

// Real files, scanned: the list shows what the scan measured.
TEST_F(VaultQuery, ScannedImagesAreListedWithTheirFacts) {
  // Scan state lives for the process: this scan has a scope of its own.
  const std::string scope = "lister";
  // The chip is new to the state, so the installed list is read again before the commands name
  // this scope.
  chip(scope, {"files:library"});
  state_->installed->value = plugins::plugins_scan_dirs();
  fs::path root = folder("scanned");
  for (const auto& [name, size] : {std::pair{"wide.png", "40x20"}, std::pair{"small.png", "8x8"}}) {
    auto r = novra::testing::run_program({"/usr/bin/convert", "-size", size, "xc:red", (root / name).string()});
    ASSERT_EQ(r.exit_code, 0);
    // Files written moments ago may still be in the making; the scan leaves them for later.
    fs::last_write_time(root / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ok("caps_files_add_root", {{"pluginId", scope}, {"path", root.string()}});
  ok("caps_files_scan", {{"pluginId", scope}});
  // Events without a task fall back to an empty object and label, so they are passed over instead
  // of throwing.
  auto done = [&] {
    for (const auto& [name, payload] : sink_.taken())
      if (json::parse(payload).value("task", json::object()).value("label", "") == "Scan complete") return true;
    return false;
  };
  bool finished = false;
  // Gives up after about a minute, so a scan that never completes fails the test instead of
  // hanging it.
  for (int i = 0; i < 6000 && !finished; ++i) {
    finished = done();
    if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(finished);
  // The event by itself doesn't show that the scan state has let go of its task, so that is waited
  // for too.
  for (int i = 0; i < 6000 && running_scan_task_id(*vault().scan_state(scope)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Sorting by resolution puts the 8x8 image first, so the second item is the 40x20 one checked
  // below.
  json page = ok("caps_files_list_assets", {{"pluginId", scope}, {"query", {{"sort", "resolution"}}}});
  ASSERT_EQ(page["total"], 2);
  EXPECT_EQ(page["items"][0]["relPath"], "small.png");
  EXPECT_EQ(page["items"][1]["width"], 40);
  EXPECT_EQ(page["items"][1]["height"], 20);
  // A scanned asset gets its id from the scan, not from a test as in the made-up entries above.
  EXPECT_TRUE(page["items"][1]["id"].get<std::string>().starts_with("blake3:"));
  ASSERT_TRUE(page["items"][1].contains("thumbPath"));
  EXPECT_TRUE(fs::exists(page["items"][1]["thumbPath"].get<std::string>()));
}

}  // namespace
}  // namespace novra::app::vault
