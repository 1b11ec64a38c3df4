#pragma once
// Strict reading of records from a parsed JSON document.
//
//   struct Settings { bool launchAtLogin; std::optional<std::string> serverUrl; };
//   std::expected<Settings, json::Error> read_settings(json::ValueRef v) {
//     static constexpr std::string_view kFields[] = {"launchAtLogin", "serverUrl"};
//     auto r = TRY(json::Record::open(v, "Settings", kFields));
//     Settings s;
//     s.launchAtLogin = TRY(r.or_default<bool>("launchAtLogin", false));
//     s.serverUrl = TRY(r.optional<std::string>("serverUrl"));
//     return s;
//   }
//
// A record is an object whose members are matched by exact name in any order,
// or an array of its members' values in field order. A repeated member, a
// missing required member, a value of the wrong type or an integer outside its
// type's range fails the whole read with the texts the rest of the program
// shows ("duplicate field `x`", "missing field `x`", "invalid type: string
// \"a\", expected a boolean", "invalid value: integer `300`, expected u8").
// Containers nested deeper than kMaxDepth are refused where they are read.
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>

#include "novra-core/json_document.hpp"
#include "novra-core/try.hpp"

namespace novra::core::json {

template <typename T>
using Result = std::expected<T, Error>;

inline Error invalid_type(ValueRef v, std::string_view expected) {
  return v.error(fmt::format("invalid type: {}, expected {}", v.describe(), expected));
}

[[nodiscard]] inline Result<void> check_depth(ValueRef v) {
  const Document* doc = v.document();
  if (doc == nullptr || doc->max_depth() <= kMaxDepth) return {};
  if (const Document::Deep* deep = doc->deep(v.json()))
    return std::unexpected(doc->error_at(deep->begin, "recursion limit exceeded"));
  return {};
}

// Reader<T>::read(ValueRef) for every type a record member may have; records
// provide their own reader functions and plug in through Reader specialisations
// or by calling Record::get with a reader.
template <typename T, typename = void>
struct Reader;

template <>
struct Reader<bool> {
  static constexpr std::string_view expected = "a boolean";
  [[nodiscard]] static Result<bool> read(ValueRef v) {
    if (v.kind() != Kind::Bool) return std::unexpected(invalid_type(v, expected));
    return v.as_bool();
  }
};

template <>
struct Reader<std::string> {
  static constexpr std::string_view expected = "a string";
  [[nodiscard]] static Result<std::string> read(ValueRef v) {
    if (v.kind() != Kind::String) return std::unexpected(invalid_type(v, expected));
    return std::string(v.as_string());
  }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "u64";
}

template <typename T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view expected = integer_name<T>();
  [[nodiscard]] static Result<T> read(ValueRef v) {
    auto out_of_range = [&] {
      return std::unexpected(v.error(fmt::format("invalid value: {}, expected {}", v.describe(), expected)));
    };
    if (v.kind() == Kind::Int) {
      std::int64_t i = v.as_int();
      if constexpr (std::is_signed_v<T>) {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return out_of_range();
      } else {
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return out_of_range();
      }
      return static_cast<T>(i);
    }
    if (v.kind() == Kind::UInt) {
      if constexpr (std::is_same_v<T, std::uint64_t>) return v.as_uint();
      return out_of_range();
    }
    return std::unexpected(invalid_type(v, expected));
  }
};

template <typename T>
struct Reader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::string_view expected = sizeof(T) == 4 ? "f32" : "f64";
  [[nodiscard]] static Result<T> read(ValueRef v) {
    if (v.kind() != Kind::Int && v.kind() != Kind::UInt && v.kind() != Kind::Float)
      return std::unexpected(invalid_type(v, expected));
    return static_cast<T>(v.as_double());
  }
};

template <typename T>
struct Reader<std::optional<T>> {
  static constexpr std::string_view expected = Reader<T>::expected;
  [[nodiscard]] static Result<std::optional<T>> read(ValueRef v) {
    if (v.is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(Reader<T>::read(v)));
  }
};

template <typename T>
struct Reader<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  [[nodiscard]] static Result<std::vector<T>> read(ValueRef v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    TRY(check_depth(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (ValueRef element : v.children()) out.push_back(TRY(Reader<T>::read(element)));
    return out;
  }
};

// Maps keep the last value of a repeated key (the document holds no other).
template <typename T>
struct Reader<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  [[nodiscard]] static Result<std::map<std::string, T>> read(ValueRef v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, expected));
    TRY(check_depth(v));
    std::map<std::string, T> out;
    for (ValueRef member : v.children()) out.insert_or_assign(std::string(member.key()), TRY(Reader<T>::read(member)));
    return out;
  }
};

