#pragma once
// Members of the helper's messages read the way the helper has always read
// them: a missing member and a null one both give the empty value.
#include <string_view>

#include "novra-core/json_read.hpp"

namespace novra::tunnel::wire {

template <typename T>
[[nodiscard]] core::json::Result<T> null_as_empty(const core::json::Record& r, std::string_view field) {
  auto v = TRY(r.optional<T>(field));
  return v ? std::move(*v) : T{};
}

}  // namespace novra::tunnel::wire
