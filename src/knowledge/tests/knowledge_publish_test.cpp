/*
 * Publishes sets of sources as different chips and checks the stored documents, the announcements
 * and the index on disk. A publish states a chip's whole set: sources are stored under chip id,
 * colon and source id, changed ones are rebuilt, and those left out are removed. Reading
 * store_changes also empties it, so tests call it once to discard earlier announcements before the
 * step they count. The last two tests make the disk refuse writes and start the watch service.
 */
#include "novra-knowledge/knowledge_publish.hpp"

#include "src/knowledge/tests/knowledge_fixture.hpp"
#include "novra-knowledge/watch_service.hpp"
#include "novra-stores/knowledge_files.hpp"
#include "testing/private_mounts.hpp"

#include <fstream>

namespace novra::app::knowledge {
namespace {
using testing::prose;
namespace fs = std::filesystem;

class Publishing : public testing::KnowledgeApp {
 protected:
  std::string publish(const nlohmann::json& docs, const std::string& chip_id = "writer") {
    return run("caps_knowledge_publish", {{"docs", docs}}, chip_id);
  }
  // Gives a copy of the first match, or nullopt when no document has the key; duplicates therefore
  // have to be counted separately.
  std::optional<core::KnowledgeDocument> by_key(const std::string& key) {
    for (const auto& d : documents())
      if (d.sourceKey == key) return d;
    return std::nullopt;
  }
  // Chunks are joined without a separator. An unknown key gives an empty string, the same as a
  // document without text.
  std::string all_text(const std::string& key) {
    auto d = by_key(key);
    std::string out;
    if (d)
      for (const auto& c : d->chunks) out += c.text;
    return out;
  }
  static nlohmann::json source(const std::string& id, const std::string& title, const std::string& text) {
    return {{"id", id}, {"title", title}, {"text", text}};
  }
};

TEST_F(Publishing, ChipChecksComeFirstAndChangeNothing) {
  EXPECT_EQ(publish(nlohmann::json::array({source("a", "A", prose("a"))}), "ghost"),
            R"(err:{"code":"invalidArgument","message":"plugin 'ghost' is not installed / not compatible","retryable":false})");
  EXPECT_EQ(publish(nlohmann::json::array({source("a", "A", prose("a"))}), "reader"),
            R"(err:{"code":"permissionDenied","message":"plugin 'reader' did not declare the knowledge:doc capability","retryable":false})");
  EXPECT_TRUE(index().documents().empty());
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(Publishing, BadSourcesAreRefusedByTheArgumentReader) {
  // In order: text is missing, id is a number, tags is a string instead of a list.
  const nlohmann::json bad[] = {
      nlohmann::json::array({{{"id", "a"}, {"title", "A"}}}),
      nlohmann::json::array({{{"id", 1}, {"title", "A"}, {"text", "t"}}}),
      nlohmann::json::array({{{"id", "a"}, {"title", "A"}, {"text", "t"}, {"tags", "x"}}}),
  };
  for (const auto& docs : bad) {
    std::string answer = publish(docs);
    EXPECT_TRUE(answer.starts_with("err:")) << answer;
  }
  // A source may also be a plain array with id, title and text in that order, here with null for
  // the other three fields.
  EXPECT_EQ(publish(R"([["a", "Array form", "text of the array form that is long enough to keep", null, null, null]])"_json),
            "ok:null");
  EXPECT_EQ(by_key("writer:a")->name, "Array form");
}

TEST_F(Publishing, UnchangedSetsWriteNothingAndStaleKeysGo) {
  const nlohmann::json set = nlohmann::json::array({source("a", "A", prose("a")), source("b", "B", prose("b"))});
  ASSERT_EQ(publish(set), "ok:null");
  EXPECT_EQ(store_changes().size(), 3u) << "one per stored source, one at the end";
  const auto first = index().documents();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].sourceType, "markdown");
  EXPECT_EQ(first[0].pageCount, 0);
  EXPECT_FALSE(first[0].sourcePath || first[0].folderID || first[0].tags);
  // With the file gone, a rewrite by the next publish would show as the file coming back.
  fs::remove(stores::knowledge_dir() / "index.json");

