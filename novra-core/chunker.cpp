/*
 * Cuts plain or Markdown text into overlapping chunks. Plain text is normalised and then windowed;
 * Markdown goes through the body and section steps first, and each section is then normalised and
 * windowed by itself, its heading copied to its chunks. Front-matter tags are read separately from
 * the same file text. Lines are passed about as views, so the text they were split from must
 * outlive them.
 */
#include "novra-core/chunker.hpp"

#include "novra-core/text.hpp"

namespace novra::core {

namespace {

// Always yields at least one line: an empty text gives one empty line, and a final line feed gives
// an empty last one. A CR stays at the end of its line, which is why callers trim before
// comparing.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Leading White_Space only.
std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = unicode_trim(text);
  // A blank text returns here, so the pointer subtraction below runs only on a non-empty result,
  // which has to be a view into `text`.
  if (trimmed.empty()) return trimmed;
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The index of the line closing a front matter that the first line opens,
// or 0 when there is none.
std::size_t front_matter_close(const std::vector<std::string_view>& lines) {
  if (lines.size() < 2 || unicode_trim(lines[0]) != "---") return 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (unicode_trim(lines[i]) == "---") return i;
  return 0;
}

void encode(const char32_t* begin, const char32_t* end, std::string& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(end - begin));
  for (const char32_t* p = begin; p != end; ++p) core::append_utf8(out, *p);
}

// Counts the bytes that don't have the form 10xxxxxx. Those are UTF-8 continuation bytes, so a
// two-byte letter counts once.
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The minimum is measured after trimming, so even a full window is dropped when it is mostly white
// space at its ends.
void emit(const char32_t* begin, const char32_t* end, std::string& scratch, std::vector<TextChunk>& out) {
  encode(begin, end, scratch);
  const std::string_view trimmed = unicode_trim(scratch);
  if (count_chars(trimmed) < kChunkMinChars) return;
  out.push_back(TextChunk{std::string(trimmed), std::nullopt, std::nullopt});
}

}  // namespace

std::string chunk_normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // line feeds in a row so far
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Skipping the CR leaves `run` alone, so three CR LF pairs count as three line feeds and come
    // out as two. A CR without an LF is kept and ends the run.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF follows
    if (c == '\n') {
      if (++run <= 2) out += '\n';
      continue;
    }
    run = 0;
    out += c;
  }
  return std::string(unicode_trim(out));
}

std::vector<TextChunk> chunk_text(std::string_view text) {
  const std::string normalized = chunk_normalize_text(text);
  if (normalized.empty()) return {};
  return chunk_split_windows(normalized);
}

std::vector<TextChunk> chunk_split_windows(std::string_view text) {
  // Decoding first makes each index one character, so a cut can't fall inside a UTF-8 sequence.
  const std::u32string chars = utf8_decode_lossy(text);
  const std::size_t n = chars.size();
  std::vector<TextChunk> chunks;
  std::string scratch;
  std::size_t start = 0;
  while (start < n) {
    if (n - start <= kChunkMaxChars) {
      emit(chars.data() + start, chars.data() + n, scratch, chunks);
      break;
    }
    const std::size_t last = start + kChunkMaxChars - 1;
    const std::size_t first = start + kChunkMaxChars - kChunkBreakWindow;
    std::size_t cut = start + kChunkMaxChars;
    bool found = false;
    // The comparison happens before the decrement, so the body sees `last` down to `first`
    // inclusive: 1999 to 1600 for a window starting at 0. A line feed at 1700 gives cut 1701,
    // keeping the line feed with the earlier piece.
    for (std::size_t p = last + 1; p-- > first;) {
      if (chars[p] == U'\n') {
        cut = p + 1;
        found = true;
        break;
      }
    }
    if (!found) {
      for (std::size_t p = last + 1; p-- > first;) {
        if (chars[p] == U'.' || chars[p] == U'!' || chars[p] == U'?') {
          cut = p + 1;
          break;
        }
      }
    }
    emit(chars.data() + start, chars.data() + cut, scratch, chunks);
    // The earliest cut is start + 1601, so each step moves ahead by at least 1201 characters and
    // the loop ends. Raising the overlap or the break window until they add up to the full window
    // or more would put that progress at risk.
    start = cut - kChunkOverlap;
  }
  return chunks;
}

