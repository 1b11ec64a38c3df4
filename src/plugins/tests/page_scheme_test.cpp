#include "src/plugins/page_scheme.hpp"

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/file_roots.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "testing/fifo_guard.hpp"

namespace novra::app::plugins::testing {
namespace {

constexpr std::string_view kAppOrigin = "novra://localhost";

shell::Caller chip_page(const std::string& id) {
  return shell::Caller{"main", "novra-plugin://" + id, shell::OriginKind::Chip, id};
}

class PageScheme : public ChipsFixture {
 protected:
  PageScheme() : dev_env_("NOVRA_PLUGIN_DEV", "1") {
    const auto caps = nlohmann::json{{"fsRoots", {{{"alias", "lib"}}, {{"alias", "undeclared-elsewhere"}}}}};
    install_on_disk(installed_root(), "gallery", "1.2.0", {"fs:read:lib"}, caps);
    const fs::path g = installed_root() / "gallery" / "1.2.0";
    write_text(g / "ui.js", "export {}");
    write_text(g / "logo.png", "png");
    write_text(g / "LOGO.PNG", "PNG");
    write_text(g / "style.css", "a{}");
    write_text(g / "noext", "x");
    write_text(g / ".hidden", "x");
    fs::create_directories(g / "assets");
    install_on_disk(installed_root(), "other", "1.0.0", {"fs:read:lib"}, caps);
    write_text(installed_root() / "other" / "1.0.0" / "secret.js", "other chip");
    fs::create_directory_symlink(installed_root() / "other" / "1.0.0", g / "linked");
    write_text(dir_.path() / "outside" / "x.js", "outside");
    fs::create_directory_symlink(dir_.path() / "outside", g / "escape");
    install_on_disk(sideload_root(), "side", "1.0.0");
    write_text(sideload_root() / "side" / "1.0.0" / "ui.js", "sideloaded");
    write_chip(stores::plugins_dev_dir() / "devchip", "devchip", "0.1.0");
    write_text(stores::plugins_dev_dir() / "devchip" / "ui.js", "dev");
    write_chip(installed_root() / "broken" / "1.0.0", "not-broken", "1.0.0");
    write_text(installed_root() / "broken" / "1.0.0" / "ui.js", "x");

    write_text(dir_.path() / "lib" / "my file.txt", "bound file");
    write_text(dir_.path() / "lib" / "sub" / "pic.png", "bound png");
    fs::create_directories(dir_.path() / "lib" / "folder");
    EXPECT_TRUE(novra::caps::plugin_roots_store("gallery", {{"lib", std::nullopt}}, "lib", (dir_.path() / "lib").string()));
    auto blob = novra::caps::blob_pool_put(novra::caps::blob_pool_dir(), bytes_of("blob bytes"), "png");
    EXPECT_TRUE(blob.has_value());
    blob_id_ = blob.value_or("");
    reload();
    context_ = PageSchemeContext{runtime_.chips.get(), novra::caps::blob_pool_dir(), std::string(kAppOrigin)};
  }

  static std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  shell::SchemeResponse fetch(const std::string& path, shell::Caller caller = app::testing::main_caller()) {
    shell::SchemeRequest request;
    request.url = "novra-plugin://localhost" + path;
    request.method = "GET";
    request.caller = std::move(caller);
    return plugin_protocol_fetch(context_, request);
  }

  novra::testing::ScopedEnv dev_env_;
  PageSchemeContext context_;
  std::string blob_id_;
};

void expect_ok(const shell::SchemeResponse& r, std::string_view type, std::string_view body) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, type);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "Access-Control-Allow-Origin");
  EXPECT_EQ(r.headers[0].value, kAppOrigin);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), body);
}

void expect_bare_404(const shell::SchemeResponse& r) {
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.content_type.empty());
  EXPECT_TRUE(r.body.empty());
}

