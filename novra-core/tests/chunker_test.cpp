/*
 * Pins how text is cut into overlapping chunks and how Markdown is prepared for that: front matter
 * tags, body, sections, then chunks. Most expectations follow from four numbers: a window of 2000
 * characters, an overlap of 400, a shortest chunk of 40, and a break looked for only near the
 * window's end. The filler text has no natural break, so each mark placed in it is the sole reason
 * for a different cut.
 */
#include "novra-core/chunker.hpp"

#include <gtest/gtest.h>

namespace novra::core {
namespace {

// Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10. An emoji of four
// bytes counts as 1.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Text of n characters from a repeating alphabet without breaks, with given
// characters placed at given offsets.
std::string filler(std::size_t n, std::vector<std::pair<std::size_t, char>> marks = {}) {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  // Marks overwrite letters instead of being inserted, so the length stays n and later offsets do
  // not move. Each offset must be below n.
  for (auto [at, c] : marks) s[at] = c;
  return s;
}

TEST(ChunkText, LengthsTable) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::size_t> lengths;
  };
  // Without a break the second chunk starts at 2000 - 400 = 1600, so 2001 characters leave 401 and
  // 2500 leave 900. A full stop at 1999 is the window's last character, so cutting after it
  // changes nothing. A cut after 1599 would have given a first chunk of at most 1600.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blank", " \n\t \r\n ", {}},
      {"39", filler(39), {}},
      {"40", filler(40), {40}},
      {"40 padded", "  \n" + filler(40) + "\n\n ", {40}},
      {"2000", filler(2000), {2000}},
      {"2001 without breaks", filler(2001), {2000, 401}},
      {"full stop at 1999", filler(2500, {{1999, '.'}}), {2000, 900}},
      {"line feed at 1599 is outside the range", filler(2500, {{1599, '\n'}}), {2000, 900}},
  };
  for (const auto& c : cases) {
    const auto chunks = chunk_text(c.text);
    std::vector<std::size_t> lengths;
    for (const auto& ch : chunks) {
      lengths.push_back(chars(ch.text));
      EXPECT_FALSE(ch.section.has_value());
      EXPECT_FALSE(ch.page.has_value());
    }
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
}

TEST(ChunkText, CutsAfterTheLastLineFeedAndOverlaps) {
  // Line feeds at 1700 and 1900: the first chunk ends after 1900, the next
  // starts 400 characters earlier, at 1501.
  const std::string text = filler(3000, {{1700, '\n'}, {1900, '\n'}});
  const auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text, text.substr(0, 1900));  // the line feed itself is trimmed off
  // The cut falls at 1901, just after the line feed, and 1901 - 400 = 1501.
  EXPECT_EQ(chunks[1].text, text.substr(1501));

  // A line feed anywhere in the range beats a later "?".
  const std::string mixed = filler(2600, {{1650, '\n'}, {1990, '?'}});
  // Cutting after 1650 and trimming the line feed leaves 1650 characters; a cut at the "?" would
  // have left 1991.
  EXPECT_EQ(chars(chunk_text(mixed)[0].text), 1650u);
  const std::string exclaim = filler(2600, {{1700, '!'}, {1800, '?'}});
  // Among sentence marks the later one wins, and it stays in the chunk: offsets 0 to 1800 make
  // 1801 characters.
  EXPECT_EQ(chars(chunk_text(exclaim)[0].text), 1801u);
}

TEST(ChunkText, WindowsCountCharactersNotBytes) {
  std::string text;
  // Alternates four-byte and three-byte characters, so a window counted in bytes would give other
  // lengths, and a cut at the wrong byte would split a character.
  for (int i = 0; i < 2500; ++i) text += (i % 2) ? "\xE6\x97\xA5" : "\xF0\x9F\x98\x80";  // 日 and an emoji
  const auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chars(chunks[0].text), 2000u);
  EXPECT_EQ(chunks[0].text.size(), 1000u * 3 + 1000u * 4);
  EXPECT_EQ(chars(chunks[1].text), 900u);
}

