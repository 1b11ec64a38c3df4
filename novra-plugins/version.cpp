/*
 * Parses version texts into three numbers and decides from them whether this build's engine API
 * meets a chip's needs.
 */
#include "novra-plugins/version.hpp"

#include <charconv>

namespace novra::plugins {

std::optional<Version> parse_version(std::string_view text) {
  if (auto cut = text.find_first_of("-+"); cut != std::string_view::npos) text = text.substr(0, cut);
  std::uint64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    // The digits are checked already, so this fails only on a part too large for 64 bits.
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    if (dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
    if (i == 2) break;  // parts after the third are ignored
    // Refuses a trailing dot, as in "1.".
    if (text.empty()) return std::nullopt;
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool engine_api_satisfies(std::string_view range) {
  auto wanted = parse_version(range);
  auto build = parse_version(kEngineApiVersion);
  // Unreadable text counts as unsatisfied, and a newer major fails too: build 1.0.0 would not
  // serve 0.28.0.
  if (!wanted || !build || wanted->major != build->major) return false;
  return build->minor > wanted->minor || (build->minor == wanted->minor && build->patch >= wanted->patch);
}

}  // namespace novra::plugins
