/*
 * Stores, reads, lists and deletes JSON documents kept as one file each under chip, data and
 * collection. The tests pin the bytes on disk as well as the results, then the size bound, the
 * check of names used as path segments, and what a damaged document does to reads.
 */
#include "novra-caps/data_store.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::caps {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;

TEST(DataStore, PutGetDeleteQuery) {
  ScratchDir dir;
  auto base = dir.path();
  // A missing document is a success that holds nothing, not an error.
  EXPECT_EQ(data_store_get(base, "chip", "notes", "a").value(), std::nullopt);
  ASSERT_TRUE(data_store_put(base, "chip", "notes", "a", nlohmann::json::parse(R"({"z": 1, "a": ["\u00e9", null]})")).has_value());
  // The file is compact, with sorted keys, and the escaped letter is written as its UTF-8 bytes.
  EXPECT_EQ(read_file(base / "chip/data/notes/a.json"), "{\"a\":[\"\xc3\xa9\",null],\"z\":1}");
  ASSERT_TRUE(data_store_put(base, "chip", "notes", "b", nullptr).has_value());
  // A stored null is still a document: the optional holds a JSON null, unlike the empty one above.
  EXPECT_EQ(data_store_get(base, "chip", "notes", "b").value(), std::optional<nlohmann::json>(nullptr));
  // Only .json files count as documents, so the query below finds two.
  write_file(base / "chip/data/notes/readme.txt", "not a document");
  auto docs = data_store_query(base, "chip", "notes").value();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(serialize_data_docs(docs), R"([{"id":"a","body":{"a":["é",null],"z":1}},{"id":"b","body":null}])");
  // The result tells whether there was something to delete: true at first, false the second time.
  EXPECT_TRUE(data_store_delete(base, "chip", "notes", "a").value());
  EXPECT_FALSE(data_store_delete(base, "chip", "notes", "a").value());
  EXPECT_TRUE(data_store_query(base, "chip", "never").value().empty());
  int files = 0;
  // Adds one per entry; the void cast only marks e as used.
  for (auto& e : std::filesystem::directory_iterator(base / "chip/data/notes")) files += (void(e), 1);
  EXPECT_EQ(files, 2);  // b.json and readme.txt: no temporary files left behind
}

// One document holds at most kMaxDocumentBytes of compact JSON: at the
// bound it is stored, one byte past it refused, and what was there stays.
TEST(DataStore, ADocumentPastTheBoundIsRefusedAndNothingStoredIsLost) {
  ScratchDir dir;
  ASSERT_TRUE(data_store_put(dir.path(), "chip", "c", "doc", "before").has_value());
  // The quotes around a JSON string count towards the bound, so the longest text that fits is two
  // bytes shorter.
  const std::size_t quotes = 2;
  ASSERT_TRUE(data_store_put(dir.path(), "chip", "c", "at", std::string(kMaxDocumentBytes - quotes, 'x')).has_value());
  // 8388607 characters and two quotes make 8388609 bytes, one too many.
  auto past = data_store_put(dir.path(), "chip", "c", "doc", std::string(kMaxDocumentBytes - quotes + 1, 'x'));
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind, CapError::Kind::Invalid);
  EXPECT_EQ(fmt_cap_error(past.error()), "a document holds at most 8388608 bytes of JSON; this one has 8388609");
  EXPECT_EQ(data_store_get(dir.path(), "chip", "c", "doc").value(), std::optional<nlohmann::json>("before"));
  // The size equals the bound exactly, so nothing such as a final newline is added to the JSON.
  EXPECT_EQ(std::filesystem::file_size(dir / "chip/data/c/at.json"), kMaxDocumentBytes);
}

TEST(DataStore, SegmentsAreChecked) {
  ScratchDir dir;
  std::string long_id(129, 'a');
  // 129 characters are too many; the others could leave the folder or hold characters that are not
  // allowed.
  for (const std::string& id : {long_id, std::string(".."), std::string("a/b"), std::string("a b"), std::string("")}) {
    auto r = data_store_put(dir.path(), "chip", "c", id, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(fmt_cap_error(r.error()), "denied: invalid data segment " + id);
  }
  // Both segments are bad and the message names the id, so the id is checked before the
  // collection.
  EXPECT_EQ(fmt_cap_error(data_store_get(dir.path(), "chip", "../x", "bad id").error()), "denied: invalid data segment bad id");
  EXPECT_EQ(fmt_cap_error(data_store_query(dir.path(), "chip", "../x").error()), "denied: invalid data segment ../x");
  // A leading dot is fine in an id, and the store itself accepts a reserved collection;
  // reserved_collection is a separate question for callers to ask.
  EXPECT_TRUE(data_store_put(dir.path(), "chip", "__schedules", ".hidden", 1).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  EXPECT_TRUE(reserved_collection("__secrets_index"));
  EXPECT_FALSE(reserved_collection("_one"));
}

TEST(DataStore, BrokenDocumentFailsTheQuery) {
  ScratchDir dir;
  write_file(dir / "chip/data/c/bad.json", "{");
  // One unreadable document fails the whole query instead of being left out, and the message says
  // which one.
  auto r = data_store_query(dir.path(), "chip", "c");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt_cap_error(r.error()), "io: doc bad is not valid JSON: EOF while parsing an object at line 1 column 1");
  EXPECT_FALSE(data_store_get(dir.path(), "chip", "c", "bad").has_value());
}

}  // namespace
}  // namespace novra::caps
