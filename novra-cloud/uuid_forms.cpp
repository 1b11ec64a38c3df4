/*
 * Sorts a text by its length and wrapper, strips the wrapper if there is one, and leaves the rest
 * to a single check of the 36-character form, so each accepted spelling comes back the same.
 */
#include "novra-cloud/uuid_forms.hpp"

#include "novra-core/text.hpp"

namespace novra::cloud {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> hyphenated(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? t[i] != '-' : !is_hex(t[i])) return std::nullopt;
  }
  return core::ascii_lower(t);
}

}  // namespace

std::optional<std::string> parse_uuid_any_form(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text)
      if (!is_hex(c)) return std::nullopt;
    std::string h = core::ascii_lower(text);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
  }
  // 38 is 36 plus two braces, 45 is 36 plus the nine characters of the prefix; without its wrapper
  // such a text fails the size check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated(text.substr(1, 36));
  if (text.size() == 45 && text.starts_with("urn:uuid:")) return hyphenated(text.substr(9));
  return hyphenated(text);
}

}  // namespace novra::cloud
