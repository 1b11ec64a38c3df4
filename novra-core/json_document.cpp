#include "novra-core/json_document.hpp"

#include <fmt/format.h>

#include "novra-core/json_number.hpp"

namespace novra::core::json {

double ValueRef::as_double() const {
  switch (n().kind) {
    case Kind::Int: return static_cast<double>(n().num.i);
    case Kind::UInt: return static_cast<double>(n().num.u);
    case Kind::Float: return n().num.f;
    default: return 0.0;
  }
}

namespace {
// Quotes a text the way error messages show found strings.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}
}  // namespace

std::string ValueRef::describe() const {
  switch (n().kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return n().flag ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt::format("integer `{}`", n().num.i);
    case Kind::UInt: return fmt::format("integer `{}`", n().num.u);
    case Kind::Float: return "floating point `" + format_double(n().num.f) + "`";
    case Kind::String: return "string " + quoted(n().text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace novra::core::json
