/*
 * Builds JSON text by appending straight to one string, with no tree in between. Each key or value
 * first goes through before_value, which uses levels_ (one entry per open container) and
 * after_key_ to decide on comma, line break and indent. Calls must nest as the document does: a
 * key before its member's value, and a matching close for each open. A string with bad UTF-8 does
 * not stop the writing; the error is held until finish, which then returns it in place of the
 * text.
 */
#include "novra-core/json_write.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "novra-core/json_number.hpp"
#include "novra-core/text.hpp"

namespace novra::core::json {
namespace {
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Runs once per key or value, before its text. After a key it just clears after_key_, because
// key() has already placed the comma and the indent; at top level it adds nothing.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.any) out_.push_back(',');
  level.any = true;
  if (style_ == Style::Pretty) newline_indent(levels_.size());
}

Writer& Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  levels_.push_back({});
  return *this;
}

Writer& Writer::close(char bracket) {
  // The flag must be read before the pop, while the indent uses the depth after it, so the bracket
  // lines up with the line that opened the container.
  bool any = levels_.back().any;
  levels_.pop_back();
  if (any && style_ == Style::Pretty) newline_indent(levels_.size());
  out_.push_back(bracket);
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  write_string(name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::number(double v) {
  // Has to precede before_value(): null() calls that itself, and a second call would put in a
  // stray comma.
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += format_double(v);
  return *this;
}

Writer& Writer::number(float v) {
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += format_float(v);
  return *this;
}

Writer& Writer::string(std::string_view v) {
  before_value();
  write_string(v);
  return *this;
}

void Writer::write_string(std::string_view v) {
  out_.push_back('"');
  // Start of the bytes not yet copied. For a"b the quote at index 1 copies a, writes the escape
  // and sets run to 2; the append after the loop copies b.
  std::size_t run = 0;
  bool non_ascii = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      non_ascii |= c >= 0x80;
      continue;
    }
    out_.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 0xF]);
    }
  }
  out_.append(v.data() + run, v.size() - run);
  out_.push_back('"');
  // Pure ASCII needs no check, and the first error is the one kept.
  if (non_ascii && !error_ && !valid_utf8(v)) error_ = "string is not valid UTF-8";
}

Writer& Writer::free_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return null();
    case nlohmann::json::value_t::boolean: return boolean(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return integer(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return number(v.get<double>());
    case nlohmann::json::value_t::string: return string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& element : v) free_value(element);
      return end_array();
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [name, element] : v.items()) key(name).free_value(element);
      return end_object();
    case nlohmann::json::value_t::binary: return null();
  }
  return *this;
}

std::expected<std::string, TextError> Writer::finish() && {
  if (error_) return std::unexpected(TextError{*error_});
  return std::move(out_);
}

}  // namespace novra::core::json
