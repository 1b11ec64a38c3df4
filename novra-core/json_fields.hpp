#pragma once
// One table of a record's members drives both its strict reader and its
// writer:
//
//   inline constexpr auto kTagCellFields = json::fields<TagCell>(
//       "TagCell", json::field("on", &TagCell::on), json::field("hlc", &TagCell::hlc));
//   Result<TagCell> read_tag_cell(ValueRef v) { return kTagCellFields.read(v); }
//   void write_json(Writer& w, const TagCell& c) { kTagCellFields.write(w, c); }
//
// A member of type std::optional<T> is optional: missing or null reads as
// absent, and an absent one is left out when writing. Every other member is
// required; in array form a missing one names its own position and the
// record's length ("invalid length 5, expected struct VaultMaterial with 7
// elements"). A member read or written other than by its type's Reader and
// Writer::value (an enumeration kept as its name) gives both functions.
// field_or_default: a member that keeps its default when missing and is
// always written, or left out while `omit` holds for it.
// Members are written in table order, which is also the array form's order.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"

namespace novra::core::json {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Read/write of a member's value when its type alone does not say.
template <typename V>
struct Codec {
  Result<V> (*read)(ValueRef) = nullptr;
  void (*write)(Writer&, const V&) = nullptr;
  std::string_view (*name_of)(V) = nullptr;  // written as this string
};

template <typename T, typename M>
struct Field {
  std::string_view name;
  M T::*member;
};

// A member with its own codec, of the value inside it when it is optional.
template <typename T, typename M, typename V>
struct CodedField {
  std::string_view name;
  M T::*member;
  Codec<V> codec;
};

template <typename T, typename M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

template <typename T, typename M, typename V>
constexpr CodedField<T, M, V> field(std::string_view name, M T::*member, Result<V> (*read)(ValueRef),
                                    void (*write)(Writer&, const V&)) {
  static_assert(std::is_same_v<M, V> || std::is_same_v<M, std::optional<V>>);
  return {name, member, {read, write, nullptr}};
}

// An enumeration read by `read` and written as `name_of`'s string.
template <typename T, typename M, typename V>
constexpr CodedField<T, M, V> field(std::string_view name, M T::*member, Result<V> (*read)(ValueRef),
                                    std::string_view (*name_of)(V)) {
  static_assert(std::is_same_v<M, V> || std::is_same_v<M, std::optional<V>>);
  return {name, member, {read, nullptr, name_of}};
}

// A member that keeps its default when missing (null is read like any other
// value) and is written unless `omit` says to leave it out.
template <typename T, typename M, bool Coded>
struct DefaultField {
  std::string_view name;
  M T::*member;
  Codec<M> codec{};
  bool (*omit)(const M&) = nullptr;
};

template <typename C>
bool is_empty(const C& c) {
  return c.empty();
}

template <typename T, typename M>
constexpr DefaultField<T, M, false> field_or_default(std::string_view name, M T::*member) {
  return {name, member};
}

template <typename T, typename M>
constexpr DefaultField<T, M, true> field_or_default(std::string_view name, M T::*member, Result<M> (*read)(ValueRef),
                                                    void (*write)(Writer&, const M&),
                                                    bool (*omit)(const M&) = nullptr) {
  return {name, member, {read, write, nullptr}, omit};
}

template <typename T, typename... Fs>
class Fields {
 public:
  constexpr Fields(std::string_view name, Fs... fields)
      : name_(name), fields_(fields...), names_{fields.name...} {}

  std::string_view name() const { return name_; }
  std::span<const std::string_view> names() const { return names_; }

  // Reads the record into a default-made T.
  Result<T> read(ValueRef v) const {
    T out{};
    TRY(read_into(v, out));
    return out;
  }

  // Reads the table's members into `out`, leaving its other members alone.
  Result<void> read_into(ValueRef v, T& out) const {
    auto r = TRY(Record::open(v, name_, names_));
    return read_members(r, out);
  }