// A free JSON value, kept without interpretation: a copy of the document's
// value (a repeated name keeps the last value), refused when it holds a
// container nested deeper than kMaxDepth.
[[nodiscard]] Result<nlohmann::json> read_free_value(ValueRef v);
// The same, the value moved out of `doc` (null is left in its place) instead
// of copied; and a string moved out likewise.
[[nodiscard]] Result<nlohmann::json> take_free_value(Document& doc, ValueRef v);
[[nodiscard]] Result<std::string> take_string(Document& doc, ValueRef v);

template <>
struct Reader<nlohmann::json> {
  static constexpr std::string_view expected = "any valid JSON value";
  [[nodiscard]] static Result<nlohmann::json> read(ValueRef v);
};

// The members of one record, matched by name.
class Record {
 public:
  // `name` is the record's name as error texts give it ("struct <name>").
  [[nodiscard]] static Result<Record> open(ValueRef v, std::string_view name, std::span<const std::string_view> fields);

  // Missing: "missing field". Null counts as a value of the wrong type unless
  // T is itself optional.
  template <typename T>
  [[nodiscard]] Result<T> required(std::string_view field) const {
    return required_with(field, &Reader<T>::read);
  }
  // Missing or null: absent.
  template <typename T>
  [[nodiscard]] Result<std::optional<T>> optional(std::string_view field) const {
    return optional_with(field, &Reader<T>::read);
  }
  // Missing: the fallback; null is refused like any value of the wrong type.
  template <typename T>
  [[nodiscard]] Result<T> or_default(std::string_view field, T fallback) const {
    auto v = get(field);
    if (!v) return fallback;
    return Reader<T>::read(*v);
  }

  template <typename F>
  auto required_with(std::string_view field, F&& read) const -> decltype(read(std::declval<ValueRef>())) {
    auto v = get(field);
    if (!v) return std::unexpected(missing(field));
    return read(*v);
  }
  template <typename F>
  auto optional_with(std::string_view field, F&& read) const
      -> Result<std::optional<typename decltype(read(std::declval<ValueRef>()))::value_type>> {
    using T = typename decltype(read(std::declval<ValueRef>()))::value_type;
    auto v = get(field);
    if (!v || v->is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(read(*v)));
  }

  // The member's value, when present (null included).
  std::optional<ValueRef> get(std::string_view field) const;
  // Members whose names are not fields, in document order (objects only).
  std::vector<ValueRef> unknown_members() const;
  Error missing(std::string_view field) const;
  ValueRef value() const { return value_; }

 private:
  Record(ValueRef v, std::string_view name, std::span<const std::string_view> fields)
      : value_(v), name_(name), fields_(fields), slots_(fields.size(), nullptr) {}
  std::size_t index_of(std::string_view field) const;

  ValueRef value_;
  std::string_view name_;
  std::span<const std::string_view> fields_;
  // Records are read by the hundred thousand: no allocation for the usual few fields.
  boost::container::small_vector<const nlohmann::json*, 16> slots_;  // per field, null when missing
  boost::container::small_vector<std::pair<std::string_view, const nlohmann::json*>, 4> unknown_;
};

// Reads an array whose elements `read` turns into values.
template <typename F>
auto read_list(ValueRef v, F&& read) -> Result<std::vector<typename decltype(read(v))::value_type>> {
  using T = typename decltype(read(v))::value_type;
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  TRY(check_depth(v));
  std::vector<T> out;
  out.reserve(v.size());
  for (ValueRef element : v.children()) out.push_back(TRY(read(element)));
  return out;
}

// Parses `text` and reads its root with `read`: the one entry point for a
// whole stored document or command argument text.
template <typename F>
auto read_text(std::string text, F&& read) -> decltype(read(std::declval<ValueRef>())) {
  auto doc = TRY(parse(std::move(text)));
  return read(doc.root());
}

// Reads an enumeration given as one of `names`, either as a string or as an
// object with exactly one member of that name whose value is null.
[[nodiscard]] Result<std::size_t> read_variant(ValueRef v, std::span<const std::string_view> names);

}  // namespace novra::core::json
