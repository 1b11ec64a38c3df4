/*
 * Bakes preview images by command and follows each to the places it must reach: the thumbnail
 * pool, where its hash is its name, the device's own state document and the index entry. The
 * fixture renders a small PNG and gets its base64 text and hash from outside programs, so the
 * expected names and values do not come from the code under test.
 */
#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/own_state.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using nlohmann::json;

class BakePreview : public testing::VaultFixture {
 protected:
  void SetUp() override {
    lib_ = folder("lib");
    lib_id_ = ok("caps_files_add_root", {{"pluginId", "lib"}, {"path", lib_.string()}})["id"];
    fs::path png = dir_ / "render.png";
    auto made = novra::testing::run_program({"/usr/bin/convert", "-size", "4x4", "xc:green", png.string()});
    ASSERT_EQ(made.exit_code, 0);
    auto b64 = novra::testing::run_program({"/usr/bin/base64", "-w0", png.string()});
    auto b3 = novra::testing::run_program({"b3sum", "--no-names", png.string()});
    ASSERT_EQ(b64.exit_code, 0);
    ASSERT_EQ(b3.exit_code, 0);
    png_b64_ = b64.out;
    // The hash is 64 hex digits; the cut drops the newline after them.
    png_hex_ = b3.out.substr(0, 64);
  }
  void index(std::vector<stores::IndexEntry> entries) {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    ASSERT_TRUE(stores::write_index_entries(catalog->value, lib_id_, entries));
  }
  stores::IndexEntry model(std::string id, std::optional<std::uint32_t> meshes) {
    stores::IndexEntry e;
    e.id = std::move(id);
    e.relPath = e.id + ".glb";
    e.kind = stores::AssetKind::model;
    e.ext = "glb";
    e.meshCount = meshes;
    // A start value that no test bakes, so a changed count must come from the bake.
    e.triCount = 99;
    return e;
  }
  json own_doc() {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    // Reading the file itself shows that the bake reached the disk and not just the store in
    // memory.
    return json::parse(novra::testing::read_file(*stores::own_state_doc_path(catalog->value)));
  }
  std::vector<stores::IndexEntry> entries() {
    auto catalog = store("lib");
    std::lock_guard lock(catalog->mutex);
    return stores::read_index_entries(catalog->value, lib_id_);
  }
  std::string bake(const std::string& id, json stats = nullptr, std::string scope = "lib") {
    json args = {{"pluginId", scope}, {"id", id}, {"pngBase64", png_b64_}};
    // Null statistics leave the key out of the call altogether.
    if (!stats.is_null()) args["stats"] = stats;
    return run("caps_files_bake_preview", args);
  }

  fs::path lib_;
  std::string lib_id_, png_b64_, png_hex_;
};