TEST_F(PageScheme, ChipFilesByFormWithTheirTypes) {
  struct Case {
    std::string path, type, body;
  };
  const Case served[] = {
      {"/gallery/1.2.0/ui.js", "text/javascript", "export {}"},
      {"/gallery/1.2.0/ui.js?v=3#top", "text/javascript", "export {}"},
      {"//gallery//1.2.0/ui.js", "text/javascript", "export {}"},
      {"/gallery/1.2.0/logo.png", "image/png", "png"},
      {"/gallery/1.2.0/LOGO.PNG", "application/octet-stream", "PNG"},
      {"/gallery/1.2.0/style.css", "text/css", "a{}"},
      {"/gallery/1.2.0/index.html", "application/octet-stream", "<!doctype html><title>gallery</title>"},
      {"/gallery/1.2.0/noext", "application/octet-stream", "x"},
      {"/gallery/1.2.0/%75i.js", "text/javascript", "export {}"},
      {"/gallery/1.2.0/linked/secret.js", "text/javascript", "other chip"},
      {"/side/__side__/1.0.0/ui.js", "text/javascript", "sideloaded"},
      {"/devchip/__dev__/ui.js", "text/javascript", "dev"},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.path);
    expect_ok(fetch(c.path), c.type, c.body);
  }
  const std::string refused[] = {
      "/gallery/1.2.0",       "/gallery/1.2.0/",          "/gallery/1.2.0/assets",     "/gallery/1.2.0/missing.js",
      "/gallery/1.2.0/../../other/1.0.0/secret.js",       "/gallery/1.2.0/%2e%2e/1.2.0/ui.js",
      "/gallery/1.2.0/a%2Fb",  "/gallery/1.2.0/a%5Cb",     "/gallery/1.2.0/a%00b",      "/gallery/1.2.0/%ff",
      "/gallery/1.2.0/escape/x.js", "/side/__side__/ui.js", "/broken/1.0.0/ui.js",      "/nobody/1.0.0/ui.js",
      "/gallery",             "/",                        "",
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    expect_bare_404(fetch(path));
  }
}

TEST_F(PageScheme, BlobsByIdWithTheTypeOfTheirExtension) {
  expect_ok(fetch("/blob/" + blob_id_), "image/png", "blob bytes");
  expect_bare_404(fetch("/blob/" + blob_id_ + "/x"));
  expect_bare_404(fetch("/blob/" + std::string(64, 'a') + ".png"));
  expect_bare_404(fetch("/blob/not-a-blob"));
}

// A bound folder's files are the chip's own: other chips and the app's
// pages get the same bare 404.
TEST_F(PageScheme, BoundRootFilesOnlyForTheChipThatOwnsTheBinding) {
  expect_ok(fetch("/__fs__/gallery/lib/my%20file.txt", chip_page("gallery")), "application/octet-stream", "bound file");
  expect_ok(fetch("/__fs__/gallery/lib/sub/pic.png", chip_page("gallery")), "image/png", "bound png");
  {
    std::lock_guard lock(runtime_.chips->windows_of_chips.mutex);
    runtime_.chips->windows_of_chips.value["pluginwin-gallery-chip"] = "gallery";
  }
  shell::Caller window{"pluginwin-gallery-chip", std::string(kAppOrigin), shell::OriginKind::App, ""};
  expect_ok(fetch("/__fs__/gallery/lib/my%20file.txt", window), "application/octet-stream", "bound file");

  expect_bare_404(fetch("/__fs__/gallery/lib/my%20file.txt"));
  expect_bare_404(fetch("/__fs__/gallery/lib/my%20file.txt", chip_page("other")));
  expect_bare_404(fetch("/__fs__/gallery/lib", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/gallery/lib/folder", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/gallery/lib/%2e%2e/outside/x.js", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/gallery/undeclared-elsewhere/my%20file.txt", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/other/lib/my%20file.txt", chip_page("other")));  // declared, never bound

  // A FIFO, also behind a link, is no file to serve and never waited for.
  const fs::path pipe = dir_.path() / "lib" / "pipe.png";
  novra::testing::make_fifo(pipe);
  fs::create_symlink("pipe.png", dir_.path() / "lib" / "pipe-link.png");
  for (const char* name : {"pipe.png", "pipe-link.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(novra::testing::returns_without_a_writer(
        pipe, [&] { expect_bare_404(fetch(std::string("/__fs__/gallery/lib/") + name, chip_page("gallery"))); }));
  }
}

TEST(MimeForPath, HasTwelveEntriesAndNoOthers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.js", "text/javascript"},  {"a.mjs", "text/javascript"},    {"a.css", "text/css"},
      {"a.map", "application/json"}, {"a.json", "application/json"},  {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},        {"a.jpg", "image/jpeg"},          {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},        {"a.wasm", "application/wasm"},   {"a.woff2", "font/woff2"},
      {"a.html", "application/octet-stream"}, {"a.webp", "application/octet-stream"},
      {"a.JS", "application/octet-stream"},   {".png", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"}, {"x.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_for_path(path), type) << path;
}

}  // namespace
}  // namespace novra::app::plugins::testing
