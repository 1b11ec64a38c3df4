#include "novra-stores/index_journal.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-core/json_write.hpp"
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
};

// What a killed scan leaves: the index file as it was and a journal of the
// batches after it. A store opened afterwards sees both; the index file alone
// still reads as it did before.
TEST_F(JournalFixture, JournalledEntriesSurviveAReopen) {
  ASSERT_TRUE(write_index_entries(store, "r1", {entry("a", "1"), entry("b", "2")}));
  const std::string before = testing::read_file(index_file());
  std::vector<IndexEntry> batch1 = {entry("b", "2x"), entry("c", "3")};
  ASSERT_TRUE(journal_index_entries(store, "r1", {entry("b", "2x"), entry("c", "3"), entry("a", "1")}, batch1));
  std::vector<IndexEntry> batch2 = {entry("c", "3y")};
  ASSERT_TRUE(journal_index_entries(store, "r1", {}, batch2));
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
    std::vector<IndexEntry> batch = {entry("j", "J")};
    ASSERT_TRUE(journal_index_entries(s, "r1", {}, batch));
    if (!c.tail.empty()) {
      std::string bytes = testing::read_file(journal()) + c.tail;
      testing::write_file(journal(), bytes);
    }
    if (c.replace_file) {
      // Another writer of the whole file that knows no journal.
      testing::write_file(tmp / "index/next.tmp", R"([{"id":"9","relPath":"z","sizeBytes":0,"mtimeMs":0,"hydration":"hydrated","kind":"model","ext":"obj","thumbState":"pending"}])");
      fs::rename(tmp / "index/next.tmp", index_file());
    }
    CatalogStore reopened = fresh_store();
    EXPECT_EQ(ids(read_index_entries(reopened, "r1")), c.expected);
    EXPECT_FALSE(fs::exists(index_file().string() + ".corrupt"));
  }
}

TEST_F(JournalFixture, RemovingTheRootRemovesItsJournal) {
  std::vector<IndexEntry> batch = {entry("j", "J")};
  ASSERT_TRUE(journal_index_entries(store, "r1", {}, batch));
  ASSERT_TRUE(fs::exists(journal()));
  ASSERT_TRUE(remove_vault_root(store, "r1"));
  EXPECT_FALSE(fs::exists(journal()));
}

TEST(IndexJournalApply, LaterEntriesOfAPathTakeTheirPlace) {
  auto got = apply_index_journal({entry("a", "1"), entry("b", "2"), entry("c", "3")},
                                 {entry("c", "3x"), entry("d", "4"), entry("c", "3y")});
  EXPECT_EQ(ids(got), (std::vector<std::string>{"3y", "4", "1", "2"}));
  EXPECT_EQ(ids(apply_index_journal({entry("a", "1")}, {})), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace novra::stores
