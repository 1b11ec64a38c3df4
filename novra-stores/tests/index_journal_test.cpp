#include "novra-stores/index_journal.hpp"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/vault_roots.hpp"

namespace novra::stores {
namespace {
using testing::ScratchDir;
namespace fs = std::filesystem;

IndexEntry entry(std::string rel, std::string id) {
  IndexEntry e;
  e.id = std::move(id);
  e.relPath = std::move(rel);
  e.ext = "obj";
  return e;
}

std::vector<std::string> ids(const std::vector<IndexEntry>& list) {
  std::vector<std::string> out;
  for (const IndexEntry& e : list) out.push_back(e.id);
  return out;
}

struct JournalFixture : ::testing::Test {
  ScratchDir tmp;
  CatalogStore store = fresh_store();
  CatalogStore fresh_store() {
    CatalogStore s;
    s.dir = tmp.path();
    s.roots.push_back(VaultRoot{"r1", "/x", "content", 1, std::nullopt});
    return s;
  }
  fs::path index_file() { return tmp / "index/r1.json"; }
  fs::path journal() { return tmp / "index/r1.journal"; }
  // The progress files beside the index file.
  std::vector<std::string> progress_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp / "index"))
      if (e.path().filename().native().starts_with("r1.json.scan-")) out.push_back(e.path().filename());
    return out;
  }
  // A journal as the builds before the progress file appended it, over the
  // index file as it is now.
  void write_journal(const std::vector<IndexEntry>& entries, std::string tail = "") {
    std::string text = "novra-index-journal 1 ";
    struct stat info {};
    if (::stat(index_file().c_str(), &info) == 0)
      text += std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
              std::to_string(static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
    else
      text += "none";
    text += "\n";
    for (const IndexEntry& e : entries) text += *core::json::to_text(e, core::json::Style::Compact) + "\n";
    fs::create_directories(journal().parent_path());
    testing::write_file(journal(), text + tail);
  }
  // Another writer of the whole file that knows neither journal nor stream.
  void replace_index_file() {
    testing::write_file(tmp / "index/next.tmp", R"([{"id":"9","relPath":"z","sizeBytes":0,"mtimeMs":0,"hydration":"hydrated","kind":"model","ext":"obj","thumbState":"pending"}])");
    fs::rename(tmp / "index/next.tmp", index_file());
  }
};

// What a killed scan of an earlier build leaves: the index file as it was and
// a journal of the batches after it. A store opened afterwards sees both; the
// index file alone still reads as it did before.
TEST_F(JournalFixture, JournalledEntriesSurviveAReopen) {
  ASSERT_TRUE(write_index_entries(store, "r1", {entry("a", "1"), entry("b", "2")}));
  const std::string before = testing::read_file(index_file());
  write_journal({entry("b", "2x"), entry("c", "3"), entry("c", "3y")});
  EXPECT_EQ(testing::read_file(index_file()), before);

  CatalogStore reopened = fresh_store();
  EXPECT_EQ(ids(read_index_entries(reopened, "r1")), (std::vector<std::string>{"2x", "3y", "1"}));

  // The whole list written again takes the journal's place.
  ASSERT_TRUE(write_index_entries(reopened, "r1", {entry("d", "4")}));
  EXPECT_FALSE(fs::exists(journal()));
  CatalogStore again = fresh_store();
  EXPECT_EQ(ids(read_index_entries(again, "r1")), std::vector<std::string>{"4"});
}

