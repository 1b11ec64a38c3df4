/*
 * Checks the triangle and mesh counts taken from model files, and the error texts for files that
 * are refused. Small builders assemble GLB and binary STL content in memory; run_cases writes each
 * table row to a scratch folder, calls asset_model_stats and compares the counts or the start of
 * the error. The material and dispatch tests arrange their own files, since they depend on
 * neighbouring files or on files being absent. The last test compares the counts with those of the
 * assimp program, where it is installed.
 */
#include "novra-assets/model_stats.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::assets {
namespace {

using testing::ScratchDir;

// Writes the lowest byte first whatever the host's byte order: 300 is 0x012C and gives 2C 01 00
// 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Builds a 12-byte header, then a JSON chunk with its 8-byte chunk header, then `extra` as it
// stands. The total length counts `extra` too, so a row that adds a bad chunk is refused for that
// chunk and not for a wrong header. For the JSON "{}" the chunk length is 2, the body 10 bytes and
// the total 22. The JSON is not padded.
std::string glb(const std::string& json, std::uint32_t version = 2, std::string extra = "") {
  std::string body = le32(static_cast<std::uint32_t>(json.size())) + "JSON" + json + extra;
  return "glTF" + le32(version) + le32(static_cast<std::uint32_t>(12 + body.size())) + body;
}

// The layout is an 80-byte header, a 4-byte count and 50 bytes for each triangle, so n = 1 gives
// 134 bytes. `extra` adds bytes that the count does not cover.
std::string binary_stl(std::uint32_t n, std::size_t extra = 0) {
  std::string s(80, ' ');
  s.replace(0, 5, "solid");  // a binary header may start like ASCII
  s += le32(n);
  s += std::string(50 * static_cast<std::size_t>(n) + extra, '\0');
  return s;
}

// The primitives cover the ways to count. Indices win over POSITION, so the first gives 36 / 3 =
// 12 and not 8 / 3. Without indices the POSITION count is used, and 8 / 3 truncates to 2. With
// neither, as in the NORMAL one, the primitive adds nothing.
const char* kCube = R"({"asset":{"version":"2.0"},
  "accessors":[{"componentType":5126,"count":8,"type":"VEC3"},
               {"componentType":5123,"count":36,"type":"SCALAR"},
               {"componentType":5123,"count":9,"type":"SCALAR"},
               {"componentType":5123,"count":7,"type":"SCALAR"}],
  "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1},
                           {"attributes":{"POSITION":0}},
                           {"attributes":{"NORMAL":0}},
                           {"attributes":{"POSITION":0},"indices":2,"mode":0}]},
            {"primitives":[{"attributes":{"POSITION":0},"indices":3}]}]})";

// A row with `stats` must succeed with those counts, and its `error` is not looked at. A row with
// nullopt must fail with a text that starts with `error`.
struct Case {
  std::string name;
  std::string content;
  std::string ext;
  std::optional<ModelStats> stats;
  std::string error;  // a prefix of the error text
};

// The extension goes to the reader as the table spells it, so rows such as "GLB" also test case
// folding. A wrong outcome leaves this function at the ASSERT and the rows after it do not run,
// while a wrong count is only recorded and the loop goes on.
void run_cases(const std::vector<Case>& cases) {
  ScratchDir dir;
  for (const auto& c : cases) {
    const auto path = dir / (c.name + "." + c.ext);
    testing::write_file(path, c.content);
    auto r = asset_model_stats(path, c.ext);
    if (c.stats) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
      EXPECT_EQ(r->triCount, c.stats->triCount) << c.name;
      EXPECT_EQ(r->meshCount, c.stats->meshCount) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_TRUE(r.error().text.starts_with(c.error)) << c.name << ": " << r.error().text;
    }
  }
}

