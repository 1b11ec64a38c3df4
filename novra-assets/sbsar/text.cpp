#include "novra-assets/sbsar/text.hpp"

namespace novra::assets::sbsar {
namespace {

bool is_space_cp(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence at s[i]; 0 length when it is not one.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

std::size_t sbs_space_len_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  char32_t cp = 0;
  const std::size_t len = decode_at(s, i, cp);
  return len != 0 && is_space_cp(cp) ? len : 0;
}

std::size_t sbs_space_len_before(std::string_view s, std::size_t end) {
  // White space is at most three bytes long in UTF-8.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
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
