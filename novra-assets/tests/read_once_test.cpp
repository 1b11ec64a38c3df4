// The readers that take a file's content already read (the vault's first
// scan reads each file once) give what the same readers give from the file
// itself: the same facts, the same thumbnail, the same error text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "novra-assets/file_bytes.hpp"
#include "novra-assets/fuzz/fuzz_input.hpp"
#include "novra-assets/model_stats.hpp"
#include "novra-assets/sniff.hpp"
#include "novra-assets/thumb.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets {
namespace {
namespace fs = std::filesystem;
using testing::ScratchDir;

const char* kConvert = "/usr/bin/convert";

// ASSERT_EQ leaves just this function, so after a failed convert the caller still adds the path to
// its list and goes on.
void make_image(const fs::path& p, const std::string& size, const std::string& fill) {
  auto r = testing::run_program({kConvert, "-size", size, fill, p.string()});
  ASSERT_EQ(r.exit_code, 0) << p << ": " << r.err;
}

// A failed read is recorded and then stands as empty content, so the comparison that follows still
// runs.
std::vector<std::uint8_t> content(const fs::path& p) {
  auto r = read_whole_file(p);
  EXPECT_TRUE(r.has_value()) << p;
  return r ? *r : std::vector<std::uint8_t>{};
}

template <class T>
void expect_same(const std::expected<T, AssetError>& got, const std::expected<T, AssetError>& want) {
  // Two results that differ print as "a result against a result"; error text shows up where a side
  // failed.
  EXPECT_TRUE(fuzz::same_outcome(got, want)) << (got ? "a result" : got.error().text) << " against "
                                              << (want ? "a result" : want.error().text);
}

// Pictures made by ImageMagick, whole and cut short, and files that only
// claim a picture's extension.
std::vector<fs::path> pictures(const ScratchDir& dir) {
  // Yields 25 paths: seven images in three forms (whole, cut, head) and four hand-written files.
  std::vector<fs::path> out;
  const std::vector<std::pair<std::string, std::string>> made = {
      {"a.png", "plasma:"},         {"b.jpg", "plasma:"}, {"c.tga", "gradient:red-blue"},
      {"d.exr", "gradient:white-black"}, {"e.hdr", "gradient:white-black"}, {"f.psd", "xc:green"},
      {"g.png", "xc:none"}};
  for (const auto& [name, fill] : made) {
    make_image(dir / name, "1200x90", fill);
    out.push_back(dir / name);
    // Cut at two thirds: headers are whole, pixel data is not.
    const std::string whole = testing::read_file(dir / name);
    // The prefix goes before the name, so cut-a.png keeps the extension that the tests hand to the
    // readers.
    const fs::path cut = dir / ("cut-" + name);
    testing::write_file(cut, whole.substr(0, whole.size() * 2 / 3));
    out.push_back(cut);
    const fs::path head = dir / ("head-" + name);
    // Twelve bytes take in the 8-byte PNG signature but end before the first chunk's type.
    testing::write_file(head, whole.substr(0, 12));
    out.push_back(head);
  }
  testing::write_file(dir / "h.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="20"><circle r="9" fill="red"/></svg>)");
  testing::write_file(dir / "i.svg", "<svg");
  testing::write_file(dir / "j.png", "");
  testing::write_file(dir / "k.exr", "not an exr at all, just text");
  for (const char* name : {"h.svg", "i.svg", "j.png", "k.exr"}) out.push_back(dir / name);
  return out;
}

TEST(ReadOnce, SniffFromBytesIsSniffFromTheFile) {
  ScratchDir dir;
  for (const fs::path& p : pictures(dir)) {
    SCOPED_TRACE(p.filename().string());
    // extension() includes the dot, which substr(1) drops; a path without an extension would make
    // substr throw.
    const std::string ext = p.extension().string().substr(1);
    const auto bytes = content(p);
    // Damaged files count as much as whole ones here, since an error must match too.
    expect_same(asset_sniff(p, bytes, ext), asset_sniff(p, ext));
  }
}

TEST(ReadOnce, ThumbnailFromBytesIsThumbnailFromTheFile) {
  ScratchDir dir;
  const std::vector<fs::path> files = pictures(dir);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& p = files[i];
    SCOPED_TRACE(p.filename().string());
    const std::string ext = p.extension().string().substr(1);
    const auto bytes = content(p);
    // Each in a pool of its own, under a hash of its own: no thumbnail is
    // answered from the other's.
    const char* hex = "0123456789abcdef";
    // Two hex digits of i keep the hashes apart for up to 256 files: 20 gives "14beef".
    const std::string hash = std::string{hex[i / 16 % 16], hex[i % 16]} + "beef";
    auto from_file = asset_make_thumb(p, ext, hash, 128, dir / "pool-file");
    auto from_bytes = asset_make_thumb(p, bytes, ext, hash, 128, dir / "pool-bytes");
    expect_same(from_bytes, from_file);
    // Without a thumbnail on both sides there are no files to compare; the outcomes were already
    // checked above.
    if (!from_file || !from_bytes) continue;
    // Compares the stored image bytes, which the returned paths alone say nothing about.
    EXPECT_EQ(testing::read_file(dir / "pool-bytes" / from_bytes->thumbRel),
              testing::read_file(dir / "pool-file" / from_file->thumbRel));
  }
}

TEST(ReadOnce, ModelStatsFromBytesAreStatsFromTheFile) {
  ScratchDir dir;
  testing::write_file(dir / "m.mtl", "newmtl red\nnewmtl blue\n");
  // Sound models stand beside faulty ones: b.obj names a missing material file and a vertex 9
  // where one exists, f.gltf breaks off inside its JSON, and g.glb stops after its four-byte
  // magic.
  const std::vector<std::pair<std::string, std::string>> models = {
      {"a.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\n"},
      {"b.obj", "mtllib missing.mtl\nv 0 0 0\nf 1 2 9\n"},
      {"c.stl", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nendloop\nendfacet\nendsolid t\n"},
      {"d.stl", "neither binary nor ascii"},
      {"e.gltf", R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{}},{"attributes":{}}]}]})"},
      {"f.gltf", R"({"asset":)"},
      {"g.glb", "glTF"},
      {"h.fbx", "Kaydara"},
  };
  for (const auto& [name, text] : models) {
    SCOPED_TRACE(name);
    const fs::path p = dir / name;
    testing::write_file(p, text);
    const std::string ext = p.extension().string().substr(1);
    const auto bytes = content(p);
    // The path still goes along with the bytes: a.obj refers to m.mtl, whose content is not among
    // them.
    expect_same(asset_model_stats(p, bytes, ext), asset_model_stats(p, ext));
  }
}

}  // namespace
}  // namespace novra::assets