TEST_F(BakePreview, StoresThePoolImageRecordsItAndPointsTheEntryAtIt) {
  index({model("m1", std::nullopt), model("m4", 4)});
  // The pool spreads images over folders named by the first two hex digits of the hash.
  fs::path pooled = lib_ / ".artistvault" / "thumbs" / png_hex_.substr(0, 2) / (png_hex_ + ".png");

  ASSERT_EQ(bake("m1", {{"verts", 10}, {"tris", 12}, {"bbox", {1, 2, 3}}}), "ok:null");
  EXPECT_TRUE(fs::exists(pooled));
  json doc = own_doc();
  EXPECT_EQ(doc["assets"]["m1"]["thumb"]["v"], png_hex_);
  EXPECT_EQ(doc["assets"]["m1"]["thumb"]["source"], "ui");
  EXPECT_EQ(doc["assets"]["m1"]["stats"]["v"], json::parse(R"({"verts":10,"tris":12,"bbox":[1.0,2.0,3.0]})"));
  // A bake with statistics logs two activities, the image first. Counting from the end skips
  // whatever was logged before.
  auto n = doc["activity"].size();
  EXPECT_EQ(doc["activity"][n - 2]["op"], "bake");
  EXPECT_EQ(doc["activity"][n - 2]["d"], "ui");
  EXPECT_EQ(doc["activity"][n - 1]["op"], "bake.stats");
  EXPECT_EQ(store_changes().size(), 2u);  // adding the root, then the bake

  // The array form; an entry with meshes keeps its count.
  ASSERT_EQ(bake("m4", {10, 7, {0.5, 0.5, 0.5}}), "ok:null");
  auto after = entries();
  EXPECT_EQ(after[0].thumbRel, png_hex_.substr(0, 2) + "/" + png_hex_ + ".png");
  EXPECT_EQ(after[0].thumbState, stores::ThumbState::ready);
  EXPECT_EQ(after[0].triCount, 12u);
  // The entry for m1 had no mesh count, and the bake sets it to 1; m4 below keeps its 4. Both
  // triangle counts change from 99 to the baked values.
  EXPECT_EQ(after[0].meshCount, 1u);
  EXPECT_EQ(after[1].triCount, 7u);
  EXPECT_EQ(after[1].meshCount, 4u);

  // Again, without statistics: the same pool file, a new reading, no statistics entry.
  std::int64_t before = own_doc()["assets"]["m1"]["thumb"]["hlc"];
  ASSERT_EQ(bake("m1"), "ok:null");
  doc = own_doc();
  EXPECT_GT(doc["assets"]["m1"]["thumb"]["hlc"].get<std::int64_t>(), before);
  EXPECT_EQ(doc["activity"].back()["op"], "bake");
  // A bake without statistics leaves the earlier count of 12 alone.
  EXPECT_EQ(entries()[0].triCount, 12u);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(lib_ / ".artistvault" / "thumbs")) files += e.is_regular_file();
  // Three bakes for two assets used the same bytes, so they share one file.
  EXPECT_EQ(files, 1u);

  // An id no index holds still gets its cell.
  ASSERT_EQ(bake("nowhere"), "ok:null");
  EXPECT_EQ(own_doc()["assets"]["nowhere"]["thumb"]["v"], png_hex_);
}

TEST_F(BakePreview, RefusesBadInput) {
  const std::string prefix = R"(err:{"code":"invalidArgument","message":"bad base64: )";
  // Decoding is strict: missing padding, a space inside, a trailing newline and characters outside
  // the alphabet are each refused. The well-formed text is "aGVsbG8=", the bytes of "hello".
  for (const char* text : {"aGVsbG8", "aGVs bG8=", "aGVsbG8=\n", "****"}) {
    EXPECT_TRUE(run("caps_files_bake_preview", {{"pluginId", "lib"}, {"id", "m"}, {"pngBase64", text}}).starts_with(prefix)) << text;
  }
  // Bytes that are no PNG are stored all the same.
  EXPECT_EQ(run("caps_files_bake_preview", {{"pluginId", "lib"}, {"id", "m"}, {"pngBase64", "aGVsbG8="}}), "ok:null");
  // In turn: an array without its box, a negative triangle count, and a box of two numbers.
  for (const json& stats : {json{10, 12}, json{{"verts", 1}, {"tris", -1}, {"bbox", {1, 2, 3}}},
                            json{{"verts", 1}, {"tris", 1}, {"bbox", {1, 2}}}}) {
    EXPECT_TRUE(bake("m", stats).starts_with("err:")) << stats;
  }
}

TEST_F(BakePreview, WithoutLibraryRootTheImageLandsInTheLocalFolder) {
  EXPECT_EQ(bake("m", nullptr, "other"), R"(err:{"code":"io","message":"no library root configured"})");
  // The image is stored before the missing root is noticed, so the file remains although the
  // command answered with an error.
  EXPECT_TRUE(fs::exists(stores::artistvault_dir() / "thumbs-local" / png_hex_.substr(0, 2) / (png_hex_ + ".png")));
}

}  // namespace
}  // namespace novra::app::vault
