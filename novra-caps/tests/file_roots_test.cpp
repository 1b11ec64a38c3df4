/*
 * Binds aliases to folders and checks that paths given relative to an alias can't lead out of
 * them. The tests cover resolving a path, opening it while links change underneath, opening
 * regular files only, telling cloud placeholders from local files, and storing a plugin's chosen
 * folders. Refusal texts are compared in full, so a change of wording or quoting shows up here.
 */
#include "novra-caps/file_roots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <optional>

#include "testing/fifo_guard.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::caps {
namespace {
using novra::testing::read_file;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;
namespace fs = std::filesystem;

// Each test gets a fresh tree with "lib" bound, a neighbour "lib2" and a folder outside. dir_ must
// be declared before data_env_, whose initialiser uses its path.
class FileRoots : public ::testing::Test {
 protected:
  FileRoots() : data_env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    write_file(dir_ / "lib/a/b.png", "png");
    write_file(dir_ / "lib/top.txt", "top");
    write_file(dir_ / "lib2/secret.txt", "secret");
    write_file(dir_ / "outside/secret.txt", "secret");
    // One link leads out of the root and must be refused; the next leads back to the root itself
    // and is allowed.
    fs::create_directory_symlink(dir_ / "outside", dir_ / "lib/escape");
    fs::create_directory_symlink(dir_ / "lib", dir_ / "lib/self");
    // EXPECT, because GoogleTest's ASSERT macros return from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(fs_roots_bind(roots_, "lib", (dir_ / "lib").string()).has_value());
  }
  ScratchDir dir_;
  ScopedEnv data_env_;
  BoundRoots roots_;
};

TEST_F(FileRoots, ResolveAcceptsPlainPathsOnly) {
  // Messages and results carry the canonical path, which may differ from dir_ if the scratch
  // folder lies behind a link.
  fs::path lib = fs::canonical(dir_ / "lib");
  // Refusals quote what they name: the relative path as given, or the path it makes.
  const auto in_lib = [&](const std::string& rel) { return "\"" + (lib / rel).string() + "\""; };
  struct Case {
    std::string rel;
    std::optional<std::string> error;  // none: resolves
  };
  // A backslash separates like a slash, so "\a" is absolute and refused. Empty and "." parts are
  // dropped inside a path, but a leading "./" is refused. The name made of two dots, a quote and a
  // newline is an ordinary name, not the parent, and fails only when looked up. Quoted paths show
  // control characters escaped.
  const Case cases[] = {
      {"a/b.png", std::nullopt},
      {"a\\b.png", std::nullopt},
      {"a//./b.png", std::nullopt},
      {"self", std::nullopt},
      {"./a", "denied: rel \"./a\" is not a plain relative path"},
      {"../a", "denied: rel \"../a\" is not a plain relative path"},
      {"a/../b", "denied: rel \"a/../b\" is not a plain relative path"},
      {"/a", "denied: rel \"/a\" is not a plain relative path"},
      {"\\a", "denied: rel \"\\\\a\" is not a plain relative path"},
      {"C:a", "denied: rel \"C:a\" is not a plain relative path"},
      {"..\"\n", "denied: \"" + lib.string() + "/..\\\"\\n\" does not canonicalize: No such file or directory"},
      {"", "denied: invalid rel \"\""},
      {std::string("a\0b", 3), "denied: invalid rel \"a\\u{0}b\""},
      {"escape/secret.txt", "denied: " + in_lib("escape/secret.txt") + " escapes root 'lib'"},
      {"missing.txt", "denied: " + in_lib("missing.txt") + " does not canonicalize: No such file or directory"},
      {"a\\gone.png", "denied: " + in_lib("a/gone.png") + " does not canonicalize: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = fs_roots_resolve(roots_, "lib", c.rel);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.rel << ": " << fmt_cap_error(r.error());
      EXPECT_TRUE(r->string().starts_with(lib.string())) << *r;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.rel;
    EXPECT_EQ(fmt_cap_error(r.error()), *c.error);
  }
  // The root itself counts as inside.
  EXPECT_EQ(fs_roots_resolve(roots_, "lib", "self").value(), lib);
  EXPECT_EQ(fmt_cap_error(fs_roots_resolve(roots_, "other", "a").error()), "fs alias 'other' is not bound");
  // A sibling folder with the same prefix is outside.
  fs::create_directory_symlink(dir_ / "lib2", dir_ / "lib/sibling");
  // The text ".../lib2/secret.txt" starts with ".../lib", so comparing plain strings would let it
  // through; whole path components must match.
  EXPECT_FALSE(fs_roots_resolve(roots_, "lib", "sibling/secret.txt").has_value());
}

TEST_F(FileRoots, BindRules) {
  BoundRoots roots;
  // "/" is a good folder, so both refusals come from the alias alone. An empty alias or one with a
  // blank fails, while letters, digits, "_" and "-" pass below.
  EXPECT_EQ(fmt_cap_error(fs_roots_bind(roots, "", "/").error()), "denied: invalid alias ''");
  EXPECT_EQ(fmt_cap_error(fs_roots_bind(roots, "my lib", "/").error()), "denied: invalid alias 'my lib'");
  auto missing = (dir_ / "nope").string();
  EXPECT_EQ(fmt_cap_error(fs_roots_bind(roots, "x", missing).error()),
            "denied: root '" + missing + "' does not canonicalize: No such file or directory");
  auto file = fs::canonical(dir_ / "lib/top.txt").string();
  EXPECT_EQ(fmt_cap_error(fs_roots_bind(roots, "x", file).error()), "denied: root '" + file + "' is not a directory");
  EXPECT_TRUE(fs_roots_bind(roots, "Lib_2-x", (dir_ / "lib2").string()).has_value());
}

TEST_F(FileRoots, OpenStaysBeneathTheRootWhileLinksAreSwapped) {
  auto fd = fs_roots_open(roots_, "lib", "a/b.png", O_RDONLY);
  ASSERT_TRUE(fd.has_value()) << fmt_cap_error(fd.error());
  char buf[8] = {};
  // All of "png", three bytes, although the buffer has room for eight.
  EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 3);
  EXPECT_EQ(fmt_cap_error(fs_roots_open(roots_, "lib", "escape/secret.txt", O_RDONLY).error()),
            "denied: \"" + (fs::canonical(dir_ / "lib") / "escape/secret.txt").string() + "\" escapes root 'lib'");

  // One thread flips lib/swap between a folder inside and a link out while
  // another opens through it: no open may ever reach the outside file.
  fs::create_directories(dir_ / "inside-target");
  write_file(dir_ / "lib/inner/secret.txt", "inner");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    auto swap = dir_ / "lib/swap";
    for (int i = 0; i < 4000 && !stop; ++i) {
      std::error_code ec;
      // The error_code forms keep a failed step from throwing, which would end the program from
      // inside this thread.
      fs::remove(swap, ec);
      // Odd rounds link to the outside folder, even rounds to lib/inner. Between remove and create
      // there is no link at all.
      if (i % 2) fs::create_directory_symlink(dir_ / "outside", swap, ec);
      else fs::create_directory_symlink("inner", swap, ec);
    }
  });
  for (int i = 0; i < 4000; ++i) {
    auto opened = fs_roots_open(roots_, "lib", "swap/secret.txt", O_RDONLY);
    // A refusal is fine here, as the link may be gone or point outside at that moment. Only a
    // successful open has to prove what it reached.
    if (!opened) continue;
    char got[16] = {};
    ssize_t n = ::read(opened->get(), got, sizeof got);
    // Both files are called secret.txt, so the content tells them apart: "inner" or "secret". A
    // failed read gives an empty text and fails too.
    ASSERT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "inner");
  }
  // Lets the flipper leave its loop before its 4000 rounds are done.
  stop = true;
  flipper.join();
}

