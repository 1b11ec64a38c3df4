#include "novra-core/text.hpp"

#include <cstdint>

namespace novra::core {
namespace {
bool is_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The byte range allowed after a lead byte, which rules out overlong forms,
// surrogates and values past U+10FFFF at the first continuation byte. `need`
// is the number of continuation bytes, 0 for a byte that starts no sequence.
struct Lead {
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {1};
  if (c == 0xE0) return {2, 0xA0};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {2};
  if (c == 0xF0) return {3, 0x90};
  if (c >= 0xF1 && c <= 0xF3) return {3};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

// Reads the sequence at the front of non-empty `s`. `length` is the number
// of bytes that belong to it: a whole sequence, or for an ill-formed one its
// maximal subpart (at least 1 byte). `complete` tells which of the two it is.
Utf8Char decode_front(std::string_view s, bool& complete) {
  const auto c = static_cast<unsigned char>(s[0]);
  complete = true;
  if (c < 0x80) return {c, 1};
  const Lead lead = lead_of(c);
  complete = false;
  if (lead.need == 0) return {0, 1};
  char32_t cp = c & (0x3F >> lead.need);
  std::size_t k = 1;
  for (; k <= lead.need && k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if (b < (k == 1 ? lead.lo : 0x80) || b > (k == 1 ? lead.hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (k != lead.need + 1) return {0, k};
  complete = true;
  return {cp, k};
}

// Walks the text, giving `emit` each scalar value with its bytes, and U+FFFD
// with no bytes for each maximal subpart of an ill-formed sequence.
template <typename Emit>
void for_each_lossy(std::string_view text, Emit&& emit) {
  for (std::size_t i = 0; i < text.size();) {
    bool complete = false;
    const Utf8Char ch = decode_front(text.substr(i), complete);
    emit(complete ? ch.value : char32_t{0xFFFD}, complete ? text.substr(i, ch.length) : std::string_view());
    i += ch.length;
  }
}
}  // namespace

Utf8Char utf8_decode_first(std::string_view text) {
  if (text.empty()) return {};
  bool complete = false;
  const Utf8Char ch = decode_front(text, complete);
  return complete ? ch : Utf8Char{};
}

std::size_t utf8_sequence_length(std::string_view text) { return utf8_decode_first(text).length; }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_lossy(text, [&](char32_t, std::string_view bytes) {
    if (bytes.empty()) out += "\xEF\xBF\xBD";
    else out += bytes;
  });
  return out;
}

std::u32string utf8_decode_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_lossy(text, [&](char32_t cp, std::string_view) { out.push_back(cp); });
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view unicode_trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char ch = utf8_decode_first(text.substr(begin));
    if (ch.length == 0 || !is_space(ch.value)) break;
    begin += ch.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char ch = utf8_decode_first(text.substr(start, end - start));
    if (ch.length != end - start || !is_space(ch.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16_lossy(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
  }
  return out;
}

}  // namespace novra::core
