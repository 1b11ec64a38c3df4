/*
 * Checks chip packages from archive to installed folder. Tests build archives with GNU tar or
 * Python's tarfile, pass them with their SHA-256 to install_plugin_package, and look at what lies
 * under the plugins folder afterwards. An installation unpacks into <version>.staging, ends as
 * <chip>/<version>, and is named by the chip's "current" file. Most refusals are given the right
 * digest, so that the check under test is the one that fails. Other tests call
 * unpack_chip_package, read_package_manifest and the clean-up functions directly.
 */
#include "novra-plugins/package.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "novra-plugins/tests/tool_run.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/sha256.hpp"

namespace novra::plugins {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;
using testing::run_tool;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::string s = read_file(p);
  return {s.begin(), s.end()};
}

// The values go into the JSON without escaping, so they must hold no quotes or backslashes.
std::string manifest(const std::string& id, const std::string& version, const std::string& ui = "index.html") {
  return R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": ")" + version + R"(", "engineApiRange": "0.28.0", "entry": {"ui": ")" + ui + R"("}})";
}

// Builds a package with Python's tarfile from (name, type, content or link target) triples.
std::vector<std::uint8_t> python_package(const fs::path& out, const std::string& members, const char* mode = "w:gz") {
  // The members text is pasted into the script as Python source, so a caller may pass an
  // expression such as a list joined to a comprehension. For a link, the third item is the target;
  // for other entries that are not files it is an unused link name.
  std::string script = R"(
import io, sys, tarfile
out, mode = sys.argv[1], sys.argv[2]
with tarfile.open(out, mode) as tar:
    for name, kind, data in )" + members + R"(:
        info = tarfile.TarInfo(name)
        if kind == "file":
            payload = data.encode()
            info.size = len(payload)
            tar.addfile(info, io.BytesIO(payload))
        else:
            info.type = {"dir": tarfile.DIRTYPE, "sym": tarfile.SYMTYPE, "hard": tarfile.LNKTYPE, "chr": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}[kind]
            info.linkname = data
            tar.addfile(info)
)";
  // Mode "w:gz" writes a gzip-compressed tar, and "w" the same tar without compression.
  run_tool({"python3", "-c", script, out.string(), mode});
  return bytes_of(out);
}

// The plugins folder lies inside the scratch folder, so a file that climbed out of it would still
// land where a test can look. Nothing creates root() beforehand; the first installation has to.
class Package : public ::testing::Test {
 protected:
  // A package made by GNU tar from a folder.
  std::vector<std::uint8_t> gnu_package(const std::string& id, const std::string& version) {
    // One source folder per id and version, so files of one package never slip into the next.
    auto src = dir_ / ("src-" + id + "-" + version);
    write_file(src / "manifest.json", manifest(id, version));
    write_file(src / "index.html", "<h1>" + version + "</h1>");
    write_file(src / "assets/logic.wasm", "\0asm");
    auto out = dir_ / (id + "-" + version + ".chip");
    // Packing "." from inside the folder gives entry names that start with "./", which the
    // installer must accept.
    run_tool({"tar", "-czf", out.string(), "-C", src.string(), "."});
    return bytes_of(out);
  }
  std::filesystem::path root() const { return dir_ / "plugins"; }
  ScratchDir dir_;
};