// The order matters: quotes come off before the "#" marks, so a quoted "#art" becomes art. White
// space inside the quotes is not trimmed again.
std::string clean_tag(std::string_view raw) {
  std::string_view t = unicode_trim(raw);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return std::string(t);
}

// Each comma separates, even one between quotes. Empty items are kept here, and an empty value
// gives one empty tag; markdown_front_matter_tags removes them.
std::vector<std::string> parse_inline_tags(std::string_view value) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    tags.push_back(clean_tag(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                 : comma - start)));
    if (comma == std::string_view::npos) return tags;
    start = comma + 1;
  }
}

std::vector<std::string> parse_tag_list_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::string> tags;
  for (std::string_view line : lines) {
    std::string_view rest = trim_start(line);
    // The list ends at the first line that is blank or doesn't start with a hyphen; later items
    // are not looked for.
    if (rest.empty() || rest.front() != '-') break;
    while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    tags.push_back(clean_tag(rest));
  }
  return tags;
}

std::optional<std::vector<std::string>> markdown_front_matter_tags(std::string_view file_text) {
  const std::vector<std::string_view> lines = split_lines(file_text);
  const std::size_t close = front_matter_close(lines);
  // 0 means no front matter, and 1 means the closing line follows the opening one with nothing
  // between.
  if (close <= 1) return std::nullopt;
  for (std::size_t i = 1; i < close; ++i) {
    const std::string_view line = trim_start(lines[i]);
    if (!line.starts_with("tags:") && !line.starts_with("Tags:")) continue;
    // Both accepted spellings of the key are five bytes long. The first such line decides the
    // result, even if it yields no tags.
    std::string_view value = unicode_trim(line.substr(5));
    std::vector<std::string> tags;
    if (!value.empty()) {
      if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
      tags = parse_inline_tags(value);
    } else {
      // The range stops before the closing "---", which starts with a hyphen and would otherwise
      // be read as a list item.
      tags = parse_tag_list_lines(std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                                lines.begin() + static_cast<std::ptrdiff_t>(close)));
    }
    std::erase_if(tags, [](const std::string& t) { return t.empty(); });
    if (tags.empty()) return std::nullopt;
    return tags;
  }
  return std::nullopt;
}

std::string markdown_body(std::string_view file_text) {
  const std::vector<std::string_view> lines = split_lines(file_text);
  const std::size_t close = front_matter_close(lines);
  if (close == 0) return std::string(unicode_trim(file_text));
  return std::string(unicode_trim(join_lines(lines, close + 1)));
}

// Empties `lines` even when the section is blank and dropped, so the caller can go on filling the
// same buffer.
void chunk_push_section(std::vector<MarkdownSection>& sections, const std::optional<std::string>& heading,
                        std::vector<std::string_view>& lines) {
  std::string joined = join_lines(lines, 0);
  lines.clear();
  if (unicode_trim(joined).empty()) return;
  sections.push_back(MarkdownSection{heading, std::move(joined)});
}

std::vector<MarkdownSection> markdown_sections(std::string_view body) {
  std::vector<MarkdownSection> sections;
  std::optional<std::string> heading;
  std::vector<std::string_view> buffer;
  for (std::string_view line : split_lines(body)) {
    const std::string_view t = unicode_trim(line);
    std::size_t marks = 0;
    while (marks < t.size() && t[marks] == '#') ++marks;
    // One to six marks and then a space: "## Setup" is a heading, "#tag" is not. As `t` is
    // trimmed, a line of marks alone fails too.
    if (marks >= 1 && marks <= 6 && marks < t.size() && t[marks] == ' ') {
      // The buffered lines belong to the previous heading, so they must be stored before `heading`
      // is replaced.
      chunk_push_section(sections, heading, buffer);
      heading = std::string(unicode_trim(t.substr(marks)));
    }
    buffer.push_back(line);
  }
  chunk_push_section(sections, heading, buffer);
  return sections;
}

std::vector<TextChunk> chunk_markdown(const std::vector<MarkdownSection>& sections) {
  std::vector<TextChunk> chunks;
  for (const auto& section : sections) {
    const std::string normalized = chunk_normalize_text(section.text);
    if (normalized.empty()) continue;
    // Windows are cut within one section, so the overlap never carries text from one heading to
    // the next.
    for (auto& chunk : chunk_split_windows(normalized)) {
      chunk.section = section.heading;
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

}  // namespace novra::core
