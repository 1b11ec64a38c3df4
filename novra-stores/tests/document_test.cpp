/*
 * Checks how stored JSON documents are written and loaded, with a small Pair record as the
 * example. write_document serialises a value and puts it at the target path, making the parent
 * folders; load_document reads it back through a given reader and returns a LoadState with an
 * optional value. A corrupt document is moved aside, an unreadable one stays in place. Notices go
 * to stderr, so the load tests capture it.
 */
#include "novra-stores/document.hpp"

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;
namespace json = core::json;

struct Pair {
  std::string name;
  std::int64_t count = 0;
};
// write_document is handed no writer, so this overload is found through Pair's own namespace and
// has to stay there. The member order here is the order in the expected texts.
void write_json(json::Writer& w, const Pair& p) { w.begin_object().member("name", p.name).member("count", p.count).end_object(); }
// TRY returns the first error to the caller, so a wrong shape, a missing field or a wrong type
// ends up as a failed load.
json::Result<Pair> read_pair(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"name", "count"};
  auto r = TRY(json::Record::open(v, "Pair", kFields));
  return Pair{TRY(r.required<std::string>("name")), TRY(r.required<std::int64_t>("count"))};
}

TEST(StoredDocument, WriteCreatesFoldersAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  auto target = dir / "a/b/doc.json";
  ASSERT_TRUE(write_document(target, Pair{"x", -5}).has_value());
  EXPECT_EQ(read_file(target), "{\n  \"name\": \"x\",\n  \"count\": -5\n}");
  ASSERT_TRUE(write_document(target, Pair{"y", 1}).has_value());
  EXPECT_EQ(read_file(target), "{\n  \"name\": \"y\",\n  \"count\": 1\n}");
  // After two writes a leftover temporary file would make this count more than 1.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(target.parent_path())) entries += (void(e), 1);
  EXPECT_EQ(entries, 1);
}

TEST(StoredDocument, FailedWriteNamesTheTargetAndKeepsTheOldDocument) {
  ScratchDir dir;
  // A plain file in the place of the parent folder makes the write fail whatever rights the user
  // running the test has.
  write_file(dir / "blocker", "not a folder");
  auto target = dir / "blocker/doc.json";
  auto result = write_document(target, Pair{"x", 1});
  ASSERT_FALSE(result.has_value());
  // rfind from position 0 tests for a prefix. The system's own error text follows it and may
  // differ between platforms.
  EXPECT_EQ(store_error_display(result.error()).rfind("io error at " + target.string() + ": ", 0), 0u)
      << store_error_display(result.error());

  // A serialise failure touches nothing.
  auto good = dir / "doc.json";
  ASSERT_TRUE(write_document(good, Pair{"keep", 1}).has_value());
  // The byte 0xff never occurs in UTF-8, so this value cannot be serialised.
  auto bad = write_document(good, Pair{"\xff", 2});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(store_error_display(bad.error()), "serialize error: string is not valid UTF-8");
  EXPECT_EQ(read_file(good), "{\n  \"name\": \"keep\",\n  \"count\": 1\n}");
}

TEST(StoredDocument, LoadRule) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    LoadState state;
  };
  const Case cases[] = {
      {"missing", nullptr, LoadState::missing},
      {"good", R"({"name": "a", "count": 2})", LoadState::loaded},
      {"trailing white space", "{\"name\": \"a\", \"count\": 2}\n \t\r\n", LoadState::loaded},
      {"trailing text", R"({"name": "a", "count": 2}x)", LoadState::quarantined},
      {"empty", "", LoadState::quarantined},
      {"duplicate", R"({"name": "a", "count": 2, "count": 3})", LoadState::quarantined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (std::string(c.name) + ".json");
    // The pointer is tested, not the length: a file without bytes is still created, and it is
    // quarantined where an absent one is merely missing.
    if (c.content) write_file(path, c.content);
    ::testing::internal::CaptureStderr();
    auto loaded = load_document(path, read_pair);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.state, c.state);
    EXPECT_EQ(loaded.value.has_value(), c.state == LoadState::loaded);
    if (c.state == LoadState::quarantined) {
      EXPECT_EQ(err, "[novra-stores] " + path.string() + " is corrupt (" + loaded.problem + "); quarantining\n");
      EXPECT_FALSE(std::filesystem::exists(path));
      // Quarantine keeps the bytes as they were, so the content can still be recovered by hand.
      EXPECT_EQ(read_file(path.string() + ".corrupt"), c.content);
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(StoredDocument, SecondQuarantineTakesTheProcessIdName) {
  ScratchDir dir;
  auto path = dir / "x.json";
  // The .corrupt name is already taken. The earlier file must survive, so the new one gets the
  // process id as a further suffix.
  write_file(dir / "x.json.corrupt", "first");
  write_file(path, "{");
  ::testing::internal::CaptureStderr();
  auto loaded = load_document(path, read_pair);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded.state, LoadState::quarantined);
  EXPECT_EQ(read_file(dir / "x.json.corrupt"), "first");
  EXPECT_EQ(read_file(path.string() + ".corrupt." + std::to_string(::getpid())), "{");
}

TEST(StoredDocument, UnreadableDocumentIsReportedAndLeftInPlace) {
  ScratchDir dir;
  auto path = dir / "doc.json";
  std::filesystem::create_directories(path);  // a folder where the document should be
  ::testing::internal::CaptureStderr();
  auto loaded = load_document(path, read_pair);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded.state, LoadState::unreadable);
  // Unlike a missing document, this one may still hold data, so the caller must not write a
  // default over it.
  EXPECT_FALSE(loaded.may_write_fallback());
  EXPECT_NE(err.find("could not be read"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".corrupt"));
}

}  // namespace
}  // namespace novra::stores
