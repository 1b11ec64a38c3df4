/*
 * Pins the stored JSON of knowledge documents and watched folders: the exact bytes written, the
 * message for a bad element, and the change of dates to UTC. The document cases stay in memory:
 * parse reads text through read_knowledge_index, and json::to_text turns values back into text.
 * The folder case goes through a real file in a scratch directory. Layout and key order are
 * compared as whole strings, so a change to either fails here.
 */
#include "novra-stores/knowledge_files.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
namespace json = core::json;

json::Result<std::vector<core::KnowledgeDocument>> parse(const std::string& text) {
  return json::read_text(text, read_knowledge_index);
}

TEST(KnowledgeIndex, RoundTripAndLayout) {
  core::KnowledgeDocument d;
  d.id = "d1";
  d.name = "Notes";
  // The 750 ms are cut on writing, so the text ends in 09Z and the document read back holds 0
  // nanoseconds.
  d.addedAt = core::datetime_from_unix_ms(1769846709750);  // 08:05:09.750 UTC
  d.pageCount = 2;
  // The third member is empty and its key is missing from the expected text, as is that of the
  // unset sourceModified; the empty tags list is still written, as [].
  d.chunks = {core::KnowledgeChunk{"c1", "text", std::nullopt, "Intro"}};
  d.tags = std::vector<std::string>{};
  // The largest unsigned 64-bit value, 2^64 - 1; a path through a signed integer or a double would
  // not give it back.
  d.sourceHash = 18446744073709551615ull;
  std::string text = json::to_text(std::vector<core::KnowledgeDocument>{d}).value();
  EXPECT_EQ(text,
            "[\n  {\n    \"id\": \"d1\",\n    \"name\": \"Notes\",\n    \"addedAt\": \"2026-01-31T08:05:09Z\",\n"
            "    \"pageCount\": 2,\n    \"chunks\": [\n      {\n        \"id\": \"c1\",\n        \"text\": \"text\",\n"
            "        \"section\": \"Intro\"\n      }\n    ],\n    \"tags\": [],\n    \"sourceHash\": 18446744073709551615\n  }\n]");
  auto back = parse(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(core::utc_timestamp_format((*back)[0].addedAt), "2026-01-31T08:05:09Z");
  EXPECT_EQ((*back)[0].addedAt.nanosecond, 0u);
  EXPECT_EQ((*back)[0].tags, std::vector<std::string>{});
  EXPECT_EQ((*back)[0].sourceHash, 18446744073709551615ull);
  EXPECT_EQ(json::to_text(std::vector<core::WatchedFolder>{}).value(), "[]");
}

TEST(KnowledgeIndex, RefusesBadElements) {
  // Left open after a comma: each case that uses it adds the last members and closes the object
  // and the array.
  const std::string head = R"([{"id": "d", "name": "n", "pageCount": 1, "chunks": [], )";
  struct Case {
    std::string text;
    const char* message;  // nullptr: reads
  };
  // The first text fails for its missing offset, not for the space between date and time. A chunk
  // may also be an array in member order: two elements are enough, null stands for no page, and
  // one element is too few.
  const Case cases[] = {
      {head + R"("addedAt": "2026-01-31 08:05:09"}])", "invalid ISO-8601 date 2026-01-31 08:05:09: missing offset"},
      {head + R"("addedAt": "2026-01-31T08:05:09+0100"}])", "invalid ISO-8601 date 2026-01-31T08:05:09+0100: expected ':'"},
      {head + R"("addedAt": "2026-02-30T08:05:09Z"}])", "invalid ISO-8601 date 2026-02-30T08:05:09Z: invalid day"},
      {head + R"("addedAt": "2026-01-31T08:05:09Z", "sourceHash": -1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"id": "d", "name": "n", "pageCount": 1, "addedAt": "2026-01-31T08:05:09Z", "chunks": [{"id": "c", "text": "t", "page": 1.5}]}])",
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"id": "d", "name": "n", "pageCount": 1, "addedAt": "2026-01-31T08:05:09Z", "chunks": [["c", "t"], ["c2", "u", null, "s"]]}])",
       nullptr},
      {R"([{"id": "d", "name": "n", "pageCount": 1, "addedAt": "2026-01-31T08:05:09Z", "chunks": [["c"]]}])",
       "invalid length 1, expected struct KnowledgeChunk with 4 elements"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (!c.message) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Other programs and hand edits write fractions and offsets: every RFC 3339
// form reads, is held in UTC, and is written back in the stored layout.
TEST(KnowledgeIndex, ReadsEveryRfc3339FormAndWritesUtc) {
  const std::string head = R"([{"id": "d", "name": "n", "pageCount": 1, "chunks": [], "addedAt": ")";
  struct Case {
    const char* stored;
    const char* written;
    std::uint32_t nanosecond;
  };
  // The offset is taken off: 10:00 at +02:00 becomes 08:00, and 00:30 at -01:00 becomes 01:30. The
  // fraction is kept in memory but cut, not rounded, on writing, so 09.5 is written as 09.
  const Case cases[] = {
      {"2025-03-01T10:00:00.750+02:00", "2025-03-01T08:00:00Z", 750000000},
      {"2026-01-31T08:05:09.5Z", "2026-01-31T08:05:09Z", 500000000},
      {"2026-01-31T08:05:09+01:00", "2026-01-31T07:05:09Z", 0},
      {"2026-01-01T00:30:00-01:00", "2026-01-01T01:30:00Z", 0},
      {"2025-12-31t23:59:59.123456789z", "2025-12-31T23:59:59Z", 123456789},
      {"2026-01-31T08:05:09Z", "2026-01-31T08:05:09Z", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto docs = parse(head + c.stored + R"(", "sourceModified": ")" + c.stored + R"("}])");
    ASSERT_TRUE(docs.has_value()) << docs.error().text();
    ASSERT_EQ(docs->size(), 1u);
    const core::KnowledgeDocument& d = (*docs)[0];
    EXPECT_EQ(d.addedAt.offset_seconds, 0);
    EXPECT_EQ(d.addedAt.nanosecond, c.nanosecond);
    ASSERT_TRUE(d.sourceModified);
    EXPECT_EQ(*d.sourceModified, d.addedAt);
    const std::string text = json::to_text(*docs).value();
    // The searched text runs up to the closing quote, so a fraction left in the output would not
    // match.
    EXPECT_NE(text.find(std::string(R"("addedAt": ")") + c.written + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(R"("sourceModified": ")") + c.written + "\""), std::string::npos) << text;
  }
}

TEST(KnowledgeIndex, SavesFolders) {
  testing::ScratchDir dir;
  std::vector<core::WatchedFolder> folders{{"f", "/home/a b/docs", core::datetime_from_unix_ms(0)}};
  ASSERT_TRUE(knowledge_save_folders(folders, dir / "folders.json").has_value());
  EXPECT_EQ(testing::read_file(dir / "folders.json"),
            "[\n  {\n    \"id\": \"f\",\n    \"path\": \"/home/a b/docs\",\n    \"addedAt\": \"1970-01-01T00:00:00Z\"\n  }\n]");
  auto back = json::read_text(testing::read_file(dir / "folders.json"), read_watched_folders);
  ASSERT_TRUE(back.has_value());
  // Full equality holds because time 0 has no fraction; a folder added at a part of a second would
  // come back different.
  EXPECT_EQ(*back, folders);
}

}  // namespace
}  // namespace novra::stores