TEST(ModelStatsGltf, CountingRulesTable) {
  // The two misnamed rows show that the content, not the extension, tells GLB from JSON. A mesh
  // counts even when it has no primitives. The "buffers-never-loaded" row names a file that does
  // not exist and still gives 6 / 3 = 2, since the accessor's count is enough. "BIN\0" is built
  // with an explicit length because a plain literal would end at its zero byte.
  run_cases({
      // 12 + 2 + 0 + 3 (points counted like triangles) + 2 (7 / 3 truncates)
      {"cube", kCube, "gltf", ModelStats{19, 2}, ""},
      {"cube-in-glb", glb(kCube), "glb", ModelStats{19, 2}, ""},
      {"glb-named-gltf", glb(kCube, 2, le32(4) + std::string("BIN\0", 4) + "abcd"), "gltf", ModelStats{19, 2}, ""},
      {"json-named-glb", kCube, "GLB", ModelStats{19, 2}, ""},
      {"no-primitives", R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[]},{"primitives":[]}]})", "gltf",
       ModelStats{0, 2}, ""},
      {"no-meshes", R"({"asset":{"version":"2.0"}})", "gltf", ModelStats{0, 0}, ""},
      {"buffers-never-loaded",
       R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":99,"uri":"missing.bin"}],
           "bufferViews":[{"buffer":0,"byteLength":99}],
           "accessors":[{"bufferView":0,"componentType":5125,"count":6,"type":"SCALAR"}],
           "meshes":[{"primitives":[{"attributes":{},"indices":0}]}]})",
       "gltf", ModelStats{2, 1}, ""},
  });
}

TEST(ModelStatsGltf, RefusedDocumentsTable) {
  const std::string p = "model_stats: gltf parse: ";
  // Each GLB row breaks one thing and keeps the rest consistent, so the expected text names that
  // one cause. In "json-chunk-too-long" the header's 24 bytes are all there, but the chunk claims
  // 100 where 4 follow. In "length-past-end" the chunk is left as built and the file is cut to 40
  // bytes, short of the total in its header. The "empty" row fixes only the common prefix.
  run_cases({
      {"dangling-indices",
       R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{},"indices":4}]}]})", "gltf",
       std::nullopt, p + "invalid glTF: meshes[0].primitives[0].indices: Index out of range;"},
      {"dangling-node-mesh", R"({"asset":{"version":"2.0"},"nodes":[{"mesh":0}]})", "gltf", std::nullopt,
       p + "invalid glTF:"},
      {"missing-asset", R"({"meshes":[]})", "gltf", std::nullopt, p + "missing field `asset`"},
      {"missing-primitives", R"({"asset":{"version":"2.0"},"meshes":[{}]})", "gltf", std::nullopt,
       p + "missing field `primitives`"},
      {"missing-count", R"({"asset":{"version":"2.0"},"accessors":[{"componentType":5126,"type":"VEC3"}]})", "gltf",
       std::nullopt, p + "missing field `count`"},
      {"negative-index",
       R"({"asset":{"version":"2.0"},"meshes":[{"primitives":[{"attributes":{"POSITION":-1}}]}]})", "gltf",
       std::nullopt, p + "invalid type"},
      {"syntax", R"({"asset":)", "gltf", std::nullopt, p + "[json.exception.parse_error"},
      {"empty", "", "gltf", std::nullopt, p},
      {"version-1", glb(kCube, 1), "glb", std::nullopt, p + "unsupported version"},
      {"short-header", "glTF\x02", "glb", std::nullopt, p + "could not completely read the object"},
      {"length-past-end", glb(kCube).substr(0, 40), "glb", std::nullopt, p + "could not completely read the object"},
      {"json-chunk-too-long",
       "glTF" + le32(2) + le32(12 + 8 + 4) + le32(100) + "JSON" + "{}  ", "glb", std::nullopt,
       p + "JSON chunk length exceeds that of slice"},
      {"bin-first", "glTF" + le32(2) + le32(12 + 8) + le32(0) + std::string("BIN\0", 4), "glb", std::nullopt,
       p + "was not expecting BIN chunk"},
      {"two-json", glb(kCube, 2, le32(2) + "JSON{}"), "glb", std::nullopt, p + "was not expecting JSON chunk"},
      {"unknown-chunk", glb(kCube, 2, le32(0) + "XXXX"), "glb", std::nullopt, p + "unknown chunk type"},
      {"bin-too-long", glb(kCube, 2, le32(50) + std::string("BIN\0", 4) + "ab"), "glb", std::nullopt,
       p + "BIN chunk length exceeds that of slice"},
  });
}