TEST_F(Package, InstallsPointsAndPrunes) {
  // 1.2.0 is installed after 1.10.0, so the last installation is not the highest version. The
  // current file must name 1.2.0 all the same.
  for (const char* v : {"1.0.0", "1.1.0", "1.10.0", "1.2.0"}) {
    auto pkg = gnu_package("hello", v);
    auto installed = install_plugin_package(root(), "hello", v, platform::sha256_hex(pkg), pkg);
    ASSERT_TRUE(installed.has_value()) << fmt_install_error(installed.error());
    EXPECT_EQ(*installed, root() / "hello" / v);
    // An exact comparison of the pointer file: after the first round it reads {"version":"1.0.0"}.
    EXPECT_EQ(read_file(root() / "hello/current"), std::string(R"({"version":")") + v + "\"}");
  }
  std::vector<std::string> left;
  // "current" is a file and is passed over. A staging folder left behind would be a folder and
  // would show up in the list.
  for (auto& e : fs::directory_iterator(root() / "hello"))
    if (e.is_directory()) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted as text: "1.10.0" comes before "1.2.0"
  // because '1' sorts before '2'.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1.10.0", "1.2.0"}));
  EXPECT_EQ(read_file(root() / "hello/1.2.0/index.html"), "<h1>1.2.0</h1>");
  EXPECT_TRUE(fs::exists(root() / "hello/1.2.0/assets/logic.wasm"));

  // Reinstalling the current version replaces it whole.
  auto again = gnu_package("hello", "1.2.0");
  // This file is not in the package, so it survives only if the new files are laid over the old
  // folder.
  write_file(root() / "hello/1.2.0/stale.txt", "old");
  ASSERT_TRUE(install_plugin_package(root(), "hello", "1.2.0", platform::sha256_hex(again), again).has_value());
  EXPECT_FALSE(fs::exists(root() / "hello/1.2.0/stale.txt"));
}

TEST_F(Package, RefusalsLeaveThePreviousVersion) {
  auto good = gnu_package("hello", "1.0.0");
  ASSERT_TRUE(install_plugin_package(root(), "hello", "1.0.0", platform::sha256_hex(good), good).has_value());
  auto next = gnu_package("hello", "2.0.0");
  struct Case {
    std::string id, version, digest;
    std::string error;
  };
  std::string digest = platform::sha256_hex(next);
  // The same digest in capital letters, for the installation at the end that must succeed.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The first two rows fail on the digest: one of the right length but wrong, one a digit short.
  // The rest carry the right digest, so they fail on the names alone: a version or id that differs
  // from the manifest's, or one that would not stay a single folder name.
  const Case cases[] = {
      {"hello", "2.0.0", std::string(64, '0'), "sha256 mismatch: expected " + std::string(64, '0') + ", got " + digest},
      {"hello", "2.0.0", digest.substr(1), "sha256 mismatch: expected " + digest.substr(1) + ", got " + digest},
      {"hello", "2.0.1", digest, "package invalid: manifest version 2.0.0 != 2.0.1"},
      {"other", "2.0.0", digest, "package invalid: manifest id hello != other"},
      {"../x", "2.0.0", digest, "package invalid: chip id and version must be plain folder names"},
      {"hello", "a/b", digest, "package invalid: chip id and version must be plain folder names"},
  };
  for (const Case& c : cases) {
    auto r = install_plugin_package(root(), c.id, c.version, c.digest, next);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(fmt_install_error(r.error()), c.error);
  }
  EXPECT_TRUE(install_plugin_package(root(), "hello", "2.0.0", upper, next).has_value());  // digest case is ignored
  // 2.0.1 had the right digest and failed on its manifest, so its staging folder must have been
  // taken away.
  EXPECT_FALSE(fs::exists(root() / "hello/2.0.1.staging"));
  EXPECT_FALSE(fs::exists(root() / "other/2.0.0"));
}

