#pragma once
// Every order in which the vault presents assets: the sort of the asset list
// and the orders the grid view groups by. Pure functions over caller values.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/catalog_kinds.hpp"

namespace novra::core {

// The query of the list and grid commands. Only `sort` and `sortDir` order
// the list; the other members filter and page it.
struct VaultAssetQuery {
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<AssetKind>> kinds;
  std::optional<std::vector<std::string>> exts;
  std::optional<std::uint32_t> minWidth;
  std::optional<std::uint32_t> maxWidth;
  std::optional<std::uint32_t> minHeight;
  std::optional<std::uint32_t> maxHeight;
  std::optional<Hydration> hydration;
  std::optional<std::string> rootId;
  std::optional<std::string> materialKey;
  std::optional<std::string> sort;
  std::optional<std::string> sortDir;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint32_t> limit;
};

// The fields of an asset item that the ordering reads.
template <typename T>
concept VaultSortable = requires(const T& a) {
  { a.relPath } -> std::convertible_to<std::string_view>;
  { a.sizeBytes } -> std::convertible_to<std::uint64_t>;
  { a.mtimeMs } -> std::convertible_to<std::int64_t>;
  { a.width } -> std::convertible_to<std::optional<std::uint32_t>>;
  { a.height } -> std::convertible_to<std::optional<std::uint32_t>>;
};

enum class VaultSortKey { name, size, mtime, resolution };
VaultSortKey vault_sort_key(std::string_view key);

// The last "/" segment of the path, lower-cased by the full Unicode mapping.
std::string vault_display_name(std::string_view rel_path);

// The primary key of one item, worked out once per sort.
struct VaultSortValue {
  std::string name;  // VaultSortKey::name
  std::uint64_t number = 0;  // size, resolution (unsigned) or mtime (signed, offset into unsigned order)
};
VaultSortValue vault_sort_value(VaultSortKey key, std::string_view rel_path, std::uint64_t size, std::int64_t mtime,
                                std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);
// -1, 0 or 1, descending already applied.
int compare_vault_sort_values(VaultSortKey key, const VaultSortValue& a, std::string_view a_path,
                              const VaultSortValue& b, std::string_view b_path, bool descending);

template <VaultSortable T>
VaultSortValue vault_sort_value_of(VaultSortKey key, const T& item) {
  return vault_sort_value(key, item.relPath, item.sizeBytes, item.mtimeMs, item.width, item.height);
}

// Less (-1), equal (0) or greater (1).
template <VaultSortable T>
int compare_vault_assets(const T& a, const T& b, std::string_view key, bool descending) {
  VaultSortKey k = vault_sort_key(key);
  return compare_vault_sort_values(k, vault_sort_value_of(k, a), a.relPath, vault_sort_value_of(k, b), b.relPath,
                                   descending);
}

// Stable: items equal on key and relPath keep the caller's order.
template <VaultSortable T>
void vault_sort_assets(std::vector<T>& items, const VaultAssetQuery& query) {
  if (items.size() < 2) return;
  VaultSortKey key = vault_sort_key(query.sort ? std::string_view(*query.sort) : std::string_view("name"));
  bool descending = query.sortDir && *query.sortDir == "desc";
  std::vector<VaultSortValue> values;
  values.reserve(items.size());
  for (const T& item : items) values.push_back(vault_sort_value_of(key, item));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_vault_sort_values(key, values[a], items[a].relPath, values[b], items[b].relPath, descending) < 0;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

struct VaultGridItem;
// 0 for glb and gltf, 1 obj, 2 stl, 3 fbx, 4 anything else (after the last
// "." of the whole relPath, A-Z lowered).
int model_ext_rank(const std::vector<VaultGridItem>& items, std::size_t index);
int model_ext_rank_of(std::string_view rel_path);

}  // namespace novra::core
