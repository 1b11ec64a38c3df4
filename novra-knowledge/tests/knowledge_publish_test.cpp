#include "novra-knowledge/knowledge_publish.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "novra-core/chunker.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/tests/knowledge_fixture.hpp"
#include "novra-stores/knowledge_files.hpp"
#include "testing/process_io.hpp"

namespace novra::knowledge {
namespace {
using novra::testing::read_file;
using novra::testing::write_file;
using testing::prose;
namespace fs = std::filesystem;

TEST(PublishingHash, IsFnv1aOfTitleSeparatorAndText) {
  // Python as the oracle:
  //   h = 0xcbf29ce484222325
  //   for b in b"T\x01body": h = ((h ^ b) * 0x100000001b3) % 2**64
  EXPECT_EQ(knowledge_content_hash("T", "body"), 0xa58899bc855134daull);
  EXPECT_EQ(knowledge_content_hash("", ""), 0xaf63bc4c8601b62cull);
}

// The plain path, step by step as publishing is described: a linear search
// per source, each stale key removed, each changed source removed by key and
// then upserted. Documents it builds have the id "new": their ids are drawn
// at random by the engine, every other member must agree.
constexpr std::string_view kNew = "new";

void plain_remove_by_key(std::vector<core::KnowledgeDocument>& list, std::string_view key) {
  std::erase_if(list, [&](const core::KnowledgeDocument& d) { return d.sourceKey && *d.sourceKey == key; });
}

void plain_publish(std::vector<core::KnowledgeDocument>& list, const std::string& chip,
                   const std::vector<KnowledgeSource>& docs) {
  const std::string prefix = chip + ":";
  std::set<std::string> new_keys;
  for (const auto& s : docs) new_keys.insert(prefix + s.id);
  std::vector<std::string> stale;
  for (const auto& d : list)
    if (d.sourceKey && d.sourceKey->starts_with(prefix) && !new_keys.contains(*d.sourceKey)) stale.push_back(*d.sourceKey);
  for (const auto& key : stale) plain_remove_by_key(list, key);
  KnowledgeTitles titles;
  for (const auto& s : docs) titles.insert_or_assign(s.id, s.title);
  for (const auto& s : docs) {
    const std::string key = prefix + s.id;
    const std::string text = knowledge_published_text(s, prefix, titles);
    const std::uint64_t hash = knowledge_content_hash(s.title, text);
    auto it = std::ranges::find_if(list, [&](const core::KnowledgeDocument& d) { return d.sourceKey == key; });
    if (it != list.end() && it->sourceHash == hash && !it->chunks.empty()) continue;
    auto chunks = core::chunk_text(text);
    plain_remove_by_key(list, key);
    if (chunks.empty()) continue;
    core::KnowledgeDocument doc = knowledge_new_document(s.title, std::move(chunks), 0, "markdown", std::nullopt,
                                                         std::nullopt, std::nullopt);
    doc.id = kNew;
    if (s.tags && !s.tags->empty()) doc.tags = s.tags;
    doc.sourceKey = key;
    doc.sourceHash = hash;
    list.push_back(std::move(doc));
  }
}

// What must agree: everything, ids only where the plain path kept a document.
void expect_same(const std::vector<core::KnowledgeDocument>& got, const std::vector<core::KnowledgeDocument>& want,
                 const std::string& step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    core::KnowledgeDocument g = got[i];
    core::KnowledgeDocument w = want[i];
    if (w.id == kNew) {
      g.id = w.id;
      g.addedAt = w.addedAt;
      ASSERT_EQ(g.chunks.size(), w.chunks.size()) << i;
      for (std::size_t c = 0; c < g.chunks.size(); ++c) g.chunks[c].id = w.chunks[c].id;
    }
    EXPECT_EQ(g, w) << "document " << i << " (" << got[i].sourceKey.value_or("no key") << ")";
  }
}

class PublishPaths : public testing::KnowledgeEngine {
 protected:
  PublishPaths() {
    for (const char* chip : {"notes", "todos", "wiki"}) grants_[chip] = {"knowledge:doc"};
  }
  std::vector<core::KnowledgeDocument> held() { return index().documents(); }
  // The index as a restart reads it, and the file as the plain path's list writes it.
  void expect_files_hold(const std::vector<core::KnowledgeDocument>& list) {
    // Times are stored to the second: the texts are compared.
    auto text = core::json::to_text(list);
    auto reread = core::json::to_text(knowledge_store_load(stores::knowledge_dir()).documents());
    ASSERT_TRUE(text && reread);
    EXPECT_TRUE(*reread == *text) << "a restart reads what is held";
    EXPECT_TRUE(read_file(stores::knowledge_dir() / "index.json") == *text) << "the stored format is unchanged";
  }
};

TEST_F(PublishPaths, ASequenceOfPublishesRemovalsAndAFailedSaveEndsAsThePlainPath) {
  std::mt19937 random(20260130);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // A few sources per chip, their texts changing now and then; some too short.
  std::map<std::string, std::vector<KnowledgeSource>> sets;
  for (const std::string chip : {"notes", "todos", "wiki"})
    for (int i = 0; i < 12; ++i)
      sets[chip].push_back(KnowledgeSource{std::to_string(i), chip + " note " + std::to_string(i),
                                           i % 5 == 4 ? "short" : prose(chip + " " + std::to_string(i)), std::nullopt,
                                           std::nullopt, std::nullopt});
  std::vector<core::KnowledgeDocument> plain;
  for (int step = 0; step < 60; ++step) {
    const std::string chip = step % 3 == 0 ? "notes" : step % 3 == 1 ? "todos" : "wiki";
    std::vector<KnowledgeSource>& set = sets[chip];
    // Change a few sources: text, title, tags, links, a short text; sometimes
    // the call carries a source twice or leaves some out.
    for (int n = pick(4); n > 0; --n) {
      KnowledgeSource& s = set[static_cast<std::size_t>(pick(static_cast<int>(set.size())))];
      switch (pick(5)) {
        case 0: s.text = prose(chip + " changed at " + std::to_string(step)); break;
        case 1: s.title = chip + " retitled " + std::to_string(step); break;
        case 2: s.tags = std::vector<std::string>{"t" + std::to_string(pick(3)), "u"}; break;
        case 3: s.links = std::vector<std::string>{std::to_string(pick(12)), chip + ":" + std::to_string(pick(12))}; break;
        case 4: s.text = pick(2) ? "tiny" : prose(chip + " back " + std::to_string(step)); break;
      }
    }
    std::vector<KnowledgeSource> call;
    for (const auto& s : set)
      if (pick(6) != 0) call.push_back(s);
    if (pick(3) == 0 && !call.empty()) {
      KnowledgeSource twice = call[0];
      twice.text = prose("the later copy at " + std::to_string(step));
      call.push_back(twice);
    }

    if (step == 30) {
      // A save that fails: the call answers io and nothing changes.
      {
        std::lock_guard lock(index_->mutex);
        index_->value.index_path = dir_ / "blocker" / "index.json";
      }
      write_file(dir_ / "blocker", "a file where the knowledge folder should be");
      changes_->taken();
      auto failed = knowledge_publish(*kb_, chip, call);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().code, core::ApiErrorCode::io);
      EXPECT_TRUE(failed.error().message.starts_with("io error at " + (dir_ / "blocker" / "index.json").string() + ": "))
          << failed.error().message;
      EXPECT_FALSE(failed.error().retryable.has_value());
      EXPECT_TRUE(changes_->taken().empty()) << "nothing announced";
      expect_same(held(), plain, "the failed save");
      std::lock_guard lock(index_->mutex);
      index_->value.index_path = stores::knowledge_dir() / "index.json";
      continue;
    }

    plain_publish(plain, chip, call);
    ASSERT_TRUE(knowledge_publish(*kb_, chip, call));
    expect_same(held(), plain, "publish " + std::to_string(step) + " of " + chip);
    plain = held();  // the ids drawn by the engine from here on
    if (step % 7 == 6 && !plain.empty()) {
      const std::string id = plain[static_cast<std::size_t>(pick(static_cast<int>(plain.size())))].id;
      std::erase_if(plain, [&](const core::KnowledgeDocument& d) { return d.id == id; });
      ASSERT_TRUE(knowledge_remove_document(*kb_, id));
      expect_same(held(), plain, "removal after " + std::to_string(step));
    }
    expect_files_hold(held());
  }
  EXPECT_FALSE(plain.empty());
}

