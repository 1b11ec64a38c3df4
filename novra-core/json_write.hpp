#pragma once
// The JSON writer of stored documents and command answers. Pretty output has
// a two-space indent, "key": value members, one member or element per line,
// "{}" and "[]" for empty containers and no line break after the last
// bracket; compact output has no white space at all. Strings are escaped
// minimally (quote, reverse solidus, control characters); everything else,
// non-ASCII included, is written as UTF-8. Non-finite numbers become null.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "novra-core/text_error.hpp"

namespace novra::core::json {

enum class Style { Pretty, Compact };

class Writer {
 public:
  explicit Writer(Style style = Style::Pretty) : style_(style) { out_.reserve(128); }

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool v);
  Writer& integer(std::int64_t v);
  Writer& unsigned_integer(std::uint64_t v);
  Writer& number(double v);
  Writer& number(float v);
  Writer& string(std::string_view v);
  Writer& free_value(const nlohmann::json& v);

  // Values of the common member types.
  template <typename T>
  Writer& value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) return boolean(v);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return integer(v);
    else if constexpr (std::is_integral_v<T>) return unsigned_integer(v);
    else if constexpr (std::is_floating_point_v<T>) return number(v);
    else if constexpr (std::is_convertible_v<const T&, std::string_view>) return string(v);
    else if constexpr (std::is_same_v<T, nlohmann::json>) return free_value(v);
    else {
      write_json(*this, v);  // records: found by argument-dependent lookup
      return *this;
    }
  }
  template <typename T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <typename T>
  Writer& value(const std::vector<T>& v) {
    begin_array();
    for (const T& element : v) value(element);
    return end_array();
  }
  template <typename T>
  Writer& value(const std::map<std::string, T>& v) {
    begin_object();
    for (const auto& [name, element] : v) key(name).value(element);
    return end_object();
  }

  template <typename T>
  Writer& member(std::string_view name, const T& v) {
    return key(name).value(v);
  }
  // Left out when absent.
  template <typename T>
  Writer& member_opt(std::string_view name, const std::optional<T>& v) {
    return v ? key(name).value(*v) : *this;
  }

  // The text, or the serialise failure (a string that is not valid UTF-8).
  [[nodiscard]] std::expected<std::string, TextError> finish() &&;

 private:
  struct Level {
    bool any = false;
  };
  Writer& open(char bracket);
  Writer& close(char bracket);
  void before_value();
  void write_string(std::string_view v);
  void newline_indent(std::size_t depth);

  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::optional<std::string> error_;
};

// Writes a whole record `v` (anything Writer::value takes).
template <typename T>
[[nodiscard]] std::expected<std::string, TextError> to_text(const T& v, Style style = Style::Pretty) {
  Writer w(style);
  w.value(v);
  return std::move(w).finish();
}

}  // namespace novra::core::json
