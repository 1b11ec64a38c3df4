/*
 * Feeds hand-built requests to plugin_protocol_fetch and checks which callers get which bytes,
 * type and headers for chip files, pool blobs and files in bound folders. The fixture writes chips
 * under the installed, sideload and dev roots, binds a folder to gallery and stores a blob, then
 * reloads and fills the context that fetch() passes on. A served file carries one allow-origin
 * header, while a refusal is a 404 with nothing else in it. Frame keys, minted per chip, are a
 * further way to bound files and get tests of their own.
 */
#include "src/plugins/page_scheme.hpp"

#include "src/app/caller_rule.hpp"

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/file_roots.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "testing/fifo_guard.hpp"

namespace novra::app::plugins::testing {
namespace {

constexpr std::string_view kAppOrigin = "novra://localhost";

// Uses the same window label as the app's main page, so the origin and its kind are what mark the
// caller as a chip.
shell::Caller chip_page(const std::string& id) {
  return shell::Caller{"main", "novra-plugin://" + id, shell::OriginKind::Chip, id};
}

class PageScheme : public ChipsFixture {
 protected:
  // The variable is set in the initializer list, so it is already in place when reload() runs at
  // the end of the body.
  PageScheme() : dev_env_("NOVRA_PLUGIN_DEV", "1") {
    // Despite its name, the second alias is declared here; what it lacks is a read grant and a
    // binding. Only lib has all three for gallery.
    const auto caps = nlohmann::json{{"fsRoots", {{{"alias", "lib"}}, {{"alias", "undeclared-elsewhere"}}}}};
    install_on_disk(installed_root(), "gallery", "1.2.0", {"fs:read:lib"}, caps);
    const fs::path g = installed_root() / "gallery" / "1.2.0";
    write_text(g / "ui.js", "export {}");
    write_text(g / "logo.png", "png");
    // On a case-sensitive file system this is a second file beside logo.png, and its different
    // content shows which of the two was served.
    write_text(g / "LOGO.PNG", "PNG");
    write_text(g / "style.css", "a{}");
    write_text(g / "noext", "x");
    write_text(g / ".hidden", "x");
    fs::create_directories(g / "assets");
    install_on_disk(installed_root(), "other", "1.0.0", {"fs:read:lib"}, caps);
    write_text(installed_root() / "other" / "1.0.0" / "secret.js", "other chip");
    // This link leads to another folder under the installed root, and files behind it are served.
    // The escape link below leads out of that root and must be refused.
    fs::create_directory_symlink(installed_root() / "other" / "1.0.0", g / "linked");
    write_text(dir_.path() / "outside" / "x.js", "outside");
    fs::create_directory_symlink(dir_.path() / "outside", g / "escape");
    install_on_disk(sideload_root(), "side", "1.0.0");
    write_text(sideload_root() / "side" / "1.0.0" / "ui.js", "sideloaded");
    // A dev chip sits directly in its own folder with no version level, which is why its address
    // has none.
    write_chip(stores::plugins_dev_dir() / "devchip", "devchip", "0.1.0");
    write_text(stores::plugins_dev_dir() / "devchip" / "ui.js", "dev");
    // The manifest's id differs from the folder name. The page file does exist, so a 404 for it
    // comes from that mismatch.
    write_chip(installed_root() / "broken" / "1.0.0", "not-broken", "1.0.0");
    write_text(installed_root() / "broken" / "1.0.0" / "ui.js", "x");

    write_text(dir_.path() / "lib" / "my file.txt", "bound file");
    write_text(dir_.path() / "lib" / "sub" / "pic.png", "bound png");
    fs::create_directories(dir_.path() / "lib" / "folder");
    // Only gallery is bound here. The chip named other has the same declaration and grant but no
    // binding, which lets a test tell the two conditions apart.
    EXPECT_TRUE(novra::caps::plugin_roots_store("gallery", {{"lib", std::nullopt}}, "lib", (dir_.path() / "lib").string()));
    auto blob = novra::caps::blob_pool_put(novra::caps::blob_pool_dir(), bytes_of("blob bytes"), "png");
    EXPECT_TRUE(blob.has_value());
    // Falling back to an empty id avoids a throw in the constructor; the failure has already been
    // recorded by the line above.
    blob_id_ = blob.value_or("");
    // Comes after all chips are written, so that the loaded list includes them.
    reload();
    // Holds a plain pointer, so the context is usable only while the fixture's runtime lives.
    context_ = PageSchemeContext{runtime_.chips.get(), novra::caps::blob_pool_dir(), std::string(kAppOrigin)};
  }