  ASSERT_EQ(publish(set), "ok:null");
  // Even a publish that stores nothing sends the closing announcement, so the count falls from
  // three to one, not to zero.
  EXPECT_EQ(store_changes().size(), 1u);
  EXPECT_FALSE(fs::exists(stores::knowledge_dir() / "index.json")) << "nothing rewritten";
  EXPECT_EQ(index().documents(), first) << "same ids and times";

  ASSERT_EQ(publish(nlohmann::json::array({source("b", "B", prose("b changed"))})), "ok:null");
  auto now = index().documents();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].sourceKey, "writer:b");
  EXPECT_NE(now[0].id, first[1].id) << "a changed source is rebuilt under a new id";

  ASSERT_EQ(publish(nlohmann::json::array()), "ok:null");
  EXPECT_TRUE(index().documents().empty());
}

TEST_F(Publishing, LinksTagsAndTheLaterOfTwoSourcesWithOneId) {
  const nlohmann::json set = nlohmann::json::array({
      {{"id", "main"}, {"title", "Main"}, {"text", prose("main")}, {"links", {"second", "writer:third", "nobody", "second"}}, {"tags", {"a", "b"}}, {"path", "ignored"}},
      source("second", "Second (old)", prose("second")),
      source("third", "Third", prose("third")),
      source("second", "Second", prose("second, later")),
      {{"id", "linkonly"}, {"title", "Link only"}, {"text", ""}, {"links", {"main", "third", "second", "third", "main"}}, {"tags", nlohmann::json::array()}},
  });
  ASSERT_EQ(publish(set), "ok:null");
  // Links may name a source by bare id or by full key; the unknown nobody is dropped and repeats
  // stay. The titles come from the later version, so second yields [[Second]] and not [[Second
  // (old)]]. After the links come the byte 0x01 and the tags.
  EXPECT_EQ(all_text("writer:main"), prose("main") + "\n\n[[Second]] [[Third]] [[Second]]\x01tags:a,b");
  auto main = by_key("writer:main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->tags, (std::vector<std::string>{"a", "b"}));
  // The hash covers the title and the finished text, so a renamed link target changes it even when
  // the source itself is the same.
  EXPECT_EQ(main->sourceHash, knowledge_content_hash("Main", all_text("writer:main")));
  EXPECT_EQ(all_text("writer:linkonly"), "[[Main]] [[Third]] [[Second]] [[Third]] [[Main]]") << "no blank line before the links";
  EXPECT_FALSE(by_key("writer:linkonly")->tags.has_value());
  EXPECT_EQ(by_key("writer:second")->name, "Second");
  EXPECT_EQ(all_text("writer:second"), prose("second, later"));
  // by_key stops at the first match, so a leftover duplicate would only show in this count.
  std::size_t seconds = 0;
  for (const auto& d : documents()) seconds += d.sourceKey == "writer:second";
  EXPECT_EQ(seconds, 1u);
}

TEST_F(Publishing, TooShortTextRemovesTheEarlierVersionAndOtherChipsAreUntouched) {
  ASSERT_EQ(publish(nlohmann::json::array({source("x", "X", prose("other chip"))}), "other"), "ok:null");
  ASSERT_EQ(publish(nlohmann::json::array({source("a", "A", prose("a"))})), "ok:null");
  store_changes();
  // The source is still in the set, but its new text is too short to be stored; the old version
  // goes instead of staying outdated.
  ASSERT_EQ(publish(nlohmann::json::array({source("a", "A", "   too short   ")})), "ok:null");
  EXPECT_FALSE(by_key("writer:a").has_value());
  EXPECT_TRUE(by_key("other:x").has_value());
  EXPECT_EQ(store_changes().size(), 1u);
}

// Fills the file system under `folder` up to its last byte.
void fill_disk(const fs::path& folder) {
  std::ofstream out(folder / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  // Flushing after each block makes the stream report a full disk at once instead of keeping the
  // block in its buffer.
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
  // What is left is smaller than a block.
  std::ofstream last(folder / "filler-end", std::ios::binary);
  for (std::size_t n = 0; n < block.size() && last.put('f') && last.flush(); ++n) {
  }
}

// The topic goes into title and text while the ids run from 0 to count - 1, so a new topic changes
// the same keys instead of adding others beside them.
nlohmann::json notes(int count, const std::string& topic) {
  nlohmann::json set = nlohmann::json::array();
  for (int i = 0; i < count; ++i)
    set.push_back({{"id", std::to_string(i)}, {"title", topic + " " + std::to_string(i)}, {"text", prose(topic + " " + std::to_string(i))}});
  return set;
}

// A disk that refuses the index: the call answers io with the store's
// text, nothing is announced, what is held and what a restart reads are the
// documents from before, and once the disk takes writes again the same call
// goes through.
TEST_F(Publishing, AFullOrReadOnlyDiskRefusesThePublishAndKeepsWhatWasStored) {
  NOVRA_WITH_PRIVATE_MOUNTS();
  const fs::path knowledge = stores::knowledge_dir();
  // The disk holds 256 * 1024 bytes, which is 64 blocks of 4096: quick to fill, yet roomy enough
  // for the 300 notes stored later.
  auto disk = novra::testing::TestMount::tmpfs(knowledge, 256 * 1024);
  ASSERT_TRUE(disk) << disk.error();
  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c : {Case{"full", "No space left on device"}, Case{"read-only", "Read-only file system"}}) {
    SCOPED_TRACE(c.name);
    // The second round starts with the 300 documents of the first, and this publish of ten brings
    // it back to a known state.
    ASSERT_EQ(publish(notes(10, "before")), "ok:null");
    const auto before = index().documents();
    store_changes();
    std::optional<novra::testing::TestMount> read_only;
    if (c.name == "full") {
      fill_disk(knowledge);
    } else {
      auto bound = novra::testing::TestMount::read_only(knowledge);
      ASSERT_TRUE(bound) << bound.error();
      read_only.emplace(std::move(*bound));
    }

    const std::string answer = publish(notes(300, "after"));
    const nlohmann::json refused{{"code", "io"},
                                 {"message", "io error at " + (knowledge / "index.json").string() + ": " + c.error}};
    EXPECT_EQ(answer, "err:" + refused.dump());
    EXPECT_TRUE(store_changes().empty()) << "nothing announced";
    EXPECT_TRUE(index().documents() == before) << "the held index is what the disk holds";
    EXPECT_TRUE(core::json::to_text(knowledge_store_load(knowledge).documents()) == core::json::to_text(before))
        << "a restart reads the same";
    EXPECT_FALSE(fs::exists(knowledge / "index.json.corrupt"));

    // Room again: the same call is stored, without a restart.
    read_only.reset();
    // Removing a missing file only returns false, so the read-only round, which wrote no filler,
    // passes here too.
    fs::remove(knowledge / "filler");
    fs::remove(knowledge / "filler-end");
    ASSERT_EQ(publish(notes(300, "after")), "ok:null");
    EXPECT_EQ(index().documents().size(), 300u);
    EXPECT_TRUE(core::json::to_text(knowledge_store_load(knowledge).documents()) == core::json::to_text(index().documents()));
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(knowledge)) left += entry.path().filename() != "index.json";
    EXPECT_EQ(left, 0u) << "no temporary file stays";
  }
}

