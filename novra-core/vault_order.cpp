#include "novra-core/vault_order.hpp"

#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-core/vault_grid.hpp"

namespace novra::core {

VaultSortKey vault_sort_key(std::string_view key) {
  if (key == "size") return VaultSortKey::size;
  if (key == "mtime") return VaultSortKey::mtime;
  if (key == "resolution") return VaultSortKey::resolution;
  return VaultSortKey::name;
}

std::string vault_display_name(std::string_view rel_path) {
  auto slash = rel_path.rfind('/');
  return unicode_lower(slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1));
}

VaultSortValue vault_sort_value(VaultSortKey key, std::string_view rel_path, std::uint64_t size, std::int64_t mtime,
                                std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  VaultSortValue v;
  switch (key) {
    case VaultSortKey::name: v.name = vault_display_name(rel_path); break;
    case VaultSortKey::size: v.number = size; break;
    // Flipping the sign bit maps signed order onto unsigned order.
    case VaultSortKey::mtime: v.number = static_cast<std::uint64_t>(mtime) ^ (std::uint64_t{1} << 63); break;
    case VaultSortKey::resolution:
      v.number = (width && height) ? std::uint64_t{*width} * std::uint64_t{*height} : 0;
      break;
  }
  return v;
}

int compare_vault_sort_values(VaultSortKey key, const VaultSortValue& a, std::string_view a_path,
                              const VaultSortValue& b, std::string_view b_path, bool descending) {
  int c;
  if (key == VaultSortKey::name) c = a.name.compare(b.name);
  else c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  if (c == 0) c = a_path.compare(b_path);
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return descending ? -c : c;
}

int model_ext_rank_of(std::string_view rel_path) {
  auto dot = rel_path.rfind('.');
  std::string ext = ascii_lower(dot == std::string_view::npos ? rel_path : rel_path.substr(dot + 1));
  if (ext == "glb" || ext == "gltf") return 0;
  if (ext == "obj") return 1;
  if (ext == "stl") return 2;
  if (ext == "fbx") return 3;
  return 4;
}

int model_ext_rank(const std::vector<VaultGridItem>& items, std::size_t index) {
  return model_ext_rank_of(items[index].relPath);
}

}  // namespace novra::core
