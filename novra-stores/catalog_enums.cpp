/*
 * Converts three catalog enums to and from their stored names. One name table per enum serves both
 * directions: a name's position is the enumerator's value, so writing indexes the table and
 * reading casts the found index back. Plain text goes through parse_name, JSON values through
 * read_name.
 */
#include "novra-stores/catalog_enums.hpp"

#include <fmt/format.h>

namespace novra::stores {
namespace json = core::json;
namespace {

// The order in each table must match the enumerators' values; moving a name alone makes stored
// names read as other values.
constexpr std::string_view kHydration[] = {"hydrated", "placeholder", "pinned"};
constexpr std::string_view kAssetKind[] = {"image", "texture", "model", "layered", "vector", "substance", "video", "metahuman"};
constexpr std::string_view kThumbState[] = {"ready", "pending", "failed", "cloudOnly", "shellCache"};

template <typename E, std::size_t N>
json::Result<E> parse_name(std::string_view text, const std::string_view (&names)[N]) {
  // For example, "pinned" is found at index 2 and becomes the Hydration whose value is 2.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  std::string list;
  for (std::size_t i = 0; i < N; ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return std::unexpected(json::Error{fmt::format("unknown variant `{}`, expected one of {}", text, list)});
}

template <typename E, std::size_t N>
json::Result<E> read_name(json::ValueRef v, const std::string_view (&names)[N]) {
  return static_cast<E>(TRY(json::read_variant(v, names)));
}

}  // namespace

// The argument must be a declared enumerator, as the index is not range-checked.
std::string_view hydration_name(Hydration h) { return kHydration[static_cast<std::size_t>(h)]; }
std::string_view asset_kind_name(AssetKind k) { return kAssetKind[static_cast<std::size_t>(k)]; }
std::string_view thumb_state_name(ThumbState t) { return kThumbState[static_cast<std::size_t>(t)]; }

json::Result<Hydration> parse_hydration(std::string_view text) { return parse_name<Hydration>(text, kHydration); }
json::Result<AssetKind> parse_asset_kind(std::string_view text) { return parse_name<AssetKind>(text, kAssetKind); }
json::Result<ThumbState> parse_thumb_state(std::string_view text) { return parse_name<ThumbState>(text, kThumbState); }

json::Result<Hydration> read_hydration(json::ValueRef v) { return read_name<Hydration>(v, kHydration); }
json::Result<AssetKind> read_asset_kind(json::ValueRef v) { return read_name<AssetKind>(v, kAssetKind); }
json::Result<ThumbState> read_thumb_state(json::ValueRef v) { return read_name<ThumbState>(v, kThumbState); }

}  // namespace novra::stores
