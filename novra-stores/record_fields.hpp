#pragma once
// Reading helpers shared by the catalog and state records: required members
// whose short-array error names their own position, and maps of records.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"

namespace novra::stores {

// A record's name as its errors give it and its members in order.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
};

// In array form a missing required member reports its position and the
// record's length ("invalid length 5, expected struct VaultMaterial with 7 elements").
inline core::json::Error missing_member(const core::json::Record& r, const RecordShape& shape, std::size_t position) {
  if (r.value().is_array())
    return r.value().error(fmt::format("invalid length {}, expected struct {} with {} elements", position, shape.name,
                                       shape.fields.size()));
  return r.missing(shape.fields[position]);
}

template <typename F>
auto required_member(const core::json::Record& r, const RecordShape& shape, std::size_t position, F&& read)
    -> decltype(read(std::declval<core::json::ValueRef>())) {
  auto v = r.get(shape.fields[position]);
  if (!v) return std::unexpected(missing_member(r, shape, position));
  return read(*v);
}

template <typename T>
[[nodiscard]] core::json::Result<T> required_member(const core::json::Record& r, const RecordShape& shape, std::size_t position) {
  return required_member(r, shape, position, &core::json::Reader<T>::read);
}

// A JSON object read into a byte-ordered map; a repeated key keeps the later value.
template <typename F>
auto read_map(core::json::ValueRef v, F&& read)
    -> core::json::Result<std::map<std::string, typename decltype(read(v))::value_type>> {
  using T = typename decltype(read(v))::value_type;
  if (!v.is_object()) return std::unexpected(core::json::invalid_type(v, "a map"));
  TRY(core::json::check_depth(v));
  std::map<std::string, T> out;
  for (core::json::ValueRef member : v.children()) {
    T value = TRY(read(member));
    // Stored maps come in key order, for which the end is the right hint.
    out.insert_or_assign(out.end(), std::string(member.key()), std::move(value));
  }
  return out;
}

}  // namespace novra::stores