TEST_F(Package, HostileArchives) {
  const std::string m = manifest("evil", "1.0.0");
  struct Case {
    const char* name;
    std::string members;
    std::string error;  // empty: installs
  };
  // The manifest sits in r'''...''' so that its double quotes reach Python unchanged. A leading
  // "./" or "/" is dropped and the entry installed, while an entry with ".." in its name is
  // skipped without failing the package. Links and special files fail the whole package. A
  // wrapping folder is not stripped, so chip/manifest.json does not count as the manifest. In the
  // bad manifest the missing id is noticed at the closing brace, the twentieth character.
  const Case cases[] = {
      {"dot slash and absolute", "[('./manifest.json','file',r'''" + m + "'''),('/index.html','file','x')]", ""},
      {"parent components skipped",
       "[('manifest.json','file',r'''" + m + "'''),('index.html','file','x'),('../escape.txt','file','x'),('a/../../b.txt','file','x')]", ""},
      {"symbolic link", "[('manifest.json','file',r'''" + m + "'''),('index.html','sym','/etc/passwd')]",
       "extract failed: index.html is a link; packages hold only files and folders"},
      {"hard link", "[('manifest.json','file',r'''" + m + "'''),('index.html','hard','manifest.json')]",
       "extract failed: index.html is a link; packages hold only files and folders"},
      {"device", "[('manifest.json','file',r'''" + m + "'''),('index.html','file','x'),('tty','chr','')]",
       "extract failed: tty is not a regular file or folder"},
      {"fifo", "[('manifest.json','file',r'''" + m + "'''),('index.html','file','x'),('pipe','fifo','')]",
       "extract failed: pipe is not a regular file or folder"},
      {"files under a folder", "[('chip/manifest.json','file',r'''" + m + "'''),('chip/index.html','file','x')]",
       "package invalid: manifest.json unreadable: No such file or directory"},
      {"ui is a folder", "[('manifest.json','file',r'''" + m + "'''),('index.html','dir','')]", "package invalid: UI entry index.html missing"},
      {"bad manifest", "[('manifest.json','file','{\"schemaVersion\": 1}'),('index.html','file','x')]",
       "package invalid: manifest.json invalid: missing field `id` at line 1 column 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pkg = python_package(dir_ / "evil.chip", c.members);
    auto r = install_plugin_package(root(), "evil", "1.0.0", platform::sha256_hex(pkg), pkg);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << fmt_install_error(r.error());
      EXPECT_TRUE(fs::exists(root() / "evil/1.0.0/index.html"));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(fmt_install_error(r.error()), c.error);
      // The rows share one plugins folder and the first ones install evil 1.0.0, so only the
      // staging folder can tell whether a refusal cleaned up.
      EXPECT_FALSE(fs::exists(root() / "evil/1.0.0.staging"));
    }
    EXPECT_FALSE(fs::exists(root() / "escape.txt"));
    // Followed literally from evil/1.0.0.staging, a/../../b.txt would land exactly here.
    EXPECT_FALSE(fs::exists(root() / "evil/b.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
  }
}

TEST_F(Package, OnlyGzipTarPackages) {
  // Mode "w" leaves out the gzip layer. The digest matches, so the refusal is of kind Extract and
  // not a digest mismatch.
  auto plain = python_package(dir_ / "plain.tar", "[('manifest.json','file','{}')]", "w");
  auto r = install_plugin_package(root(), "x", "1", platform::sha256_hex(plain), plain);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, InstallError::Kind::Extract);
  write_file(dir_ / "z/manifest.json", "{}");
  // The second argument of write() stores the file as manifest.json, without its path on disk.
  run_tool({"python3", "-c", "import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').write(sys.argv[2],'manifest.json')",
            (dir_ / "p.zip").string(), (dir_ / "z/manifest.json").string()});
  auto zip = bytes_of(dir_ / "p.zip");
  EXPECT_EQ(install_plugin_package(root(), "x", "1", platform::sha256_hex(zip), zip).error().kind, InstallError::Kind::Extract);
  EXPECT_FALSE(fs::exists(root() / "x/1.staging"));
  // Reading the manifest alone refuses the plain tar the same way, and the
  // failed installations made no chip folder.
  auto head = read_package_manifest(plain);
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(fmt_install_error(head.error()), "extract failed: the package is not a gzip stream");
  EXPECT_FALSE(fs::exists(root() / "x"));
}

// A failed installation keeps the chip folder that was there with what it
// held, and takes away the one it made itself, whether it failed while
// unpacking (a plain tar) or after (a manifest that is not a chip's).
TEST_F(Package, AFailedInstallationKeepsAChipFolderThatWasThere) {
  auto good = gnu_package("hello", "1.0.0");
  ASSERT_TRUE(install_plugin_package(root(), "hello", "1.0.0", platform::sha256_hex(good), good).has_value());
  const auto plain = python_package(dir_ / "plain.tar", "[('manifest.json','file','{}')]", "w");
  const auto not_a_chip = python_package(dir_ / "empty.chip", "[('manifest.json','file','{}')]");
  struct Case {
    const char* chip;
    const std::vector<std::uint8_t>* package;
    bool was_there;
  };
  // "hello" has version 1.0.0 installed, "fresh" has no folder. The second "fresh" row starts
  // without one again only because the first failure removed what it had made.
  const Case cases[] = {
      {"hello", &plain, true},
      {"hello", &not_a_chip, true},
      {"fresh", &plain, false},
      {"fresh", &not_a_chip, false},
  };
  for (const Case& c : cases) {
    // The packages are held by pointer, so comparing addresses tells which one a row uses.
    SCOPED_TRACE(std::string(c.chip) + (c.package == &plain ? " plain tar" : " not a chip"));
    ASSERT_FALSE(
        install_plugin_package(root(), c.chip, "2.0.0", platform::sha256_hex(*c.package), *c.package).has_value());
    EXPECT_EQ(fs::exists(root() / c.chip), c.was_there);
    EXPECT_FALSE(fs::exists(root() / c.chip / "2.0.0.staging"));
  }
  EXPECT_TRUE(fs::exists(root() / "hello/1.0.0/manifest.json"));
  EXPECT_TRUE(fs::exists(root() / "hello/current"));
}

// A package of a few kilobytes that unpacks to 80 MiB of zeros: refused at
// the entry's header, with nothing left behind.
TEST_F(Package, BombsAreRefusedAndLeaveNothing) {
  const std::string m = manifest("bomb", "1.0.0");
  // The doubled backslash lets Python see '\0' and repeat that zero byte. 80 << 20 is 83886080
  // bytes, above the bound of 67108864.
  auto pkg = python_package(dir_ / "bomb.chip", "[('manifest.json','file',r'''" + m +
                                                    "'''),('index.html','file','x'),('zeros.bin','file','\\0' * (80 << 20))]");
  ASSERT_LT(pkg.size(), 1u << 20);
  // The bound depends on the package's size, so the message quotes that size and has to be built
  // from it.
  const std::string refusal = fmt::format(
      "extract failed: archive unpacks to more than 67108864 bytes, the most an archive of {} bytes may unpack to", pkg.size());
  auto r = install_plugin_package(root(), "bomb", "1.0.0", platform::sha256_hex(pkg), pkg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt_install_error(r.error()), refusal);
  // The whole chip folder must be gone, not just the staging folder inside it.
  EXPECT_FALSE(fs::exists(root() / "bomb"));

  // Sideloading reads the manifest first: a manifest that is the bomb, or a
  // bomb placed before the manifest, is refused the same way, neither read
  // into memory nor decompressed to be passed over.
  struct Head {
    const char* name;
    std::string entries;
  } heads[] = {
      {"the manifest", "[('manifest.json','file',' ' * (80 << 20))]"},
      {"before the manifest", "[('zeros.bin','file','\\0' * (80 << 20)),('manifest.json','file',r'''" + m + "''')]"},
  };
  for (const Head& h : heads) {
    SCOPED_TRACE(h.name);
    auto huge = python_package(dir_ / "huge.chip", h.entries);
    // No digest is asked for here; the manifest is read straight from the archive bytes.
    auto head = read_package_manifest(huge);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(fmt_install_error(head.error()),
              fmt::format("extract failed: archive unpacks to more than 67108864 bytes, the most an archive of {} bytes "
                          "may unpack to",
                          huge.size()));
  }

  // Files that each fit add up to the bound.
  auto parts = python_package(dir_ / "parts.chip", "[('manifest.json','file',r'''" + m +
                                                      "''')] + [('p%d.bin' % i,'file','\\0' * (1 << 20)) for i in range(5)]");
  // 3u << 20 is 3145728 bytes. The manifest, p0 and p1 come to a little over 2097152, which fits;
  // p2 would add 1048576 and pass the bound by the manifest's size, so it must not appear. With so
  // high a ratio, the total is what decides.
  const assets::tar::UnpackLimits small{.max_total = 3u << 20, .max_ratio = 100000, .ratio_floor = 0};
  fs::create_directories(dir_ / "small");
  auto cut = unpack_chip_package(parts, dir_ / "small", small);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, InstallError::Kind::Extract);
  EXPECT_FALSE(fs::exists(dir_ / "small/p2.bin"));
  // The manifest and five files of 1 MiB stay under 6 MiB, so the same archive unpacks in full.
  const assets::tar::UnpackLimits enough{.max_total = 6u << 20, .max_ratio = 100000, .ratio_floor = 0};
  fs::create_directories(dir_ / "enough");
  EXPECT_TRUE(unpack_chip_package(parts, dir_ / "enough", enough).has_value());
  // The last file has its whole length, so nothing was cut short on the way.
  EXPECT_EQ(fs::file_size(dir_ / "enough/p4.bin"), 1u << 20);
}