TEST_F(FileRoots, OpenFileTakesRegularFilesOnlyAndNeverWaits) {
  const fs::path pipe = dir_ / "lib/pipe";
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
  // would hang.
  novra::testing::make_fifo(pipe);
  fs::create_symlink("top.txt", dir_ / "lib/alias.txt");
  fs::create_symlink("pipe", dir_ / "lib/pipe-link");
  const std::string lib = fs::canonical(dir_ / "lib").string();
  struct Case {
    const char* rel;
    std::optional<std::string> error;  // none: opens and reads `content`
    const char* content = "";
  };
  // Links are judged by their target: alias.txt reads as "top", while pipe-link is refused like
  // the pipe itself, under the name the caller gave.
  const Case cases[] = {
      {"a/b.png", std::nullopt, "png"},
      {"alias.txt", std::nullopt, "top"},  // a link that stays inside
      {"pipe", "io: pipe is not a regular file"},
      {"pipe-link", "io: pipe-link is not a regular file"},
      {"a", "io: a is not a regular file"},
      {"escape/secret.txt", "denied: \"" + lib + "/escape/secret.txt\" escapes root 'lib'"},
      {"missing.txt", "denied: \"" + lib + "/missing.txt\" does not canonicalize: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    // Starts as an error of its own, so a call that never ran can't pass for one of the expected
    // results.
    std::expected<RootFile, CapError> opened = std::unexpected(CapError::io("not run"));
    EXPECT_TRUE(novra::testing::returns_without_a_writer(pipe, [&] { opened = fs_roots_open_file(roots_, "lib", c.rel); }));
    if (c.error) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(fmt_cap_error(opened.error()), *c.error);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << fmt_cap_error(opened.error());
    EXPECT_TRUE(opened->path.string().starts_with(fs::canonical(dir_ / "lib").string())) << opened->path;
    char buf[8] = {};
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::read(opened->fd.get(), buf, sizeof buf))), c.content);
  }
}

