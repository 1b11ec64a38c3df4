/*
 * Pins which paths may be imported by their extension, how a new document is put together from raw
 * chunks, and how an engine numbers its change announcements.
 */
#include "novra-knowledge/knowledge_import.hpp"

#include "novra-knowledge/tests/knowledge_fixture.hpp"

namespace novra::knowledge {
namespace {

TEST(KnowledgeSupportedFile, ExtensionDecidesInAnyCase) {
  struct Case {
    const char* path;
    bool supported;
  };
  // Only the last extension counts: c.tar.md passes and a.pdf.bak does not. A leading dot starts a
  // name, not an extension, so .md fails, and a byte that is not valid UTF-8 must give false.
  const Case cases[] = {{"a.md", true},   {"a.MarkDown", true}, {"dir/b.PDF", true}, {"c.tar.md", true},
                        {"a.txt", false}, {".md", false},       {"..", false},       {"noext", false},
                        {"a.", false},    {"a.pdf.bak", false}, {"a.m\xff", false},  {"a.mdx", false}};
  for (const Case& c : cases) EXPECT_EQ(knowledge_is_supported_file(c.path), c.supported) << c.path;
}

TEST(KnowledgeNewDocument, FillsEveryMemberFromItsArguments) {
  std::vector<RawChunk> raw = {{"one", "Intro", std::nullopt}, {"two", std::nullopt, 3u}};
  // Taken before the call as a lower bound in milliseconds; an addedAt cut to whole seconds could
  // fall below it.
  auto before = core::now_unix_ms();
  core::KnowledgeDocument d = knowledge_new_document("n", raw, 7, "pdf", "/p", core::DateTime{5, 6, 0}, "f");
  EXPECT_EQ(d.name, "n");
  EXPECT_EQ(d.pageCount, 7);
  EXPECT_EQ(d.sourceType, "pdf");
  EXPECT_EQ(d.sourcePath, "/p");
  EXPECT_EQ(d.sourceModified, (core::DateTime{5, 6, 0}));
  EXPECT_EQ(d.folderID, "f");
  EXPECT_FALSE(d.tags || d.resource || d.sourceKey || d.sourceHash);
  EXPECT_GE(core::datetime_to_unix_ms(d.addedAt), before);
  ASSERT_EQ(d.chunks.size(), 2u);
  EXPECT_EQ(d.chunks[0].text, "one");
  EXPECT_EQ(d.chunks[0].section, "Intro");
  EXPECT_EQ(d.chunks[1].page, 3);
  EXPECT_NE(d.chunks[0].id, d.chunks[1].id);
}

class KnowledgeAnnouncements : public testing::KnowledgeEngine {};

TEST_F(KnowledgeAnnouncements, EachHasItsOwnRevision) {
  for (int i = 0; i < 3; ++i) kb_->changed();
  EXPECT_EQ(changes_->taken(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(kb_->revision(), 3u);
  // Shares the index with kb_ but counts for itself: its first change is revision 1 although kb_
  // already stands at 3.
  KnowledgeBase untold(KnowledgeDeps{.index = index_, .events = nullptr, .runtime = runtime_});
  untold.changed();
  EXPECT_EQ(untold.revision(), 1u) << "an engine without events still counts";
  EXPECT_TRUE(changes_->taken().empty());
}

}  // namespace
}  // namespace novra::knowledge
