/*
 * Tests a name byte by byte against an ASCII allow-list, so one slash, NUL or multi-byte character
 * refuses it.
 */
#include "novra-core/name_rules.hpp"

namespace novra::core {

bool valid_name_segment(std::string_view s) {
  if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace novra::core