TEST(ChunkNormalizeText, LineEndingsTable) {
  struct Case {
    std::string in, out;
  };
  // A CR goes only when a line feed follows it directly, in a single pass: "\r\r\n" becomes "\r\n"
  // and is not reduced again. Runs of three or more line feeds shrink to two, but a space or tab
  // between them starts a new run. The outer trim also takes Unicode spaces such as U+3000 and
  // U+00A0.
  const Case cases[] = {
      {"a\r\n\r\n\r\nb", "a\n\nb"},
      {"a\r\r\rb", "a\r\r\rb"},
      {"a\n\n\n\n\nb", "a\n\nb"},
      {"a\n\n \n\nb", "a\n\n \n\nb"},
      {"a\n\t\n\n\nb", "a\n\t\n\nb"},
      {"\n\n  a\nb  \n\n", "a\nb"},
      {"\xE3\x80\x80" "a\xC2\xA0", "a"},
      {"a\r\r\nb", "a\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_normalize_text(c.in), c.out) << c.in;
}

TEST(MarkdownFrontMatterTags, Table) {
  using Tags = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name, text;
    Tags tags;
  };
  // The result is nullopt, not an empty list, whenever no usable tag is left. The key matches as
  // "tags" or "Tags" but not "TAGS", and a block without its closing "---" counts as no front
  // matter.
  const std::vector<Case> cases = {
      {"inline", "---\ntags: ['alpha', beta, \"#gamma\"]\n---\nbody", std::vector<std::string>{"alpha", "beta", "gamma"}},
      {"list", "---\nTags:\n - one\n    - two\ntitle: x\n---\n", std::vector<std::string>{"one", "two"}},
      {"capitals", "---\nTAGS: a, b\n---\n", std::nullopt},
      {"empty pieces", "---\ntags: a,,b\n---\n", std::vector<std::string>{"a", "b"}},
      {"never closed", "---\ntags: a\nbody", std::nullopt},
      {"empty front matter", "---\n---\ntags: a\n", std::nullopt},
      {"no front matter", "tags: a\n", std::nullopt},
      {"only empty tags", "---\ntags: [\"\", '']\n---\n", std::nullopt},
      {"indented key", "---\n  tags: x\n---\n", std::vector<std::string>{"x"}},
      {"first tags line wins", "---\ntags: a\ntags: b\n---\n", std::vector<std::string>{"a"}},
      {"hash then space keeps the space", "---\ntags: # deep\n---\n", std::vector<std::string>{" deep"}},
      {"duplicates kept", "---\ntags: a, a\n---\n", std::vector<std::string>{"a", "a"}},
      {"crlf", "---\r\ntags: [x, y]\r\n---\r\n", std::vector<std::string>{"x", "y"}},
      {"list stops at a non-item", "---\ntags:\n- a\nmore\n- b\n---\n", std::vector<std::string>{"a"}},
      {"bracket inside kept", "---\ntags: [ a ]\n---\n", std::vector<std::string>{"a"}},
      {"repeated dashes", "---\ntags:\n--- x\n---\n", std::vector<std::string>{"x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_front_matter_tags(c.text), c.tags) << c.name;
}

TEST(MarkdownBody, Table) {
  struct Case {
    std::string text, body;
  };
  // Front matter is removed only when it is closed; otherwise its lines stay in the body. The
  // result is trimmed in either case.
  const Case cases[] = {
      {"---\ntitle: x\n---\n\n# Head\ntext\n", "# Head\ntext"},
      {"---\n---\nbody", "body"},
      {"---\nnever closed\nbody\n", "---\nnever closed\nbody"},
      {"  plain text  ", "plain text"},
      {"---", "---"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_body(c.text), c.body) << c.text;
}

TEST(MarkdownSections, HeadingsTable) {
  using H = std::optional<std::string>;
  // Text before the first heading forms a section without a name, and a heading line stays in the
  // text of its own section.
  EXPECT_EQ(markdown_sections("Intro line\n## Setup\nstep one\nstep two"),
            (std::vector<MarkdownSection>{{H{}, "Intro line"}, {H{"Setup"}, "## Setup\nstep one\nstep two"}}));
  // None of these is a heading: the marks must number one to six and be followed by a space and a
  // title.
  EXPECT_EQ(markdown_sections("#NoSpace\n####### seven\n#\n#\ttab"),
            (std::vector<MarkdownSection>{{H{}, "#NoSpace\n####### seven\n#\n#\ttab"}}));
  // Code fences get no special treatment, so a "#" line inside one starts a section and the fence
  // is split between two.
  EXPECT_EQ(markdown_sections("   ### Indented   \nx\n```\n# inside code\n```"),
            (std::vector<MarkdownSection>{{H{"Indented"}, "   ### Indented   \nx\n```"}, {H{"inside code"}, "# inside code\n```"}}));
  // The blank lines before the first heading yield no section. The line feed just before "# B"
  // only separates the two, so two of the three remain in A.
  EXPECT_EQ(markdown_sections("\n\n# A\n\n\n# B"),
            (std::vector<MarkdownSection>{{H{"A"}, "# A\n\n"}, {H{"B"}, "# B"}}));
  EXPECT_TRUE(markdown_sections("").empty());
}

TEST(ChunkMarkdown, ChunksKeepTheirSectionAndNeverSpanTwo) {
  const std::string intro = "An introduction that is long enough to be kept as a chunk.";
  const std::string long_section = filler(2500);
  const std::string file = "---\ntags: [a]\n---\n" + intro + "\n# Short\n# Long\n" + long_section + "\n";
  const auto sections = markdown_sections(markdown_body(file));
  ASSERT_EQ(sections.size(), 3u);
  const auto chunks = chunk_markdown(sections);
  // "# Short" has 7 characters, below the minimum of 40.
  ASSERT_EQ(chunks.size(), 3u);  // the heading-only section yields nothing
  EXPECT_EQ(chunks[0], (TextChunk{intro, std::nullopt, std::nullopt}));
  EXPECT_EQ(chunks[1].section, "Long");
  // The heading and its line feed take 7 of the 2000 characters, which leaves 1993 for the filler.
  EXPECT_EQ(chunks[1].text, "# Long\n" + long_section.substr(0, 1993));
  EXPECT_EQ(chunks[2].section, "Long");
  // The overlap starts at 1600 in the section, which is 1600 - 7 = 1593 in the filler.
  EXPECT_EQ(chunks[2].text, long_section.substr(1593));
}

TEST(CleanTag, Table) {
  struct Case {
    std::string raw, tag;
  };
  // The steps run in order and are not repeated: outer spaces, then quotes at both ends, then
  // leading hashes. So "# a" keeps its space, and in "#'q'" the hash shields the first quote while
  // the last one goes.
  const Case cases[] = {{"  'x'  ", "x"}, {"\"'#y'\"", "y"}, {"##z", "z"}, {"# a", " a"}, {"'\"", ""},
                        {"a#", "a#"}, {"'#'", ""}, {"#'q'", "'q"}};
  for (const auto& c : cases) EXPECT_EQ(clean_tag(c.raw), c.tag) << c.raw;
}

}  // namespace
}  // namespace novra::core
