/*
 * Parses release versions and orders them. The parser strips an optional `v`, then the build part,
 * then the pre-release, and what is left must be three numbers. The comparison goes through the
 * three numbers first and looks at pre-release parts only when those are equal.
 */
#include "novra-updates/version_order.hpp"

#include <charconv>

namespace novra::updates {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool read_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" does not. from_chars then fails on a number too large for 64 bits, so
  // overflow is refused, not wrapped.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    // The parts point into the caller's text. An empty text gives one empty part, not none.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::expected<ReleaseVersion, UpdateError> parse_release_version(std::string_view text) {
  const std::string shown(text);
  auto bad = [&] { return std::unexpected(UpdateError{"invalid version `" + shown + "`"}); };
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Cut before the dash is looked for: in "1.0.0+a-b" the dash belongs to the build part.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  ReleaseVersion v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty()) return bad();
      for (char c : part)
        if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return bad();
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core_parts = split(text, '.');
  if (core_parts.size() != 3 || !read_number(core_parts[0], v.major) || !read_number(core_parts[1], v.minor) ||
      !read_number(core_parts[2], v.patch))
    return bad();
  return v;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before the release it leads to.
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;
  if (b.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // For 2 against 10 this is one digit against two, so 2 is less. Comparing as text avoids
      // overflow on long numbers.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
      continue;
    }
    // A number sorts before a word: 1 comes before alpha.
    if (xn != yn) return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = x <=> y; c != 0) return c;
  }
  // All shared parts are equal, so the shorter list comes first: alpha before alpha.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace novra::updates