  // Reads the table's members from a record already opened (with more
  // fields of its own, read by the caller).
  Result<void> read_members(const Record& r, T& out) const {
    return std::apply([&](const auto&... f) { return read_all(r, out, std::index_sequence_for<Fs...>{}, f...); },
                      fields_);
  }

  // A required member missing from `r`, named by its position in array form.
  Error missing(const Record& r, std::size_t position, std::string_view field_name) const {
    if (r.value().is_array())
      return r.value().error(
          fmt::format("invalid length {}, expected struct {} with {} elements", position, name_, names_.size()));
    return r.missing(field_name);
  }

  // The whole record as an object.
  void write(Writer& w, const T& v) const {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  // Only the members, inside an object the caller has begun.
  void write_members(Writer& w, const T& v) const {
    std::apply([&](const auto&... f) { (write_one(w, v, f), ...); }, fields_);
  }

 private:
  template <std::size_t... I, typename... F>
  Result<void> read_all(const Record& r, T& out, std::index_sequence<I...>, const F&... f) const {
    Result<void> status;
    // Stops at the first member that fails, in table order.
    (void)((status = read_one(r, out, I, f), status.has_value()) && ...);
    return status;
  }

  template <typename M>
  Result<void> read_one(const Record& r, T& out, std::size_t position, const Field<T, M>& f) const {
    if constexpr (is_optional<M>::value) {
      out.*f.member = TRY(r.optional<typename M::value_type>(f.name));
    } else {
      auto got = r.get(f.name);
      if (!got) return std::unexpected(missing(r, position, f.name));
      out.*f.member = TRY(Reader<M>::read(*got));
    }
    return {};
  }

  template <typename M, typename V>
  Result<void> read_one(const Record& r, T& out, std::size_t position, const CodedField<T, M, V>& f) const {
    auto got = r.get(f.name);
    if constexpr (is_optional<M>::value) {
      if (!got || got->is_null()) {
        out.*f.member = std::nullopt;
        return {};
      }
    } else {
      if (!got) return std::unexpected(missing(r, position, f.name));
    }
    out.*f.member = TRY(f.codec.read(*got));
    return {};
  }

  template <typename M, bool Coded>
  Result<void> read_one(const Record& r, T& out, std::size_t, const DefaultField<T, M, Coded>& f) const {
    auto got = r.get(f.name);
    if (!got) return {};
    if constexpr (Coded) out.*f.member = TRY(f.codec.read(*got));
    else out.*f.member = TRY(Reader<M>::read(*got));
    return {};
  }

  template <typename M>
  static void write_one(Writer& w, const T& v, const Field<T, M>& f) {
    if constexpr (is_optional<M>::value) w.member_opt(f.name, v.*f.member);
    else w.member(f.name, v.*f.member);
  }

  template <typename M, typename V>
  static void write_one(Writer& w, const T& v, const CodedField<T, M, V>& f) {
    const M& value = v.*f.member;
    if constexpr (is_optional<M>::value) {
      if (value) write_coded(w.key(f.name), *value, f.codec);
    } else {
      write_coded(w.key(f.name), value, f.codec);
    }
  }

  template <typename M, bool Coded>
  static void write_one(Writer& w, const T& v, const DefaultField<T, M, Coded>& f) {
    const M& value = v.*f.member;
    if constexpr (Coded) {
      if (f.omit && f.omit(value)) return;
      f.codec.write(w.key(f.name), value);
    } else {
      w.member(f.name, value);
    }
  }

  template <typename V>
  static void write_coded(Writer& w, const V& value, const Codec<V>& codec) {
    if (codec.write) codec.write(w, value);
    else w.string(codec.name_of(value));
  }

  std::string_view name_;
  std::tuple<Fs...> fields_;
  std::array<std::string_view, sizeof...(Fs)> names_;
};

template <typename T, typename... Fs>
constexpr Fields<T, Fs...> fields(std::string_view name, Fs... f) {
  return Fields<T, Fs...>(name, f...);
}

}  // namespace novra::core::json
