/*
 * Checks the path from URL to response in steps: first the name and the key alone, then whole
 * requests, and last the Brotli decoder. Requests run against the real embedded table, where the
 * expectations depend on what the build produced, and against small tables made in memory, where
 * the test chooses the bytes. Two tests skip their remaining checks when optional build results
 * are absent.
 */
#include "novra-ui/asset_serve.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace novra::ui {
namespace {

// Has no trailing slash, so appending a table key, which starts with "/", gives a complete URL.
constexpr std::string_view kOrigin = "novra://localhost";

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A small table built the way the generator builds the real one.
class TestTable {
 public:
  explicit TestTable(std::vector<std::pair<std::string, std::string>> files) {
    // AssetTable searches by bisection, so the files must be in key order before their entries are
    // made.
    std::sort(files.begin(), files.end());
    for (auto& [key, data] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
      // Goes in as the room available and comes back as the compressed length, which the entry and
      // the append below use.
      size_t n = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
      keys_.push_back(key);
      // The key stays empty for now: keys_ may still reallocate, and a view of a short string
      // stored inside the vector would then dangle. The blob's size before the append is this
      // stream's offset.
      entries_.push_back({"", blob_.size(), n});
      blob_.append(out.data(), n);
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_[i].key = keys_[i];
    // Built last, once the blob, keys and entries have stopped growing, because the table keeps
    // pointers into them. It is usable only as long as this object's members live.
    table_.emplace(reinterpret_cast<const unsigned char*>(blob_.data()), entries_, std::span<const std::string_view>{});
  }
  const AssetTable& get() const { return *table_; }

 private:
  std::string blob_;
  std::vector<std::string> keys_;
  std::vector<EmbeddedAsset> entries_;
  // Optional because AssetTable has no default constructor and can be made only at the end of the
  // constructor above.
  std::optional<AssetTable> table_;
};

TEST(RequestName, CutsOriginQueryFragmentAndDecodes) {
  // "%ZZ" is not a valid escape and stays as written, while "%FF" decodes to a byte that is not
  // UTF-8 and becomes U+FFFD, the bytes EF BF BD. The foreign host gives "index.html" because its
  // origin does not match and leaves the path empty, not because of its own path. The split
  // literal keeps the "b" of "byte" out of the hex escape.
  struct Case {
    std::string_view url, name;
  } cases[] = {
      {"novra://localhost", "index.html"},
      {"novra://localhost/", "index.html"},
      {"novra://localhost/index.html", "index.html"},
      {"novra://localhost/settings/team?tab=1#x", "settings/team"},
      {"novra://localhost/assets/", "assets"},
      {"novra://localhost/assets/tt.x%402023-A.js", "assets/tt.x@2023-A.js"},
      {"novra://localhost/a%ZZb", "a%ZZb"},
      {"novra://localhost/bad%FFbyte", "bad\xEF\xBF\xBD" "byte"},
      {"http://elsewhere/index.html", "index.html"},
      {"novra://localhost#frag", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_name(c.url, kOrigin), c.name) << c.url;
}

TEST(AssetKey, ComponentsJoinedUnderRoot) {
  struct Case {
    std::string_view name, key;
  } cases[] = {
      {"index.html", "/index.html"},     {"assets/x.js", "/assets/x.js"}, {"assets\\x.js", "/assets/x.js"},
      {"/assets/x.js", "/assets/x.js"},  {"../etc/passwd", "/../etc/passwd"}, {"./a", "/./a"},
      {"", "/"},                         {"a//b", "/a/b"},
  };
  // Keys are only compared with table keys, so "../etc/passwd" is ordinary text that keeps its
  // dots.
  for (const auto& c : cases) EXPECT_EQ(asset_key(c.name), c.key) << c.name;
}

TEST(ServeEmbedded, RootAndOriginGiveTheMainPage) {
  const auto& table = embedded_assets();
  const std::string index = text_of(table.get("/index.html").value());
  // The last four addresses have no entry under any of the three keys tried, so they end at the
  // main page. The missing script is still text/html, as the page's leading bytes are recognised
  // before the ".js" extension is considered.
  for (std::string_view url : {"novra://localhost/", "novra://localhost", "novra://localhost/settings?x=1#y",
                               "novra://localhost/assets", "novra://localhost/assets/missing-ABC.js",
                               "novra://localhost/../../etc/passwd"}) {
    auto r = serve_app_request(table, url, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html") << url;
    // The served page has passed through the UTF-8 repair and the expected text has not, so
    // equality also shows that the embedded page needed none.
    EXPECT_EQ(text_of(r.body), index) << url;
  }
  EXPECT_NE(index.find("<title>Novra</title>"), std::string::npos);
  EXPECT_NE(index.find("novra.metro.theme"), std::string::npos);
}

TEST(ServeEmbedded, EveryEntryDecompressesAndModulesAreScripts) {
  const auto& table = embedded_assets();
  // Guards against a loop that checks nothing: without a script under /assets/ the expectations
  // inside the condition would not run.
  bool saw_module = false;
  for (const auto& e : table.iter()) {
    ASSERT_TRUE(table.get(e.key).has_value()) << e.key;
    if (e.key.starts_with("/assets/") && e.key.ends_with(".js")) {
      saw_module = true;
      // Scripts have no signature, so the type comes from the extension; this would fail if a
      // module's first bytes happened to match a row.
      EXPECT_EQ(serve_app_request(table, std::string(kOrigin) + std::string(e.key), kOrigin).content_type,
                "text/javascript");
    }
  }
  EXPECT_TRUE(saw_module);
  EXPECT_TRUE(table.contains("/genie.html"));
  // "/genie" is not a key itself; the second try, with ".html" added, finds the page.
  EXPECT_EQ(serve_app_request(table, "novra://localhost/genie", kOrigin).body, table.get("/genie.html").value());
  EXPECT_EQ(serve_app_request(table, "novra://localhost/novra.svg", kOrigin).content_type, "image/svg+xml");
}

// Only the build's hashed files may be kept by a browser: pages, the files
// kept at fixed names and the page that answers a missing file may not.
TEST(ServeEmbedded, OnlyHashedFilesAreImmutable) {
  const auto& table = embedded_assets();
  std::string module;
  for (const auto& e : table.iter()) {
    if (e.key.starts_with("/assets/") && e.key.ends_with(".js")) module = std::string(e.key);
  }
  // An empty name would turn the next request into one for the main page.
  ASSERT_FALSE(module.empty());
  EXPECT_TRUE(serve_app_request(table, std::string(kOrigin) + module, kOrigin).immutable);
  // The last two addresses lie under /assets/ but are answered by the main page. The flag follows
  // the key that was found, so they must not be kept.
  for (std::string_view url : {"novra://localhost/", "novra://localhost/index.html", "novra://localhost/genie",
                               "novra://localhost/novra.svg", "novra://localhost/assets/missing-ABC.js",
                               "novra://localhost/assets"}) {
    EXPECT_FALSE(serve_app_request(table, url, kOrigin).immutable) << url;
  }
}

// The 3D decoders come byte for byte from three's package, the floors are
// the binary FBX files the build made with Blender (or absent without it).
TEST(ServeEmbedded, DecodersAndFloorsAreServedAtTheirAddresses) {
  const auto& table = embedded_assets();
  // The comparison needs the installed node modules in the source tree, not just the built
  // program.
  const std::filesystem::path libs = std::filesystem::path(NOVRA_SOURCE_DIR) / "ui/node_modules/three/examples/jsm/libs";
  struct Case {
    std::string_view key;
    std::string_view type;
    std::string_view from;
  };
  // The list's type is spelled out because nested braces alone give the loop nothing to deduce it
  // from. The README expects text/html, since "md" has no row among the extensions.
  for (const Case& c : std::initializer_list<Case>{
           {"/vendor/three/draco/draco_decoder.wasm", "application/wasm", "draco/draco_decoder.wasm"},
           {"/vendor/three/draco/draco_wasm_wrapper.js", "text/javascript", "draco/draco_wasm_wrapper.js"},
           {"/vendor/three/draco/draco_decoder.js", "text/javascript", "draco/draco_decoder.js"},
           {"/vendor/three/draco/gltf/draco_decoder.wasm", "application/wasm", "draco/gltf/draco_decoder.wasm"},
           {"/vendor/three/basis/basis_transcoder.js", "text/javascript", "basis/basis_transcoder.js"},
           {"/vendor/three/basis/basis_transcoder.wasm", "application/wasm", "basis/basis_transcoder.wasm"},
           {"/vendor/three/basis/README.md", "text/html", "basis/README.md"},
       }) {
    // Binary mode prevents newline translation, which would spoil a comparison of bytes on some
    // platforms.
    std::ifstream in(libs / c.from, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto r = serve_app_request(table, std::string(kOrigin) + std::string(c.key), kOrigin);
    EXPECT_EQ(r.content_type, c.type) << c.key;
    EXPECT_EQ(text_of(r.body), want) << c.key;
  }
  // Placed after the decoder checks, so those run whether or not the floors were built.
  if (!table.contains("/vendor/floor/Floor_Basic.fbx")) GTEST_SKIP() << "built without blender: no floor models";
  for (std::string_view key : {"/vendor/floor/Floor_Basic.fbx", "/vendor/floor/TT_Scifi.fbx"}) {
    const auto r = serve_app_request(table, std::string(kOrigin) + std::string(key), kOrigin);
    // Neither the signature table nor the extension table knows FBX, so the default type applies.
    EXPECT_EQ(r.content_type, "text/html") << key;
    EXPECT_TRUE(text_of(r.body).starts_with("Kaydara FBX Binary")) << key;
  }
}

// The web build's lighting pack (drawn by ImageMagick at build time) sits
// under its base address: the list, and each picture it names.
TEST(ServeEmbedded, BuiltInLightingPackIsServedUnderItsBase) {
  const auto& table = embedded_assets();
  const std::string base = "/plugins/vault-lighting/assets/hdri/";
  if (!table.contains(base + "manifest.json")) GTEST_SKIP() << "built without ImageMagick: the lighting pack has no environments";
  const auto list = serve_app_request(table, std::string(kOrigin) + base + "manifest.json", kOrigin);
  EXPECT_EQ(list.content_type, "application/json");
  const auto entries = nlohmann::json::parse(text_of(list.body));
  // Stops here if the manifest is not a list, before its elements are read as objects.
  ASSERT_TRUE(entries.is_array());
  EXPECT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    // The manifest names its pictures relative to the base address, so the base is put in front of
    // each. Both types are expected from the signatures of the pictures, and at() throws if a
    // field is missing.
    const auto picture = serve_app_request(table, std::string(kOrigin) + base + e.at("base").get<std::string>(), kOrigin);
    EXPECT_EQ(picture.content_type, "image/jpeg") << e.dump();
    const auto gain = serve_app_request(table, std::string(kOrigin) + base + e.at("gainMap").get<std::string>(), kOrigin);
    EXPECT_EQ(gain.content_type, "image/png") << e.dump();
    EXPECT_GT(e.at("meta").at("maxContentBoost").get<double>(), 1.0) << e.dump();
  }
}

TEST(ServeTable, ContentTypeFromSignatureThenExtension) {
  const std::string woff2 = std::string("wOF2") + std::string(40, '\x01');
  // The length is given because the data contains zero bytes, at which a plain C string would end.
  const std::string ttf = std::string("\x00\x01\x00\x00\x00\x10", 6) + std::string(40, 'a');
  // The literal is split after \x00 because "a" is a hex digit and would be taken into the escape.
  // The "xyz" at the end shows that only the leading bytes decide.
  const std::string wasm = std::string("\x00" "asm\x01\x00\x00\x00", 8) + "xyz";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  TestTable t({
      {"/index.html", "<!doctype html><title>x</title>"},
      {"/assets/font-A.woff2", woff2},
      {"/assets/SpaceGrotesk-B.ttf", ttf},
      {"/vendor/draco.wasm", wasm},
      {"/vendor/floor/Floor_Basic.fbx", "Kaydara FBX Binary  \x00"},
      {"/vendor/README.md", "# read me"},
      {"/assets/a.css", "body{}"},
      {"/assets/data.json", "{}"},
      {"/assets/Upper.JS", "x"},
      {"/assets/plain.txt", "just text"},
      {"/assets/icon.svg", "<?xml version=\"1.0\"?><svg/>"},
      {"/assets/img-C.png", png},
      {"/docs/index.html", "<html><body>docs</body></html>"},
  });
  // The font, WebAssembly and PNG rows are decided by signature, the CSS, JSON and text rows by
  // extension. The SVG starts with an XML declaration and would be text/xml if its bytes were
  // sniffed. "Upper.JS" falls to the default because extensions are compared with case.
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/assets/font-A.woff2", "application/font-woff"},
      {"/assets/SpaceGrotesk-B.ttf", "application/font-sfnt"},
      {"/vendor/draco.wasm", "application/wasm"},
      {"/vendor/floor/Floor_Basic.fbx", "text/html"},
      {"/vendor/README.md", "text/html"},
      {"/assets/a.css", "text/css"},
      {"/assets/data.json", "application/json"},
      {"/assets/Upper.JS", "text/html"},
      {"/assets/plain.txt", "text/plain"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/img-C.png", "image/png"},
      {"/docs", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = serve_app_request(t.get(), std::string(kOrigin) + std::string(c.path), kOrigin);
    EXPECT_EQ(r.content_type, c.type) << c.path;
  }
  // The type alone cannot tell this page from the main page, which is text/html too; the body
  // shows that "/docs/index.html" was found on the third try.
  EXPECT_EQ(text_of(serve_app_request(t.get(), "novra://localhost/docs", kOrigin).body),
            "<html><body>docs</body></html>");
}

// 0xE9 opens a three-byte sequence in UTF-8, but "<" follows, so that single byte is replaced by
// the three bytes of U+FFFD and the rest of the page stays unchanged.
TEST(ServeTable, PagesWithBadUtf8AreRepaired) {
  TestTable t({{"/index.html", "<!doctype html><p>caf\xE9</p>"}, {"/a.txt", "a"}});
  auto r = serve_app_request(t.get(), "novra://localhost/", kOrigin);
  EXPECT_EQ(text_of(r.body), "<!doctype html><p>caf\xEF\xBF\xBD</p>");
}

TEST(BrotliDecode, RejectsDamagedAndTruncatedStreams) {
  TestTable t({{"/index.html", std::string(5000, 'a') + "tail"}, {"/b", "b"}});
  // "/b" sorts before "/index.html", so index 1 is the stream of the long text.
  auto view = t.get().iter().at(1);
  // The untouched stream must decode first, so that the failures below can be put down to the
  // changes made to it.
  ASSERT_TRUE(brotli_decode(view.compressed).has_value());
  // Without its last byte the decoder asks for more input, which brotli_decode reports as a
  // failure instead of returning the part already unpacked.
  EXPECT_FALSE(brotli_decode(view.compressed.first(view.compressed.size() - 1)).has_value());
  std::vector<std::uint8_t> extra(view.compressed.begin(), view.compressed.end());
  // The stream itself still ends successfully, but the added byte is left over as unread input,
  // and that is refused too.
  extra.push_back(0);
  EXPECT_FALSE(brotli_decode(extra).has_value());
  EXPECT_FALSE(t.get().get("/nope").has_value());
}

}  // namespace
}  // namespace novra::ui
