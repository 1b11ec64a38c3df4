/*
 * Checks a JSON value against its input's declaration and writes the text the renderer gets. Bool,
 * string and image inputs return early; the rest become a list of numbers that passes the count
 * and finiteness checks, then whole-number and range checks, then the enum options. Number text
 * starts from the shortest scientific form, which shortest() splits into sign, digits and exponent
 * and positional() lays out without an exponent. The bound form is used for the limits in range
 * errors.
 */
#include "novra-substance/value_text.hpp"

#include <charconv>
#include <cmath>

#include "novra-assets/sbsar/values.hpp"
#include "novra-core/try.hpp"

namespace novra::substance {
namespace {

// x = sign d1.d2...dn * 10^exp, digits from the shortest round trip.
struct Digits {
  bool negative = false;
  std::string digits;
  // The power of ten of the first digit: 1.5 is "15" with 0, and 0.0015 is "15" with -3.
  int exp = 0;
};

// Needs a finite x, since "inf" and "nan" have no exponent to split off; sbs_value_text checks its
// numbers first. The buffer is ample: the longest shortest-form double takes 24 characters.
Digits shortest(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Digits d;
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  d.exp = std::stoi(std::string(s.substr(e + 1)));
  return d;
}

std::string positional(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // With digits "15", exponent 3 pads two zeros to "1500" and exponent 0 splits into "1.5". Below
  // zero, exponent -3 puts two zeros after the point: "0.0015".
  if (d.exp >= 0) {
    if (n <= d.exp + 1) return out + d.digits + std::string(static_cast<std::size_t>(d.exp + 1 - n), '0');
    return out + d.digits.substr(0, static_cast<std::size_t>(d.exp + 1)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.exp + 1));
  }
  return out + "0." + std::string(static_cast<std::size_t>(-d.exp - 1), '0') + d.digits;
}

core::ApiError bad(const std::string& id, const std::string& what) {
  return core::api_error_invalid_argument(id + ": " + what);
}

std::string bound_text(const std::optional<double>& b) { return b ? "Some(" + sbs_bound_number(*b) + ")" : "None"; }

}  // namespace

std::string sbs_plain_number(double x) {
  // Also catches negative zero, which would otherwise come out as "-0".
  if (x == 0) return "0";
  return positional(shortest(x));
}

std::string sbs_bound_number(double x) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  const Digits d = shortest(x);
  const double a = std::fabs(x);
  if (a >= 1e16 || a < 1e-4) {
    std::string out = d.negative ? "-" : "";
    out += d.digits.substr(0, 1);
    if (d.digits.size() > 1) out += "." + d.digits.substr(1);
    return out + "e" + std::to_string(d.exp);
  }
  std::string p = positional(d);
  // A whole number such as 2 has no point yet and becomes "2.0".
  if (p.find('.') == std::string::npos) p += ".0";
  return p;
}

std::expected<std::string, core::ApiError> sbs_value_text(const assets::sbsar::SbsInput& in, const nlohmann::json& v) {
  const std::string& id = in.id;
  if (in.type == "bool") {
    if (v.is_boolean()) return std::string(v.get<bool>() ? "1" : "0");
    // Numbers pass only when equal to 1 or 0, so 1.0 is accepted and 2 is refused.
    if (v.is_number() && v.get<double>() == 1) return std::string("1");
    if (v.is_number() && v.get<double>() == 0) return std::string("0");
    return std::unexpected(bad(id, "expected a boolean"));
  }
  if (in.type == "string") {
    if (!v.is_string()) return std::unexpected(bad(id, "expected a string"));
    const std::string& s = v.get_ref<const std::string&>();
    bool control = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == 0x7F) control = true;
      // U+0080..U+009F are C2 80..C2 9F in UTF-8.
      if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) control = true;
    }
    // The limit counts UTF-8 bytes, not characters: 512 two-byte letters fill it.
    if (s.size() > 1024 || control) return std::unexpected(bad(id, "string too long or has control characters"));
    return s;
  }
  if (in.type == "image") return std::unexpected(bad(id, "image inputs are read-only"));

  std::vector<double> numbers;
  auto number_of = [&](const nlohmann::json& x) -> std::expected<double, core::ApiError> {
    if (!x.is_number()) return std::unexpected(bad(id, "expected a finite number"));
    const double d = x.get<double>();
    if (!std::isfinite(d)) return std::unexpected(bad(id, "expected a finite number"));
    return d;
  };
  // A component count of 0 is treated like 1 and takes a bare number, not an array.
  if (in.componentCount <= 1) {
    numbers.push_back(TRY(number_of(v)));
  } else {
    const std::string n = std::to_string(in.componentCount);
    if (!v.is_array()) return std::unexpected(bad(id, "expected " + n + " numbers"));
    if (v.size() != in.componentCount)
      return std::unexpected(bad(id, "expected " + n + " numbers, got " + std::to_string(v.size())));
    for (const auto& x : v) {
      numbers.push_back(TRY(number_of(x)));
    }
  }
  for (double x : numbers) {
    // The limit is symmetric, so -2147483648 is refused. Passing this check also makes the cast to
    // int64 below exact.
    if (in.isInteger && (std::fabs(x) > 2147483647.0 || std::trunc(x) != x))
      return std::unexpected(bad(id, "expected an integer"));
    // The tolerance forgives rounding: with a maximum of 1, 1.0000005 passes. It is not clamped
    // and goes into the text as given.
    if ((in.min && x < *in.min - 0.000001) || (in.max && x > *in.max + 0.000001))
      return std::unexpected(
          bad(id, sbs_plain_number(x) + " is outside " + bound_text(in.min) + ".." + bound_text(in.max)));
  }
  if (in.type == "enum" && !in.enumItems.empty()) {
    // The list cannot be empty here, as either one number was pushed or the array matched a count
    // of at least 2. Only the first component is compared with the options.
    const double first = numbers.front();
    const bool known = std::any_of(in.enumItems.begin(), in.enumItems.end(),
                                   [&](const assets::sbsar::SbsEnumItem& e) { return static_cast<double>(e.value) == first; });
    if (!known) return std::unexpected(bad(id, sbs_plain_number(first) + " is not one of its options"));
  }
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ",";
    text += in.isInteger ? std::to_string(static_cast<std::int64_t>(numbers[i])) : sbs_plain_number(numbers[i]);
  }
  return text;
}

}  // namespace novra::substance