  static std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // The path is appended as it stands, so a test writes its own percent escapes, query and
  // fragment, and can leave the path empty. Unless told otherwise the caller is the app's main
  // page.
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

// Wants exactly one header. The size is asserted before the header is read, which on failure
// leaves this helper but not the calling test.
void expect_ok(const shell::SchemeResponse& r, std::string_view type, std::string_view body,
               std::string_view allow_origin = kAppOrigin) {
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, type);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "Access-Control-Allow-Origin");
  EXPECT_EQ(r.headers[0].value, allow_origin);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), body);
}

// Every refusal must look the same, without even an allow-origin header, so a page cannot tell a
// forbidden file from a missing one.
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
  // The query and fragment are cut off, doubled slashes count as one, and %75 is decoded to u
  // before the lookup. Extensions are matched by case, so LOGO.PNG gets the general type, as do
  // HTML pages.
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
  // Folders are refused as well as missing files. Both addresses with parent steps would resolve
  // to files that exist, the second even inside gallery's own folder, so the step itself is what
  // gets refused.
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
  // The body is not a real PNG, so the type must come from the id's extension and not from the
  // content.
  expect_ok(fetch("/blob/" + blob_id_), "image/png", "blob bytes");
  expect_bare_404(fetch("/blob/" + blob_id_ + "/x"));
  // Formed like a real id but naming no stored blob; the next one is not formed like an id at all.
  expect_bare_404(fetch("/blob/" + std::string(64, 'a') + ".png"));
  expect_bare_404(fetch("/blob/not-a-blob"));
}

// Chip files and blobs load for the program's own pages; a chip's page
// loads only its own chip's files, and a chip's frame (a request with the
// opaque origin every frame has, which its page did not make) none of them.
TEST_F(PageScheme, ChipFilesAndBlobsLoadOnlyForTheirOwners) {
  // "null" is how a browser writes an opaque origin, so nothing in this caller says which chip the
  // frame belongs to.
  const shell::Caller frame{"main", "null", shell::OriginKind::Remote, ""};
  // A chip's own window carries the app's origin and is served chip files like the app's other
  // pages.
  const shell::Caller chip_window{"pluginwin-gallery-chip", std::string(kAppOrigin), shell::OriginKind::App, ""};
  struct Case {
    std::string path;
    shell::Caller caller;
    bool served;
  };
  const Case cases[] = {
      {"/gallery/1.2.0/ui.js", app::testing::main_caller(), true},
      {"/gallery/1.2.0/ui.js", chip_window, true},
      {"/gallery/1.2.0/ui.js", chip_page("gallery"), true},
      {"/gallery/1.2.0/ui.js", chip_page("other"), false},
      {"/gallery/1.2.0/ui.js", frame, false},
      {"/other/1.0.0/secret.js", frame, false},
      {"/side/__side__/1.0.0/ui.js", frame, false},
      {"/blob/" + blob_id_, app::testing::main_caller(), true},
      {"/blob/" + blob_id_, chip_page("gallery"), false},
      {"/blob/" + blob_id_, frame, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " for " + c.caller.window_label + " " + c.caller.origin);
    auto r = fetch(c.path, c.caller);
    // The status is compared in both cases; for refusals the check after it also demands an empty
    // answer.
    EXPECT_EQ(r.status, c.served ? 200 : 404);
    if (!c.served) expect_bare_404(r);
  }
}

