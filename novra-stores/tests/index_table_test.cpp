/*
 * Holds read_index_table_text, the direct reader of index files, against the general JSON reader,
 * called strict here. The direct reader gives a table or declines; declining does not mean the
 * text is invalid, only that the strict reader has to decide. Where it accepts, both must give the
 * same entries. IndexTable is also checked by itself, built from entries, read row by row and
 * turned back into a list.
 */
#include "novra-stores/index_table.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "novra-core/json_write.hpp"

namespace novra::stores {
namespace {
namespace json = core::json;

// The reference for the comparisons: it reads each element with read_index_entry and returns an
// error for text it refuses.
std::expected<std::vector<IndexEntry>, json::Error> strict(const std::string& text) {
  return json::read_text(text, [](json::ValueRef v) { return json::read_list(v, read_index_entry); });
}

// Sets the members to values likely to break a reader: the ends of the number ranges, optionals
// that are present but zero or false, and a path with quotes, a backslash, a tab, a control
// character and non-ASCII letters, so that both escaped and raw text occur.
IndexEntry full_entry() {
  IndexEntry e;
  e.id = "blake3:" + std::string(64, 'a');
  e.relPath = "Dir \"quoted\"\\back/ünïcode\ttab\x01.png";
  e.sizeBytes = std::numeric_limits<std::uint64_t>::max();
  e.mtimeMs = std::numeric_limits<std::int64_t>::min();
  e.hydration = Hydration::pinned;
  e.kind = AssetKind::metahuman;
  e.ext = "png";
  e.thumbState = ThumbState::shellCache;
  e.width = std::numeric_limits<std::uint32_t>::max();
  e.height = 0;
  e.channels = 255;
  e.bitDepth = 16;
  e.hdr = false;
  e.triCount = 12;
  e.meshCount = 3;
  e.channelRole = "basecolor";
  e.materialKey = "";
  e.thumbRel = "aa/aaaa.png";
  e.fileIdHint = "ctime:1/sz:2";
  e.hashedAtMs = -5;
  e.indexedAtMs = 0;
  e.error = "sniff: bad\nheader";
  e.relPathBytes = std::vector<std::uint8_t>{0, 0xff, 'a'};
  e.inode = 77;
  return e;
}

// Leaves the optional members unset, so they are absent from the written text and must read back
// as absent.
IndexEntry plain_entry(std::string id) {
  IndexEntry e;
  e.id = std::move(id);
  e.relPath = "a.png";
  e.ext = "png";
  return e;
}

// The program's own index files are read by the direct reader, and give
// what the strict reader gives.
TEST(IndexTable, ReadsWhatTheWriterWritesAsTheStrictReaderDoes) {
  std::vector<IndexEntry> entries{full_entry(), plain_entry("p"), plain_entry("")};
  // The empty list is run too, since its text has no entry at all.
  for (const auto& list : {entries, std::vector<IndexEntry>{}}) {
    auto text = json::to_text(list);
    ASSERT_TRUE(text);
    auto table = read_index_table_text(*text);
    ASSERT_TRUE(table) << *text;
    EXPECT_EQ(*table, list);
    EXPECT_EQ(table->entries(), *strict(*text));
    // Writing the table's entries again must give the same bytes, so nothing is lost or reordered
    // on the way through.
    auto again = json::to_text(table->entries());
    EXPECT_EQ(*again, *text);
  }
  EXPECT_EQ(IndexTable(entries).entries(), entries);
}

// Whatever the direct reader accepts, the strict reader reads the same way;
// what it declines is left to the strict reader, which reads it or refuses it.
TEST(IndexTable, DeclinesWhatItDoesNotFullyKnow) {
  // The eight required members without the braces, so that a case can add one more member and
  // close the object itself.
  const std::string head =
      R"("id":"i","relPath":"a.png","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"image","ext":"png","thumbState":"ready")";
  // Number cases sit on the edges of their types: 255 is taken and 256 declined for channels,
  // -9223372036854775808 is taken while the same number without the sign is one too large, and
  // 18446744073709551616 is one past the unsigned 64-bit range. Forms such as 1.0, 1e2 and 01 are
  // declined even where the value would fit.
  struct Case {
    std::string text;
    bool direct;  // read by the direct reader
  } cases[] = {
      {"[{" + head + "}]", true},
      {" \n[\r\n\t{ " + head + " , \"width\" : null } ] \n", true},
      {R"([{"thumbState":"ready","ext":"png","kind":"image","hydration":"hydrated","mtimeMs":-0,"sizeBytes":0,"relPath":"a","id":"i"}])", true},
      {"[{" + head + R"(,"relPathBytes":[]}])", true},
      {"[{" + head + R"(,"hdr":true,"channels":255,"error":"\/\b\f\u001f"}])", true},
      {"[{" + head + R"(,"newerMember":1}])", false},                      // read, member dropped
      {"[{" + head + R"(,"thumbState":"ready"}])", false},                 // repeated: refused
      {R"([{"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"image","ext":"png","thumbState":{"ready":null}}])", false},
      {R"([{"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"image","ext":"png"}])", false},
      {R"([{"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated","kind":"Image","ext":"png","thumbState":"ready"}])", false},
      {R"([["i","a",1,2,"hydrated","image","png","ready"]])", false},     // array form of a record
      {"[{" + head + R"(,"channels":256}])", false},
      {"[{" + head + R"(,"width":-1}])", false},
      {"[{" + head + R"(,"width":1.0}])", false},
      {"[{" + head + R"(,"width":1e2}])", false},
      {"[{" + head + R"(,"width":01}])", false},
      {"[{" + head + R"(,"hashedAtMs":9223372036854775808}])", false},
      {"[{" + head + R"(,"hashedAtMs":-9223372036854775808}])", true},
      {"[{" + head + R"(,"sizeBytes":18446744073709551616}])", false},
      {"[{" + head + R"(,"error":"\u00e9"}])", false},
      {"[{" + head + R"(,"error":"\ud83d\ude00"}])", false},
      {"[{" + head + ",\"error\":\"\xff\"}]", false},                       // not UTF-8
      {"[{" + head + ",\"error\":\"a\nb\"}]", false},                       // raw control character
      {"[{" + head + R"(,"relPathBytes":[1,300]}])", false},
      {"[{" + head + R"(,"hdr":1}])", false},
      {"[{" + head + R"(,"id":null}])", false},
      {"[{" + head + "},]", false},
      {"[{" + head + "}] x", false},
      {"[{" + head + "}", false},
      {"", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto direct = read_index_table_text(c.text);
    EXPECT_EQ(direct.has_value(), c.direct);
    // Only accepted texts are compared. The declined ones are a mix: the strict reader takes the
    // one with the unknown member but refuses the repeated one.
    if (direct) {
      auto read = strict(c.text);
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*direct, *read);
    }
  }
}

TEST(IndexTable, RowsGiveTheirMembersWithoutCopying) {
  IndexTable t(std::vector<IndexEntry>{full_entry(), plain_entry("p")});
  EXPECT_EQ(t[0].id(), full_entry().id);
  EXPECT_EQ(t[0].relPath(), full_entry().relPath);
  EXPECT_EQ(t[0].width(), full_entry().width);
  // A key that is present but has no characters must stay distinct from an absent one, which the
  // next row shows as nullopt.
  EXPECT_EQ(t[0].materialKey(), std::optional<std::string_view>(""));
  EXPECT_EQ(t[1].materialKey(), std::nullopt);
  EXPECT_EQ(t[1].thumbRel(), std::nullopt);
  EXPECT_EQ(t[1].height(), std::nullopt);
  // The table converts to a vector without a cast, so code that expects a list of entries can be
  // given a table. The conversion builds full entries, including the unset optionals.
  std::vector<IndexEntry> copied = t;
  EXPECT_EQ(copied[1], plain_entry("p"));
}

}  // namespace
}  // namespace novra::stores
