/*
 * Turns text from a package description into numbers, JSON values, usage names and labels. Number
 * lists are split at commas, trimmed, checked against a strict syntax and only then converted, and
 * default values are built on top of them. List parsing is lenient and skips bad pieces, while the
 * two integer parsers return nothing unless the whole text is a number in range.
 */
#include "novra-assets/sbsar/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "novra-assets/sbsar/text.hpp"

namespace novra::assets::sbsar {
namespace {

// Needs at least one digit before or after the point, and one in an exponent if there is one: "5."
// and ".5" pass, "." and "1e" fail. This keeps out forms strtod would take, such as "inf", "nan"
// and hexadecimal.
bool is_number_syntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_number(std::string_view s) {
  if (!is_number_syntax(s)) return std::nullopt;
  // The syntax is checked above; strtod reads the value with the usual
  // rounding (overflow gives an infinity, which the caller drops).
  const std::string z(s);
  return std::strtod(z.c_str(), nullptr);
}

}  // namespace

std::vector<double> sbs_number_list(std::string_view text) {
  std::vector<double> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        sbs_trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                    : comma - start));
    // A bad or infinite piece is dropped without leaving a gap, so later numbers move up: "1,x,3"
    // gives 1 and 3.
    if (auto v = parse_number(piece); v && std::isfinite(*v)) out.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

nlohmann::json sbs_number_value(double x, bool is_integer) {
  if (!is_integer) return nlohmann::json(x);
  // NaN fails both range comparisons below and would reach the integer cast, which is undefined
  // for it, so it becomes 0 first.
  if (std::isnan(x)) return nlohmann::json(std::int64_t{0});
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  const double r = std::round(x);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (r >= 9223372036854775808.0) return nlohmann::json(std::numeric_limits<std::int64_t>::max());
  if (r <= -9223372036854775808.0) return nlohmann::json(std::numeric_limits<std::int64_t>::min());
  return nlohmann::json(static_cast<std::int64_t>(r));
}

nlohmann::json sbs_default_value(std::string_view type, unsigned component_count,
                                 bool is_integer, std::optional<std::string_view> text) {
  if (type == "bool") {
    const auto nums = text ? sbs_number_list(*text) : std::vector<double>{};
    return !nums.empty() && nums[0] != 0.0;
  }
  // Text is kept as it stands, untrimmed, and absent text becomes an empty string.
  if (type == "image" || type == "string") return std::string(text.value_or(""));
  std::vector<double> nums = text ? sbs_number_list(*text) : std::vector<double>{};
  // At least one number is needed even for a count of 0, since nums[0] is read below. Missing
  // components become 0 and surplus ones are ignored: "1,2" with three components gives 1, 2, 0.
  const std::size_t need = std::max<std::size_t>(component_count, 1);
  while (nums.size() < need) nums.push_back(0.0);
  if (component_count <= 1) return sbs_number_value(nums[0], is_integer);
  nlohmann::json arr = nlohmann::json::array();
  for (unsigned i = 0; i < component_count; ++i) arr.push_back(sbs_number_value(nums[i], is_integer));
  return arr;
}

// Trims, lowers ASCII letters only, then looks for an exact alias: " Metalness " gives "metallic".
// An unknown name comes back trimmed and lowered.
std::string sbs_usage_canonical(std::string_view name) {
  std::string n(sbs_trim(name));
  for (char& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Alias {
    std::string_view name;
    std::string_view usage;
  };
  static constexpr Alias kAliases[] = {
      {"basecolor", "basecolor"}, {"base_color", "basecolor"},
      {"normal", "normal"},       {"height", "height"},
      {"displacement", "height"}, {"roughness", "roughness"},
      {"metallic", "metallic"},   {"metalness", "metallic"},
      {"ao", "ao"},               {"ambientocclusion", "ao"},
      {"ambient_occlusion", "ao"}, {"opacity", "opacity"},
      {"alpha", "opacity"},       {"emissive", "emissive"},
      {"emission", "emissive"},
  };
  for (const auto& a : kAliases) {
    if (n == a.name) return std::string(a.usage);
  }
  return n;
}

std::string sbs_graph_label_from_url(std::string_view url) {
  while (url.starts_with("pkg://")) url.remove_prefix(6);
  const std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::optional<std::uint32_t> sbs_parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no plus sign, so one was removed above; a second sign is refused here.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters fail as well as overflow: "12 " and "4294967296" both give nothing.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> sbs_parse_i64(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  // The magnitude is read unsigned because that of the lowest int64 is one more than the highest
  // int64 can hold.
  std::uint64_t mag = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), mag);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPos = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (mag > kMaxPos + 1) return std::nullopt;
    // The lowest value is returned directly, as its magnitude has no positive int64 to negate.
    return mag == kMaxPos + 1 ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(mag);
  }
  if (mag > kMaxPos) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

}  // namespace novra::assets::sbsar