TEST(ModelStatsStl, BinaryAndAsciiTable) {
  // The same text is expected whichever of the two forms the file came closer to.
  const std::string refused = "model_stats: unrecognized STL (neither valid binary nor ASCII 'solid')";
  // A binary file is known by its size, 84 + 50 * n, even though its header starts with "solid":
  // "one-binary" read as ASCII would give no triangles. "binary-plus-one" has 135 bytes instead of
  // 134, and its header is overwritten so that the ASCII form cannot take it either. In ASCII
  // files only the whole word "facet" counts, so "facets", "xfacet" and "endfacet" add nothing.
  // Unicode spaces separate words, but a cut-off sequence sticks to its word, which leaves 2 in
  // "unicode-space". Several solids are still one mesh.
  run_cases({
      {"empty-binary", binary_stl(0), "stl", ModelStats{0, 1}, ""},
      {"one-binary", binary_stl(1), "STL", ModelStats{1, 1}, ""},
      {"many-binary", binary_stl(1000), "stl", ModelStats{1000, 1}, ""},
      {"binary-plus-one", [] { auto s = binary_stl(1, 1); s.replace(0, 5, "xxxxx"); return s; }(), "stl",
       std::nullopt, refused},
      {"ascii", "solid t\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n endloop\n endfacet\n"
                " facet normal 0 0 1\n endfacet\nendsolid t\n",
       "stl", ModelStats{2, 1}, ""},
      {"leading-space", " \r\n\t solid x\nfacet\tfacet\nfacets\nxfacet\nendsolid", "stl", ModelStats{2, 1}, ""},
      {"unicode-space", "\xE2\x80\x83solid\xC2\xA0" "facet\xE3\x80\x80" "facet\xE2\x80" " facet", "stl",
       ModelStats{2, 1}, ""},
      {"two-solids", "solid a\nfacet\nendsolid a\nsolid b\nfacet\nendsolid b\n", "stl", ModelStats{2, 1}, ""},
      {"capitals", "SOLID x\nfacet\n", "stl", std::nullopt, refused},
      {"short", "soli", "stl", std::nullopt, refused},
      {"nothing", "", "stl", std::nullopt, refused},
  });
}

// A polygon with n corners gives n - 2 triangles: 2 for the quad and 3 for the pentagon. The group
// rows fit one rule: a new name closes the current model only if it already has faces, and the
// last model is counted even when empty. So "g c" followed directly by "g d" adds nothing, while a
// trailing "o empty" makes a second mesh.
TEST(ModelStatsObj, ReaderTable) {
  const std::string p = "model_stats: obj parse: ";
  // Holds five vertices, so 1 to 5 are the valid positions and "-3 -2 -1" means 3, 4 and 5. It has
  // no texture coordinates or normals, which is why the rows that refer to them without adding any
  // are out of bounds.
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\n";
  run_cases({
      {"quad", square + "f 1 2 3 4\n", "obj", ModelStats{2, 1}, ""},
      {"pentagon", square + "f 1 2 3 4 5\n", "OBJ", ModelStats{3, 1}, ""},
      {"relative", square + "f -3 -2 -1\n", "obj", ModelStats{1, 1}, ""},
      {"slashes", square + "vt 0 0\nvn 0 0 1\nf 1/1/1 2//1 3/1\n", "obj", ModelStats{1, 1}, ""},
      {"groups", square + "o a\nf 1 2 3\ng b\nf 1 2 3 4\ng c\ng d\nf 2 3 4\n", "obj", ModelStats{4, 3}, ""},
      {"leading-group", "g first\n" + square + "f 1 2 3\n", "obj", ModelStats{1, 1}, ""},
      {"trailing-empty-group", square + "f 1 2 3\no empty\n", "obj", ModelStats{1, 2}, ""},
      {"no-faces", square, "obj", ModelStats{0, 1}, ""},
      // Lines add two indices per segment and points one; together 6 = 2 triangles.
      {"lines-and-points", square + "l 1 2\nf 3\nf 4\nl 1 2\n", "obj", ModelStats{2, 1}, ""},
      {"comments", "# header\n" + square + "f 1 2 3 # trailing\n", "obj", std::nullopt, p + "face parse error"},
      {"crlf", "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nf 1 2 3\r\n", "obj", ModelStats{1, 1}, ""},
      {"out-of-bounds", square + "f 1 2 9\n", "obj", std::nullopt, p + "face vertex index out of bounds"},
      {"zero-index", square + "f 0 1 2\n", "obj", std::nullopt, p + "face vertex index out of bounds"},
      {"texcoord-bounds", square + "f 1/1 2/1 3/1\n", "obj", std::nullopt, p + "face texcoord index out of bounds"},
      {"normal-bounds", square + "f 1//2 2//2 3//2\n", "obj", std::nullopt, p + "face normal index out of bounds"},
      {"colour-bounds", "v 0 0 0 1 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n", "obj", std::nullopt,
       p + "face vertex color index out of bounds"},
      {"bad-position", "v 1 2\n", "obj", std::nullopt, p + "position parse error"},
      {"bad-normal", "vn 1 x 2\n", "obj", std::nullopt, p + "normal parse error"},
      {"bad-texcoord", "vt 1\n", "obj", std::nullopt, p + "texcoord parse error"},
      {"bad-face", square + "f 1 2 a\n", "obj", std::nullopt, p + "face parse error"},
      {"four-parts", square + "f 1/1/1/1 2 3\n", "obj", std::nullopt, p + "face parse error"},
      {"empty-face", square + "f\n", "obj", std::nullopt, p + "invalid polygon"},
      {"empty-usemtl", square + "usemtl\n", "obj", std::nullopt, p + "material parse error"},
      {"invalid-utf8", square + "g \xFF\n", "obj", std::nullopt, p + "read error"},
      {"missing-mtllib", "mtllib nowhere.mtl\n" + square + "usemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n", "obj",
       ModelStats{2, 1}, ""},
  });
}