TEST_F(Package, ManifestOfASideloadAndCleanUp) {
  auto pkg = gnu_package("side", "1.0.0");  // GNU tar names entries ./manifest.json
  ASSERT_TRUE(read_package_manifest(pkg).has_value()) << fmt_install_error(read_package_manifest(pkg).error());
  EXPECT_NE(read_package_manifest(pkg)->find("\"side\""), std::string::npos);
  // The manifest is the file the unpacking would place at manifest.json.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"manifest.json", "{\"id\": 1}"},
      {"./manifest.json", "{\"id\": 1}"},
      {"/manifest.json", "{\"id\": 1}"},
      {".//./manifest.json", "{\"id\": 1}"},
      {"sub/manifest.json", std::nullopt},
      {"sub/../manifest.json", std::nullopt},
      {"manifest.json.bak", std::nullopt},
  };
  // Numbers the archives so that each name gets a file of its own.
  int n = 0;
  // An empty second value means that the entry must not be taken for the manifest. That includes
  // sub/../manifest.json, which is not folded into manifest.json.
  for (const auto& [name, manifest] : names) {
    // index.html comes first, so the reader has to pass over an entry before it finds the
    // manifest.
    auto bytes = python_package(dir_ / ("m" + std::to_string(n++) + ".chip"),
                                "[('index.html','file','x'),('" + name + "','file','{\"id\": 1}')]");
    auto head = read_package_manifest(bytes);
    if (manifest) {
      // A refusal compares as "<refused>" and fails the check, without touching a value that is
      // not there.
      EXPECT_EQ(head.value_or("<refused>"), *manifest) << name;
    } else {
      ASSERT_FALSE(head.has_value()) << name;
      EXPECT_EQ(fmt_install_error(head.error()), "package invalid: no manifest.json in archive") << name;
    }
  }

  fs::create_directories(root() / ".tmp/junk");
  // The folder inside makes the staging folder non-empty, so the clean-up has to remove it with
  // its contents.
  fs::create_directories(root() / "a/1.0.0.staging/x");
  fs::create_directories(root() / "a/1.0.0");
  plugins_cleanup_staging(root());
  EXPECT_FALSE(fs::exists(root() / ".tmp"));
  EXPECT_FALSE(fs::exists(root() / "a/1.0.0.staging"));
  // Only names ending in .staging go; the installed version beside it stays.
  EXPECT_TRUE(fs::exists(root() / "a/1.0.0"));
  EXPECT_TRUE(remove_plugin_dir(root(), "a").has_value());
  EXPECT_FALSE(fs::exists(root() / "a"));
  // Removing a chip that is not installed counts as success, so a removal can be repeated.
  EXPECT_TRUE(remove_plugin_dir(root(), "never").has_value());
  // ".." would name the folder above the plugins folder, so it is refused and nothing is deleted.
  EXPECT_FALSE(remove_plugin_dir(root(), "..").has_value());
}

}  // namespace
}  // namespace novra::plugins
