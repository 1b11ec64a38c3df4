/*
 * Writes floating-point values as JSON number text, working at each argument's own width.
 */
#include "novra-core/json_number.hpp"

#include <charconv>
#include <cstring>

namespace novra::core::json {
namespace {
template <typename F>
std::string shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, end);
  // 2.0 prints as "2" and gains ".0"; 1e+30 has an "e" and stays.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}
}  // namespace

std::string format_double(double value) { return shortest(value); }
std::string format_float(float value) { return shortest(value); }

}  // namespace novra::core::json
