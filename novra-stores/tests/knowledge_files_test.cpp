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
  d.addedAt = core::datetime_from_unix_ms(1769846709750);  // 08:05:09.750 UTC
  d.pageCount = 2;
  d.chunks = {core::KnowledgeChunk{"c1", "text", std::nullopt, "Intro"}};
  d.tags = std::vector<std::string>{};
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
  const std::string head = R"([{"id": "d", "name": "n", "pageCount": 1, "chunks": [], )";
  struct Case {
    std::string text;
    const char* message;  // nullptr: reads
  };
  const Case cases[] = {
      {head + R"("addedAt": "2026-01-31T08:05:09.5Z"}])",
       "invalid ISO-8601 date 2026-01-31T08:05:09.5Z: not in the stored layout YYYY-MM-DDTHH:MM:SSZ"},
      {head + R"("addedAt": "2026-01-31T08:05:09+01:00"}])",
       "invalid ISO-8601 date 2026-01-31T08:05:09+01:00: not in the stored layout YYYY-MM-DDTHH:MM:SSZ"},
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

TEST(KnowledgeIndex, SavesFolders) {
  testing::ScratchDir dir;
  std::vector<core::WatchedFolder> folders{{"f", "/home/a b/docs", core::datetime_from_unix_ms(0)}};
  ASSERT_TRUE(knowledge_save_folders(folders, dir / "folders.json").has_value());
  EXPECT_EQ(testing::read_file(dir / "folders.json"),
            "[\n  {\n    \"id\": \"f\",\n    \"path\": \"/home/a b/docs\",\n    \"addedAt\": \"1970-01-01T00:00:00Z\"\n  }\n]");
  auto back = json::read_text(testing::read_file(dir / "folders.json"), read_watched_folders);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, folders);
}

}  // namespace
}  // namespace novra::stores
