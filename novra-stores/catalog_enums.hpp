#pragma once
// Stored names of the catalog's closed sets (the enums live in novra-core).
#include <string_view>

#include "novra-core/catalog_kinds.hpp"
#include "novra-core/json_read.hpp"

namespace novra::stores {

using core::AssetKind;
using core::Hydration;
using core::ThumbState;

std::string_view hydration_name(Hydration h);
std::string_view asset_kind_name(AssetKind k);
std::string_view thumb_state_name(ThumbState t);

// Exact, case-sensitive names; any other text fails with the reader's
// unknown-variant error listing the names in order.
[[nodiscard]] core::json::Result<Hydration> parse_hydration(std::string_view text);
[[nodiscard]] core::json::Result<AssetKind> parse_asset_kind(std::string_view text);
[[nodiscard]] core::json::Result<ThumbState> parse_thumb_state(std::string_view text);

// A string holding a name, or an object with one member of that name whose value is null.
[[nodiscard]] core::json::Result<Hydration> read_hydration(core::json::ValueRef v);
[[nodiscard]] core::json::Result<AssetKind> read_asset_kind(core::json::ValueRef v);
[[nodiscard]] core::json::Result<ThumbState> read_thumb_state(core::json::ValueRef v);

}  // namespace novra::stores
