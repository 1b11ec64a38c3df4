#include "novra-caps/localfs/folder_name.hpp"

#include "novra-core/text.hpp"

namespace novra::caps::localfs {
namespace {

constexpr std::size_t kMaxLength = 60;

bool safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::string localfs_folder_name(std::string_view proposed) {
  std::string_view text = core::unicode_trim(proposed);
  std::string mapped;
  mapped.reserve(text.size());
  while (!text.empty()) {
    // One "-" per character, not per byte; a stray byte counts as one.
    const std::size_t len = std::max<std::size_t>(core::utf8_sequence_length(text), 1);
    mapped.push_back(len == 1 && safe_char(text[0]) ? text[0] : '-');
    text.remove_prefix(len);
  }
  const auto first = mapped.find_first_not_of("-.");
  if (first == std::string::npos) return "Plugin";
  const auto last = mapped.find_last_not_of("-.");
  return mapped.substr(first, std::min(last - first + 1, kMaxLength));
}

}  // namespace novra::caps::localfs