TEST_F(FileRoots, PlaceholderTestAndTimes) {
  // 0x400000 decides for placeholder even beside 0x80000, which alone means pinned. With neither
  // bit the file counts as hydrated.
  EXPECT_EQ(is_cloud_placeholder("/x", 0x80000 | 0x400000), Hydration::placeholder);
  EXPECT_EQ(is_cloud_placeholder("/x", 0x80000), Hydration::pinned);
  EXPECT_EQ(is_cloud_placeholder("/x", 0x20), Hydration::hydrated);
  {
    // The variable makes matching paths count as placeholders even with flags 0. The match is
    // case-sensitive, as the next two checks show.
    ScopedEnv hook("NOVRA_VAULT_FAKE_PLACEHOLDER", "cloudy");
    EXPECT_EQ(is_cloud_placeholder("/a/cloudy.png", 0), Hydration::placeholder);
    EXPECT_EQ(is_cloud_placeholder("/a/Cloudy.png", 0), Hydration::hydrated);
    write_file(dir_ / "lib/cloudy.png", "x");
    EXPECT_EQ(refuse_cloud_placeholder(dir_ / "lib/cloudy.png").error().kind, CapError::Kind::Placeholder);
    EXPECT_EQ(fmt_cap_error(CapError::placeholder("/p")), "'/p' is a cloud placeholder \xE2\x80\x94 reading would hydrate it");
  }
  // An empty value must switch the hook off: every path contains the empty string, so a bare
  // search would match them all.
  ScopedEnv empty("NOVRA_VAULT_FAKE_PLACEHOLDER", "");
  EXPECT_EQ(is_cloud_placeholder("/a/cloudy.png", 0), Hydration::hydrated);
  EXPECT_TRUE(refuse_cloud_placeholder(dir_ / "lib/top.txt").has_value());
  // A file that can't be examined is an io error, not a placeholder.
  EXPECT_EQ(refuse_cloud_placeholder(dir_ / "lib/none").error().kind, CapError::Kind::Io);
  EXPECT_EQ(file_time_to_ms({0, 0}), 0u);
  // 1999999 nanoseconds are 1.999999 milliseconds, cut down to 1 and not rounded.
  EXPECT_EQ(file_time_to_ms({0, 1999999}), 1u);
  // Times before the epoch become 0, as the result is unsigned.
  EXPECT_EQ(file_time_to_ms({-5, 0}), 0u);
  // 1769846709 seconds times 1000, plus 750 milliseconds from the nanoseconds.
  EXPECT_EQ(file_time_to_ms({1769846709, 750000000}), 1769846709750u);
}

TEST_F(FileRoots, ListAndStoreBindings) {
  std::vector<DeclaredRoot> declared{{"library", "Pick your library"}, {"out", std::nullopt}};
  auto listed = plugin_roots_list("chip", declared);
  ASSERT_EQ(listed.size(), 2u);
  // A declared root is listed even before a folder is chosen; its path is then empty.
  EXPECT_FALSE(listed[0].path.has_value());
  EXPECT_EQ(plugin_roots_store("chip", declared, "nope", "/").error().message, "plugin 'chip' does not declare fs root 'nope'");
  auto file = fs::canonical(dir_ / "lib/top.txt").string();
  // The folder is checked when it is stored, with the same wording as a refused bind.
  EXPECT_EQ(plugin_roots_store("chip", declared, "out", file).error().message, "denied: root '" + file + "' is not a directory");
  ASSERT_TRUE(plugin_roots_store("chip", declared, "library", (dir_ / "lib").string()).has_value());
  // Storing again replaces the folder, so the file below names lib2 alone.
  ASSERT_TRUE(plugin_roots_store("chip", declared, "library", (dir_ / "lib2").string()).has_value());
  EXPECT_EQ(read_file(plugin_roots_file_path("chip")), "{\n  \"library\": \"" + (dir_ / "lib2").string() + "\"\n}");
  // The list keeps the declared order, and a missing prompt or path is written as null instead of
  // being left out.
  EXPECT_EQ(core::json::to_text(plugin_roots_list("chip", declared), core::json::Style::Compact).value(),
            R"([{"alias":"library","prompt":"Pick your library","path":")" + (dir_ / "lib2").string() +
                R"("},{"alias":"out","prompt":null,"path":null}])");
  BoundRoots bound = bind_declared_roots("chip", {"library"});
  EXPECT_EQ(bound.size(), 1u);
  // An alias without a stored folder is passed over, not reported as an error.
  EXPECT_TRUE(bind_declared_roots("chip", {"other"}).empty());
  // Valid JSON but not an object, so it counts as no stored bindings and the list still works.
  write_file(plugin_roots_file_path("chip"), "[1]");
  EXPECT_FALSE(plugin_roots_list("chip", declared)[0].path.has_value());
}

}  // namespace
}  // namespace novra::caps