TEST_F(Publishing, TheWatchServiceDropsLegacyKeysOnly) {
  chip("todos", {"knowledge:doc"});
  chip("meeting", {"knowledge:doc"});
  state_->installed->value = plugins::plugins_scan_dirs();
  ASSERT_EQ(publish(nlohmann::json::array({source("all", "All", prose("todos")), source("open", "Open", prose("open"))}), "todos"), "ok:null");
  ASSERT_EQ(publish(nlohmann::json::array({source("m1", "M", prose("meeting"))}), "meeting"), "ok:null");
  ASSERT_EQ(publish(nlohmann::json::array({source("a", "A", prose("a"))})), "ok:null");
  store_changes();
  knowledge_start_watch_service(kb_);
  std::vector<std::string> keys = knowledge_list_published_keys(*kb_);
  EXPECT_EQ(keys, (std::vector<std::string>{"todos:open", "writer:a"}));
  EXPECT_EQ(store_changes().size(), 1u);
  {
    std::lock_guard lock(kb_->watcher().watcher_mutex);
    EXPECT_NE(kb_->watcher().watcher, nullptr) << "the watcher runs";
    // The watcher is released here, under the mutex, and not left to the tear-down.
    kb_->watcher().watcher.reset();
  }
}

}  // namespace
}  // namespace novra::app::knowledge