TEST_F(PublishPaths, OneSaveOfTheIndexPerCallThatChangesIt) {
  std::vector<KnowledgeSource> set;
  for (int i = 0; i < 200; ++i)
    set.push_back(KnowledgeSource{std::to_string(i), "T" + std::to_string(i), prose(std::to_string(i)), std::nullopt,
                                  std::nullopt, std::nullopt});
  const fs::path index_file = stores::knowledge_dir() / "index.json";
  // The bytes the call passed to write(2): one save writes the index once.
  auto written_by = [&](const std::vector<KnowledgeSource>& docs) {
    auto before = novra::testing::process_writes();
    EXPECT_TRUE(knowledge_publish(*kb_, "notes", docs));
    auto after = novra::testing::process_writes();
    EXPECT_TRUE(before && after);
    return before && after ? after->wchar - before->wchar : 0;
  };
  std::uint64_t first = written_by(set);
  EXPECT_EQ(changes_->taken().size(), 201u) << "one announcement per stored source and one at the end, as ever";
  EXPECT_GE(first, fs::file_size(index_file));
  EXPECT_LT(first, 2 * fs::file_size(index_file)) << "the index is written once, not once per note";

  EXPECT_EQ(written_by(set), 0u) << "an unchanged set writes nothing";
  EXPECT_EQ(changes_->taken().size(), 1u);

  set[3].text = prose("changed");
  set[7].text = prose("changed too");
  set.pop_back();
  std::uint64_t changed = written_by(set);
  EXPECT_LT(changed, 2 * fs::file_size(index_file));
  EXPECT_EQ(held().size(), 199u);
  EXPECT_EQ(changes_->taken().size(), 3u);
}

}  // namespace
}  // namespace novra::knowledge