// A bound folder's files are the chip's own: other chips and the app's
// pages get the same bare 404.
TEST_F(PageScheme, BoundRootFilesOnlyForTheChipThatOwnsTheBinding) {
  expect_ok(fetch("/__fs__/gallery/lib/my%20file.txt", chip_page("gallery")), "application/octet-stream", "bound file");
  expect_ok(fetch("/__fs__/gallery/lib/sub/pic.png", chip_page("gallery")), "image/png", "bound png");
  {
    std::lock_guard lock(runtime_.chips->windows_of_chips.mutex);
    // The window's origin is the app's, so this entry, looked up by window label, is what ties it
    // to gallery. The main page has the same origin but no entry and is refused below.
    runtime_.chips->windows_of_chips.value["pluginwin-gallery-chip"] = "gallery";
  }
  shell::Caller window{"pluginwin-gallery-chip", std::string(kAppOrigin), shell::OriginKind::App, ""};
  expect_ok(fetch("/__fs__/gallery/lib/my%20file.txt", window), "application/octet-stream", "bound file");

  expect_bare_404(fetch("/__fs__/gallery/lib/my%20file.txt"));
  expect_bare_404(fetch("/__fs__/gallery/lib/my%20file.txt", chip_page("other")));
  // The alias alone names the bound folder itself, and the next address a folder inside it;
  // neither is a file.
  expect_bare_404(fetch("/__fs__/gallery/lib", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/gallery/lib/folder", chip_page("gallery")));
  // Decoded, this leads to outside/x.js, which exists, so the refusal is for leaving the bound
  // folder.
  expect_bare_404(fetch("/__fs__/gallery/lib/%2e%2e/outside/x.js", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/gallery/undeclared-elsewhere/my%20file.txt", chip_page("gallery")));
  expect_bare_404(fetch("/__fs__/other/lib/my%20file.txt", chip_page("other")));  // declared, never bound

  // A FIFO, also behind a link, is no file to serve and never waited for.
  const fs::path pipe = dir_.path() / "lib" / "pipe.png";
  novra::testing::make_fifo(pipe);
  // The target is relative, so it resolves beside the link, inside the bound folder.
  fs::create_symlink("pipe.png", dir_.path() / "lib" / "pipe-link.png");
  for (const char* name : {"pipe.png", "pipe-link.png"}) {
    SCOPED_TRACE(name);
    // Opening a FIFO for reading normally blocks until something opens it for writing. The inner
    // check looks at the answer, the outer one that it came without a writer.
    EXPECT_TRUE(novra::testing::returns_without_a_writer(
        pipe, [&] { expect_bare_404(fetch(std::string("/__fs__/gallery/lib/") + name, chip_page("gallery"))); }));
  }
}

// A chip frame's request comes with the opaque origin every frame shares
// (or, for an image, with none), so the key its page was given for it is
// all that says its chip: the key must be live, made for the chip the
// address names, and that chip must hold the alias's read grant.
TEST_F(PageScheme, AFrameKeyOpensTheBoundFilesOfItsOwnChipOnly) {
  const auto caps = nlohmann::json{{"fsRoots", {{{"alias", "lib"}}}}};
  // Declares lib and gets a binding below but has an empty grant list, so the missing grant alone
  // must be enough to refuse it.
  install_on_disk(installed_root(), "ungranted", "1.0.0", {}, caps);
  ASSERT_TRUE(novra::caps::plugin_roots_store("ungranted", {{"lib", std::nullopt}}, "lib", (dir_.path() / "lib").string()));
  // Gives this chip its own binding to the same folder, which the fixture had left out, so a
  // refusal of its key on gallery's address is about the chip and not about a missing binding.
  ASSERT_TRUE(novra::caps::plugin_roots_store("other", {{"lib", std::nullopt}}, "lib", (dir_.path() / "lib").string()));
  reload();
  auto& keys = runtime_.chips->frame_keys;
  const std::string gallery = keys.mint("gallery");
  const std::string other = keys.mint("other");
  const std::string ungranted = keys.mint("ungranted");
  std::string forged = gallery;
  // Swaps one character for a different one and keeps the length: an 'a' becomes 'b' and anything
  // else becomes 'a', so the forged key always differs from the real one.
  forged[10] = forged[10] == 'a' ? 'b' : 'a';
  const shell::Caller frame{"", "null", shell::OriginKind::Remote, ""};

  struct Case {
    const char* name;
    std::string path;
    shell::Caller caller;
    bool served;
  };
  // A valid key works for the frame and for the app's main page alike, and may follow other
  // parameters. It has to be in the query under the name frame; after the # it belongs to the
  // fragment and does not count.
  const Case cases[] = {
      {"its key, from the frame", "/__fs__/gallery/lib/my%20file.txt?frame=" + gallery, frame, true},
      {"its key, from an image of the page", "/__fs__/gallery/lib/my%20file.txt?v=2&frame=" + gallery,
       app::testing::main_caller(), true},
      {"another chip's key", "/__fs__/gallery/lib/my%20file.txt?frame=" + other, frame, false},
      {"another chip's key, from the page", "/__fs__/gallery/lib/my%20file.txt?frame=" + other,
       app::testing::main_caller(), false},
      {"no key", "/__fs__/gallery/lib/my%20file.txt", frame, false},
      {"an empty key", "/__fs__/gallery/lib/my%20file.txt?frame=", frame, false},
      {"a forged key", "/__fs__/gallery/lib/my%20file.txt?frame=" + forged, frame, false},
      {"the key in the wrong parameter", "/__fs__/gallery/lib/my%20file.txt?key=" + gallery, frame, false},
      {"the key after the fragment", "/__fs__/gallery/lib/my%20file.txt#?frame=" + gallery, frame, false},
      {"a bound alias without the grant", "/__fs__/ungranted/lib/my%20file.txt?frame=" + ungranted, frame, false},
      {"an alias declared but not granted", "/__fs__/gallery/undeclared-elsewhere/my%20file.txt?frame=" + gallery,
       frame, false},
      {"out of the folder", "/__fs__/gallery/lib/%2e%2e/outside/x.js?frame=" + gallery, frame, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch(c.path, c.caller);
    // Files opened by key answer with "*", since a frame's origin is "null" and would not match
    // the app's.
    if (c.served) expect_ok(r, "application/octet-stream", "bound file", "*");
    else expect_bare_404(r);
  }
  // The other chip's key opens its own binding of the same folder.
  expect_ok(fetch("/__fs__/other/lib/sub/pic.png?frame=" + other, frame), "image/png", "bound png", "*");

  // Ends the keys of this one chip; the key of the other chip must go on working.
  keys.drop_chip("gallery");
  expect_bare_404(fetch("/__fs__/gallery/lib/my%20file.txt?frame=" + gallery, frame));
  expect_ok(fetch("/__fs__/other/lib/sub/pic.png?frame=" + other, frame), "image/png", "bound png", "*");
}

// Only the main page is given keys, and only for a chip that is installed
// and switched on: a chip's page, and a frame's call the main page forwards
// stamped with its chip, are refused.
TEST_F(PageScheme, OnlyTheMainPageIsGivenAFrameKey) {
  // gallery is installed but not yet enabled, so it fails with moduleDisabled, while an unknown
  // chip below gets notFound.
  const nlohmann::json off = err("chip_frame_key", {{"chipId", "gallery"}});
  EXPECT_EQ(off["code"], "moduleDisabled");
  EXPECT_EQ(off["message"], "chip 'gallery' is not switched on: a frame key is only given for a chip that is");
  enable({"gallery"});
  const std::string answer = call("chip_frame_key", {{"chipId", "gallery"}});
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  // Skips the three characters of "ok:" and parses the rest, because the key arrives as a quoted
  // JSON string.
  const std::string key = nlohmann::json::parse(answer.substr(3)).get<std::string>();
  EXPECT_EQ(key.size(), 64u);
  // The key must lead back to the chip it was made for, which is how a request without a usable
  // origin is matched to its chip.
  EXPECT_EQ(runtime_.chips->frame_keys.chip_of(key), "gallery");
  const shell::Caller frame{"", "null", shell::OriginKind::Remote, ""};
  expect_ok(fetch("/__fs__/gallery/lib/my%20file.txt?frame=" + key, frame), "application/octet-stream", "bound file", "*");

  const nlohmann::json unknown = err("chip_frame_key", {{"chipId", "nobody"}});
  EXPECT_EQ(unknown["code"], "notFound");
  EXPECT_EQ(unknown["message"], "chip 'nobody' is not installed");
  auto stamped = app::testing::make_call("chip_frame_key", nlohmann::json{{"chipId", "gallery"}}.dump());
  // The header alone marks this call as coming from gallery's frame and must be enough to refuse
  // it, though gallery is enabled by now.
  stamped.request.headers = {{std::string(app::kChipFrameHeader), "gallery"}};
  // The call is still dispatched; the refusal is found in its answer.
  ASSERT_TRUE(table_->dispatch(stamped.request));
  EXPECT_NE(app::testing::answer_of(stamped).find("not available to chip pages"), std::string::npos);
  EXPECT_NE(call("chip_frame_key", {{"chipId", "gallery"}}, chip_page("gallery")).find("not available to chip pages"),
            std::string::npos);
  // Switched off again: no more keys.
  enable({});
  // The chip remains installed, so the code is moduleDisabled and not notFound.
  EXPECT_EQ(err("chip_frame_key", {{"chipId", "gallery"}})["code"], "moduleDisabled");
}

TEST(MimeForPath, HasTwelveEntriesAndNoOthers) {
  // The first twelve are the known extensions and the last six must fall back to the general type.
  // Among those, ".png" has no name before its dot, "dir.js/file" has its dot in the folder part,
  // and "x.tar.gz" ends in an extension that is not known.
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
