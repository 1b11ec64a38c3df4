/*
 * Trims Unicode white space from UTF-8 views without copying, so a result points into the caller's
 * buffer and must not outlive it. Both trims drop one whole character at a time, and text that is
 * all white space ends as an empty view.
 */
#include "novra-assets/sbsar/text.hpp"

#include "novra-core/text.hpp"

namespace novra::assets::sbsar {
namespace {

bool is_space_cp(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t sbs_space_len_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const core::Utf8Char ch = core::utf8_decode_first(s.substr(i));
  return ch.length != 0 && is_space_cp(ch.value) ? ch.length : 0;
}

std::size_t sbs_space_len_before(std::string_view s, std::size_t end) {
  // White space is at most three bytes long in UTF-8.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // The decoded length must equal len: in " x", the space two bytes back is one byte long, so x
    // stays.
    if (sbs_space_len_at(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view sbs_trim_start(std::string_view s) {
  std::size_t i = 0;
  while (std::size_t n = sbs_space_len_at(s, i)) i += n;
  return s.substr(i);
}

std::string_view sbs_trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (std::size_t n = sbs_space_len_before(s, end)) end -= n;
  return s.substr(0, end);
}

std::string_view sbs_trim(std::string_view s) { return sbs_trim_end(sbs_trim_start(s)); }


}  // namespace novra::assets::sbsar
