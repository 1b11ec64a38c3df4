#pragma once
// Reading maps of records, shared by the catalog and state records.
#include <map>
#include <string>

#include "novra-core/json_read.hpp"

namespace novra::stores {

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
