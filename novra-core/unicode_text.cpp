/*
 * Brings UTF-8 text to NFC, lower-cases it and classifies letters and numbers, using utf8proc for
 * the Unicode data. Pure ASCII text takes a shortcut past the library. unicode_lower first decodes
 * the text into code points with their byte offsets, then maps them one by one, and for a capital
 * sigma looks at its neighbours through is_cased and is_case_ignorable. Ill-formed input is never
 * an error: nfc_normalize returns the text as it came, and unicode_lower copies the bad bytes
 * through.
 */
#include "novra-core/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include <utf8proc.h>

#include "novra-core/text.hpp"

namespace novra::core {
namespace {

// Both ends are inclusive.
struct Range {
  std::uint32_t first, last;
};

// Other_Lowercase and Other_Uppercase code points that carry no case mapping of
// their own (those that do are found through the mapping).
constexpr Range kOtherCased[] = {
    {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
    {0x0345, 0x0345}, {0x037A, 0x037A}, {0x10FC, 0x10FC}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78},
    {0x1D9B, 0x1DBF}, {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2160, 0x217F},
    {0x24B6, 0x24E9}, {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D}, {0xA770, 0xA770}, {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F}, {0xAB69, 0xAB69}, {0x10780, 0x10780}, {0x10783, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169},
    {0x1F170, 0x1F189},
};

// Word_Break MidLetter, MidNumLet and Single_Quote: case-ignorable whatever their category.
constexpr std::uint32_t kWordMid[] = {0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
                                      0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};

bool in_ranges(std::uint32_t cp) {
  // Finds the first range starting after `cp`, so only the one before it can hold `cp`. This needs
  // kOtherCased sorted and without overlaps. For 0x02BA the candidate is 0x02B0..0x02B8, which
  // ends too early, so the answer is false.
  auto it = std::upper_bound(std::begin(kOtherCased), std::end(kOtherCased), cp,
                             [](std::uint32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kOtherCased) && cp <= std::prev(it)->last;
}

bool is_cased(std::int32_t cp) {
  auto cat = utf8proc_category(cp);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  // Catches cased code points outside the letter categories above, such as the Roman numeral
  // U+2160, which is a letter number.
  return in_ranges(static_cast<std::uint32_t>(cp));
}

// A code point can be both cased and ignorable, such as U+02B0. The sigma scans test this function
// first, so they step over it.
bool is_case_ignorable(std::int32_t cp) {
  auto cat = utf8proc_category(cp);
  if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
      cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK)
    return true;
  return std::find(std::begin(kWordMid), std::end(kWordMid), static_cast<std::uint32_t>(cp)) != std::end(kWordMid);
}

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string nfc_normalize(std::string_view text) {
  // ASCII text is already in NFC.
  if (all_ascii(text)) return std::string(text);
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly and UTF8PROC_NULLTERM is not set, so zero bytes inside the
  // text do not end it. `n` is the result's length in bytes, or a negative error code.
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return std::string(text);
  // utf8proc_map allocates the buffer with malloc and leaves it to the caller. Taking ownership
  // before building the string frees it even if that construction throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (all_ascii(text)) {
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  // Decode once so that the final-sigma rule can look both ways.
  std::vector<std::int32_t> cps;
  std::vector<std::size_t> starts;  // byte offset of each code point; invalid bytes are -1 code points
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t i = 0, size = static_cast<utf8proc_ssize_t>(text.size());
  while (i < size) {
    std::int32_t cp;
    auto n = utf8proc_iterate(p + i, size - i, &cp);
    // Moves on by a single byte after a failure, so each byte of a broken sequence gets its own
    // entry and can be copied back exactly.
    if (n <= 0) {
      cps.push_back(-1);
      starts.push_back(static_cast<std::size_t>(i));
      ++i;
      continue;
    }
    cps.push_back(cp);
    starts.push_back(static_cast<std::size_t>(i));
    i += n;
  }
  for (std::size_t k = 0; k < cps.size(); ++k) {
    std::int32_t cp = cps[k];
    if (cp < 0) {
      out.push_back(text[starts[k]]);
      continue;
    }
    // utf8proc_tolower returns one code point, so this two-character expansion has to be written
    // out.
    if (cp == 0x0130) {
      out += "i\xCC\x87";
      continue;
    }
    // A sigma is final when a cased letter precedes it and none follows, ignorable characters
    // being skipped on both sides. The last sigma of "ΟΔΟΣ" becomes "ς", but a lone "Σ" becomes
    // "σ". Ill-formed bytes stop either scan and count as not cased.
    if (cp == 0x03A3) {
      std::size_t j = k;
      while (j > 0 && cps[j - 1] >= 0 && is_case_ignorable(cps[j - 1])) --j;
      bool final_sigma = j > 0 && cps[j - 1] >= 0 && is_cased(cps[j - 1]);
      if (final_sigma) {
        std::size_t m = k + 1;
        while (m < cps.size() && cps[m] >= 0 && is_case_ignorable(cps[m])) ++m;
        // In "ΑΣ'Α" the apostrophe is skipped and the letter after it is cased, so the sigma is
        // not final.
        final_sigma = m == cps.size() || cps[m] < 0 || !is_cased(cps[m]);
      }
      append_utf8(out, final_sigma ? char32_t{0x03C2} : char32_t{0x03C3});
      continue;
    }
    // Code points without a lower-case mapping come back unchanged.
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
  }
  return out;
}

bool unicode_is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  // Combining marks are not counted: U+0301 on its own gives false, so decomposed text can answer
  // differently from its NFC form.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace novra::core