TEST(ModelStatsObj, KnownMaterialChangeStartsANewModel) {
  ScratchDir dir;
  testing::write_file(dir / "look.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  // Naming red again does not split the model; only the change to blue does. Three faces therefore
  // give 3 triangles in 2 meshes.
  testing::write_file(dir / "m.obj", "mtllib look.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl red\nf 1 2 3\n"
                                     "usemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n");
  EXPECT_EQ(asset_model_stats(dir / "m.obj", "obj").value(), (ModelStats{3, 2}));
  // A library outside the model's folder is never read.
  testing::write_file(dir / "escape.obj", "mtllib ../" + dir.path().filename().string() +
                                              "/look.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl red\nf 1 2 3\n"
                                              "usemtl blue\nf 1 2 3\n");
  // The path leads back to the very library that was read above, so one mesh instead of two shows
  // that the name was refused for leaving the folder, not because nothing was there.
  EXPECT_EQ(asset_model_stats(dir / "escape.obj", "obj").value(), (ModelStats{2, 1}));
}

// A library name that leads to something other than a regular file in the
// model's folder is read as no library: a FIFO would stall the scan until a
// writer came, a link to /dev/zero would never end a line.
TEST(ModelStatsObj, MaterialLibraryMustBeARegularFileInTheFolder) {
  ScratchDir dir;
  testing::write_file(dir / "look.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  ASSERT_EQ(::mkfifo((dir / "pipe.mtl").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.mtl");
  // The target is a good library in the same folder, so only the link itself can be the reason for
  // not reading it.
  std::filesystem::create_symlink("look.mtl", dir / "link.mtl");
  std::filesystem::create_directory(dir / "folder.mtl");
  // The body makes the count tell whether the library was read: with red and blue known it would
  // be 2 meshes, and with unknown materials it stays 1.
  const std::string body = "v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n";
  for (const char* library : {"pipe.mtl", "zero.mtl", "link.mtl", "folder.mtl"}) {
    const auto model = dir / (std::string(library) + ".obj");
    testing::write_file(model, "mtllib " + std::string(library) + "\n" + body);
    // The reader runs on its own thread so that this one can stop waiting after ten seconds. The
    // wait does not end the reader, and both get() and the future's destructor block until it
    // returns.
    auto counted = std::async(std::launch::async, [&] { return asset_model_stats(model, "obj"); });
    if (counted.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << library << ": the reader is still waiting on the library";
      // Lets a reader blocked on the FIFO see its end, so that the test ends.
      const int writer = ::open((dir / "pipe.mtl").c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open fails at once when nobody is reading the FIFO, so there may be no
      // descriptor to close. Closing it leaves the FIFO without a writer, which the reader sees as
      // end of file.
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(counted.get().value(), (ModelStats{2, 1})) << library;
  }
}

TEST(ModelStats, DispatchByExtension) {
  ScratchDir dir;
  // The file does not exist and the call still succeeds, so an FBX gets empty counts without being
  // opened.
  EXPECT_EQ(asset_model_stats(dir / "missing.fbx", "fbx").value(), ModelStats{});
  EXPECT_EQ(asset_model_stats(dir / "missing.fbx", "FBX").value(), ModelStats{});
  // None of these files exist either, yet the error is about the extension, which shows that it is
  // checked before the file is opened. The message carries the lower-cased form: "PNG" is reported
  // as 'png'.
  EXPECT_EQ(asset_model_stats(dir / "x.ply", "ply").error().text, "model_stats: not a model extension 'ply'");
  EXPECT_EQ(asset_model_stats(dir / "x", "").error().text, "model_stats: not a model extension ''");
  EXPECT_EQ(asset_model_stats(dir / "x.png", "PNG").error().text, "model_stats: not a model extension 'png'");
  // The OBJ reader reports a failed open in its own words as part of parsing, while GLB and STL
  // share an "open: " prefix followed by details that the test leaves free.
  EXPECT_EQ(asset_model_stats(dir / "missing.obj", "obj").error().text, "model_stats: obj parse: open file failed");
  EXPECT_TRUE(asset_model_stats(dir / "missing.glb", "glb").error().text.starts_with("model_stats: open: "));
  EXPECT_TRUE(asset_model_stats(dir / "missing.stl", "stl").error().text.starts_with("model_stats: open: "));
}

// Models written by assimp, checked against assimp's own counts. The source
// is all triangles and quads in separate objects, where assimp's meshes and
// triangulated faces mean the same as our meshes and triangles.
TEST(ModelStats, AgreesWithAssimp) {
  if (!testing::program_available("assimp")) GTEST_SKIP() << "assimp is not installed";
  ScratchDir dir;
  // OBJ numbers vertices across the whole file, so the cube uses 1 to 8, the triangle 9 to 11 and
  // the last object 12 to 16.
  std::string obj = "o cube\n";
  for (const char* v : {"0 0 0", "1 0 0", "1 1 0", "0 1 0", "0 0 1", "1 0 1", "1 1 1", "0 1 1"})
    obj += std::string("v ") + v + "\n";
  obj += "f 1 2 3 4\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
  obj += "o tri\nv 3 0 0\nv 4 0 0\nv 4 1 0\nf 9 10 11\n";
  obj += "o fan\nv 5 0 0\nv 6 0 0\nv 6 1 0\nv 5.5 2 0\nv 5 1 0\nf 12 13 14 15 16\n";
  testing::write_file(dir / "source.obj", obj);

  // Reads the counts from the printed report. EXPECT is used because ASSERT cannot return from a
  // function that gives a value; if a line is missing, the failure is recorded and converting the
  // empty match then throws, which also fails the test.
  auto assimp_counts = [](const std::filesystem::path& path) {
    auto r = testing::run_program({"assimp", "info", path.string()});
    std::smatch meshes, faces;
    EXPECT_TRUE(std::regex_search(r.out, meshes, std::regex(R"(Meshes:\s+(\d+))"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, faces, std::regex(R"(Faces:\s+(\d+))"))) << r.out;
    return ModelStats{std::stoull(faces[1]), static_cast<std::uint32_t>(std::stoul(meshes[1]))};
  };
  const ModelStats source = asset_model_stats(dir / "source.obj", "obj").value();
  // The cube's 6 quads give 12 triangles, the single triangle 1 and the five-cornered face 3,
  // which makes 16 in 3 objects. Fixing the source first means that a later mismatch points at the
  // exported format.
  EXPECT_EQ(source, (ModelStats{16, 3}));
  EXPECT_EQ(source, assimp_counts(dir / "source.obj"));

  struct Export {
    const char* format;
    const char* file;
    bool meshes_agree;  // STL merges everything into one mesh, as our count does
  };
  for (const Export e : {Export{"gltf2", "out.gltf", true}, Export{"glb2", "out.glb", true},
                         Export{"stl", "ascii.stl", true}, Export{"stlb", "binary.stl", true},
                         Export{"obj", "again.obj", true}}) {
    const auto out = dir / e.file;
    // The format goes in the same argument as its flag, as in "-fgltf2". A failed export ends the
    // test, since there would be no file to compare.
    ASSERT_EQ(testing::run_program({"assimp", "export", (dir / "source.obj").string(), out.string(),
                                 std::string("-f") + e.format}).exit_code, 0) << e.format;
    // extension() keeps the dot, which the reader does not expect, so ".gltf" is cut to "gltf".
    const std::string ext = out.extension().string().substr(1);
    auto ours = asset_model_stats(out, ext);
    ASSERT_TRUE(ours.has_value()) << e.format << ": " << ours.error().text;
    const ModelStats theirs = assimp_counts(out);
    EXPECT_EQ(ours->triCount, theirs.triCount) << e.format;
    if (e.meshes_agree) {
      EXPECT_EQ(ours->meshCount, theirs.meshCount) << e.format;
    }
  }
}

}  // namespace
}  // namespace novra::assets
