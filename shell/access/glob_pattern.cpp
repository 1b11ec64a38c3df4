#include "shell/access/glob_pattern.hpp"

namespace novra::shell::access {

GlobPattern::GlobPattern(std::string_view pattern) : text_(pattern) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t star = pattern.find('*', start);
    pieces_.emplace_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

bool GlobPattern::matches(std::string_view text) const {
  if (pieces_.size() == 1) return text == pieces_.front();
  // First piece anchored at the start, last at the end, the ones between
  // taken at their earliest place: with only "*" as a wildcard the earliest
  // place never loses a match.
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const std::size_t at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

}  // namespace novra::shell::access
