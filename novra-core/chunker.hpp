#pragma once
// The text chunker: knowledge text cut into overlapping pieces of at most
// 2000 characters (Unicode scalar values), and the Markdown steps before it
// (front-matter tags, body, sections at headings).
//
// Windows: a full window of 2000 characters is cut after the last line feed
// in its final 400 positions, else after the last ".", "!" or "?" there,
// else at 2000; the next window starts 400 characters before the cut. Pieces
// are trimmed, and those under 40 characters are dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novra::core {

struct TextChunk {
  std::string text;
  std::optional<std::string> section;
  std::optional<std::uint32_t> page;  // never set by the chunker

  bool operator==(const TextChunk&) const = default;
};

struct MarkdownSection {
  std::optional<std::string> heading;  // without its "#" marks, trimmed
  std::string text;                    // the section's lines, heading line first; not trimmed

  bool operator==(const MarkdownSection&) const = default;
};

inline constexpr std::size_t kChunkMaxChars = 2000;
inline constexpr std::size_t kChunkBreakWindow = 400;
inline constexpr std::size_t kChunkOverlap = 400;
inline constexpr std::size_t kChunkMinChars = 40;

std::vector<TextChunk> chunk_text(std::string_view text);
// CR LF to LF, runs of three or more LF to two, trimmed.
std::string chunk_normalize_text(std::string_view text);
// `text` is normalised and not empty.
std::vector<TextChunk> chunk_split_windows(std::string_view text);

std::optional<std::vector<std::string>> markdown_front_matter_tags(std::string_view file_text);
std::string markdown_body(std::string_view file_text);
std::vector<MarkdownSection> markdown_sections(std::string_view body);
std::vector<TextChunk> chunk_markdown(const std::vector<MarkdownSection>& sections);

void chunk_push_section(std::vector<MarkdownSection>& sections, const std::optional<std::string>& heading,
                        std::vector<std::string_view>& lines);
std::vector<std::string> parse_inline_tags(std::string_view value);
std::vector<std::string> parse_tag_list_lines(const std::vector<std::string_view>& lines);
std::string clean_tag(std::string_view raw);

}  // namespace novra::core