// A journal is applied only to the index file it was started over, and only
// up to its first line that is not a whole entry.
TEST_F(JournalFixture, ATornOrStaleJournalIsNotApplied) {
  const std::string good = *core::json::to_text(entry("j", "J"), core::json::Style::Compact) + "\n";
  struct Case {
    const char* name;
    bool index_file;    // an index file holding "a" before the journal starts
    std::string tail;   // bytes after the journal's entry "j"
    bool replace_file;  // the index file replaced after the journal started
    std::vector<std::string> expected;
  } cases[] = {
      {"whole", true, "", false, {"J", "1"}},
      {"torn last line", true, R"({"id":"K","relPath":"k")", false, {"J", "1"}},
      {"garbage line", true, "not json\n" + good, false, {"J", "1"}},
      {"no index file yet", false, "", false, {"J"}},
      {"index file replaced", true, "", true, {"9"}},
      {"index file appeared", false, "", true, {"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(tmp / "index", ec);
    CatalogStore s = fresh_store();
    if (c.index_file) {
      ASSERT_TRUE(write_index_entries(s, "r1", {entry("a", "1")}));
    }
    write_journal({entry("j", "J")}, c.tail);
    if (c.replace_file) replace_index_file();
    CatalogStore reopened = fresh_store();
    EXPECT_EQ(ids(read_index_entries(reopened, "r1")), c.expected);
    EXPECT_FALSE(fs::exists(index_file().string() + ".corrupt"));
  }
}

IndexEntry full_entry(std::string rel, std::string id) {
  IndexEntry e = entry(std::move(rel), std::move(id));
  e.kind = AssetKind::texture;
  e.ext = "png";
  e.thumbState = ThumbState::ready;
  e.width = 64;
  e.height = 32;
  e.hdr = false;
  e.channelRole = "normal";
  e.thumbRel = "ab/abc.jpg";
  e.error = "sniff: line\nbreak and \"quotes\" }";
  e.relPathBytes = std::vector<std::uint8_t>{0x61, 0xcc, 0x81};
  e.inode = 77;
  return e;
}

// A stream finished is the index file the whole write makes of the same
// list, byte for byte, however the list came in batches; nothing else is
// left beside it.
TEST_F(JournalFixture, AFinishedStreamIsTheWholeWrite) {
  struct Case {
    const char* name;
    std::vector<std::vector<IndexEntry>> batches;
  } cases[] = {
      {"empty", {}},
      {"empty batches", {{}, {}}},
      {"one entry", {{entry("a", "1")}}},
      {"batches", {{entry("a", "1"), full_entry("b", "2")}, {}, {full_entry("c", "3")}, {entry("d", "4"), entry("e", "5")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(tmp / "index", ec);
    std::vector<IndexEntry> all;
    for (const auto& b : c.batches) all.insert(all.end(), b.begin(), b.end());
    CatalogStore whole = fresh_store();
    ASSERT_TRUE(write_index_entries(whole, "r1", all));
    const std::string expected = testing::read_file(index_file());
    write_journal({entry("old", "0")});

    auto stream = IndexStream::start(index_file());
    ASSERT_TRUE(stream);
    for (const auto& b : c.batches) {
      ASSERT_TRUE(stream->append(b));
      ASSERT_TRUE(stream->sync());
    }
    EXPECT_EQ(progress_files().size(), 1u);
    ASSERT_TRUE(stream->finish());
    EXPECT_EQ(testing::read_file(index_file()), expected);
    EXPECT_TRUE(progress_files().empty());
    EXPECT_FALSE(fs::exists(journal()));
    CatalogStore reopened = fresh_store();
    EXPECT_EQ(read_index_entries(reopened, "r1"), all);
  }
}

// A stream never finished (the program killed part way) leaves the index file
// as it was; a store opened afterwards reads the stream's whole entries in
// their order, then the index file's others, as long as the index file is
// still the one the stream started over. A torn last entry is left out.
TEST_F(JournalFixture, AnUnfinishedStreamIsReadOverTheIndexItStartedFrom) {
  struct Case {
    const char* name;
    std::size_t cut;    // bytes cut off the progress file's end (at most all but its "[")
    std::string added;  // then what a further batch had written when the program was killed
    bool replace_file;  // the index file replaced after the stream started
    std::vector<std::string> expected;
  } cases[] = {
      {"whole entries", 0, "", false, {"2x", "3", "4", "1"}},
      {"torn last entry", 5, "", false, {"2x", "3", "1"}},
      {"torn next entry", 0, ",\n  {\n    \"id\": \"5\"", false, {"2x", "3", "4", "1"}},
      {"only the bracket left", 10'000, "", false, {"1", "2"}},
      {"index file replaced", 0, "", true, {"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(tmp / "index", ec);
    CatalogStore s = fresh_store();
    ASSERT_TRUE(write_index_entries(s, "r1", {entry("a", "1"), entry("b", "2")}));
    const std::string before = testing::read_file(index_file());
    {
      auto stream = IndexStream::start(index_file());
      ASSERT_TRUE(stream);
      std::vector<IndexEntry> batch1 = {entry("b", "2x"), full_entry("c", "3")};
      std::vector<IndexEntry> batch2 = {full_entry("d", "4")};
      ASSERT_TRUE(stream->append(batch1));
      ASSERT_TRUE(stream->append(batch2));
    }
    ASSERT_EQ(progress_files().size(), 1u);
    const fs::path progress = tmp / "index" / progress_files()[0];
    std::string bytes = testing::read_file(progress);
    bytes.resize(c.cut >= bytes.size() ? 1 : bytes.size() - c.cut);
    testing::write_file(progress, bytes + c.added);
    if (c.replace_file) replace_index_file();
    if (!c.replace_file) {
      EXPECT_EQ(testing::read_file(index_file()), before);
    }
    CatalogStore reopened = fresh_store();
    EXPECT_EQ(ids(read_index_entries(reopened, "r1")), c.expected);
    EXPECT_FALSE(fs::exists(index_file().string() + ".corrupt"));

    // The next stream of the root starts afresh, without the one left.
    auto next = IndexStream::start(index_file());
    ASSERT_TRUE(next);
    EXPECT_EQ(progress_files().size(), 1u);
  }
}

TEST_F(JournalFixture, RemovingTheRootRemovesItsJournalAndProgress) {
  write_journal({entry("j", "J")});
  auto stream = IndexStream::start(index_file());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->append(std::vector<IndexEntry>{entry("j", "J")}));
  ASSERT_TRUE(fs::exists(journal()));
  ASSERT_EQ(progress_files().size(), 1u);
  ASSERT_TRUE(remove_vault_root(store, "r1"));
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(progress_files().empty());
}

TEST(IndexJournalApply, LaterEntriesOfAPathTakeTheirPlace) {
  auto got = apply_index_journal({entry("a", "1"), entry("b", "2"), entry("c", "3")},
                                 {entry("c", "3x"), entry("d", "4"), entry("c", "3y")});
  EXPECT_EQ(ids(got), (std::vector<std::string>{"3y", "4", "1", "2"}));
  EXPECT_EQ(ids(apply_index_journal({entry("a", "1")}, {})), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace novra::stores
