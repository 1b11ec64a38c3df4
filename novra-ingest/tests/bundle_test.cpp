/*
 * Packs files into bundles and has Python's tarfile read them back, so the archive format is
 * judged by an independent reader. The fixture gives each test a scratch folder and a private
 * temporary root inside it, which lets the tests check where a bundle lands and that failed calls
 * leave no files there. The Python script prints one header line and one data line per member,
 * followed by facts about the raw bytes, and the tests compare that text.
 */
#include "novra-ingest/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "novra-ingest/tests/transfer_fixture.hpp"

namespace novra::ingest {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;
using testing::PrivateRoot;
using testing::python;
namespace fs = std::filesystem;

// Every member header as Python's tarfile reads it, one line each, then
// facts of the raw streams.
constexpr const char* kDescribe = R"PY(
import gzip, sys, tarfile
raw = open(sys.argv[1], "rb").read()
print("gzip-xfl", raw[8])
tar = gzip.decompress(raw)
with tarfile.open(sys.argv[1], "r:gz") as t:
    for m in t.getmembers():
        print(repr(m.name), m.size, oct(m.mode), m.mtime, m.uid, m.gid, repr(m.uname), repr(m.gname), m.type.decode())
        print("data", t.extractfile(m).read().hex())
print("length%512", len(tar) % 512)
print("tail-zero", tar[-1024:] == bytes(1024))
print("magic", tar[257:265])
)PY";

class ServerFileBundle : public ::testing::Test {
 protected:
  // Must stay declared before root_, which is built from its path and is destroyed first.
  ScratchDir dir_;
  PrivateRoot root_{dir_.path()};
};

TEST_F(ServerFileBundle, SourceFirstThenMembersInGnuFormat) {
  fs::path source = dir_.path() / "Caf\xC3\xA9 stone.png";
  write_file(source, "PNGDATA");
  // A fixed access and modification time, so the source's own time can be told from the packing
  // time given to the other members.
  struct utimbuf times {1700000000, 1700000000};
  ASSERT_EQ(::utime(source.c_str(), &times), 0);
  // 5 + 141 + 4 = 150 bytes, more than the 100-byte name field of a tar header, so the name needs
  // the GNU long-name extension. Its empty content also covers a member of size 0.
  std::string long_name = "docs/" + std::string(141, 'n') + ".txt";
  ASSERT_EQ(long_name.size(), 150u);
  auto before = std::chrono::system_clock::now();
  auto bundle = server_file_bundle(source, {{"meta/info.json", "{\"a\":1}"}, {long_name, ""}});
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(bundle->parent_path(), root_.root());
  EXPECT_TRUE(bundle->filename().string().starts_with("novra-sf-bundle-"));

  std::string got = python(kDescribe, {bundle->string()});
  auto now = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  // The packing time is read once; allow the second it may have moved on.
  std::string t1 = std::to_string(now), t2 = std::to_string(now + 1);
  // The source comes first with its own time, owner ids 0 and empty owner names; the hex is
  // "PNGDATA". The accented name must come back unchanged as UTF-8.
  std::string lines_head = "gzip-xfl 4\n'Caf\xC3\xA9 stone.png' 7 0o644 1700000000 0 0 '' '' 0\ndata " +
                           std::string("504e4744415441") + "\n";
  ASSERT_TRUE(got.starts_with(lines_head)) << got;
  std::string rest = got.substr(lines_head.size());
  std::string member_a = "'meta/info.json' 7 0o644 ";
  ASSERT_TRUE(rest.starts_with(member_a)) << rest;
  std::string stamp = rest.substr(member_a.size(), t1.size());
  EXPECT_TRUE(stamp == t1 || stamp == t2) << stamp;
  EXPECT_NE(rest.find("'" + long_name + "' 0 0o644 "), std::string::npos) << rest;
  // The tar length is a multiple of the 512-byte block, the last 1024 bytes are the two zero
  // blocks that end an archive, and "ustar" followed by two spaces and a zero byte is the GNU
  // magic.
  EXPECT_TRUE(rest.ends_with("length%512 0\ntail-zero True\nmagic b'ustar  \\x00'\n")) << rest;
  // Exactly three members.
  std::size_t members = 0;
  // Each data line follows its header line, so every member adds one "\ndata "; stepping one past
  // each match keeps the search from finding it again.
  for (std::size_t at = 0; (at = got.find("\ndata ", at)) != std::string::npos; ++at) ++members;
  EXPECT_EQ(members, 3u);
  fs::remove(*bundle);
}

TEST_F(ServerFileBundle, ReadOnlySourceIsStoredReadOnly) {
  fs::path source = dir_.path() / "locked.bin";
  write_file(source, std::string(100000, 'z'));
  // The file has mode 0440 but 0o444 is expected: the archive records that it is read-only, not
  // its exact permission bits.
  fs::permissions(source, fs::perms::owner_read | fs::perms::group_read);
  auto bundle = server_file_bundle(source, {});
  ASSERT_TRUE(bundle) << bundle.error().message;
  std::string got = python(kDescribe, {bundle->string()});
  EXPECT_NE(got.find("'locked.bin' 100000 0o444 "), std::string::npos) << got.substr(0, 300);
}

TEST_F(ServerFileBundle, FailuresLeaveNothingBehind) {
  struct Case {
    fs::path path;
    core::ApiErrorCode code;
    std::string message;
  } cases[] = {
      {dir_.path() / "missing.png", core::ApiErrorCode::io, "No such file or directory"},
      {dir_.path(), core::ApiErrorCode::io, ""},  // a folder is no file to pack
      {fs::path("/"), core::ApiErrorCode::invalidArgument, "asset has no file name"},
      {dir_.path() / "bad\xFF.png", core::ApiErrorCode::invalidArgument, "asset has no file name"},
  };
  for (const Case& c : cases) {
    auto bundle = server_file_bundle(c.path, {{"x", "y"}});
    ASSERT_FALSE(bundle) << c.path;
    EXPECT_EQ(bundle.error().code, c.code) << c.path;
    // An empty message means that only the code and the retry flag are compared for that case.
    if (!c.message.empty()) {
      EXPECT_EQ(bundle.error().message, c.message) << c.path;
    }
    EXPECT_EQ(bundle.error().retryable, std::optional<bool>(false));
  }
  // Looked at after all four failures, so a temporary file left by one of them would show up here.
  EXPECT_TRUE(root_.transfer_files().empty());
}

}  // namespace
}  // namespace novra::ingest
