/*
 * Groups vault items into bundles, one for each folder that directly holds a model, and lists the
 * remaining items as loose. vault_build_grid orders the model folders longest first, gives each
 * item to the first folder that claims it, then fills in each bundle's ids, thumbnail and name.
 * Repeated names are numbered last, once all bundles exist. Folders are handled as views into the
 * items' paths, so `items` must stay unchanged during the call.
 */
#include "novra-core/vault_grid.hpp"

#include <algorithm>
#include <map>

#include "novra-core/vault_order.hpp"

namespace novra::core {
namespace {

// The empty folder is the root and claims everything. The slash test keeps "a/car" from claiming
// "a/cart".
bool claims(std::string_view folder, std::string_view dir) {
  if (folder.empty() || dir == folder) return true;
  return dir.size() > folder.size() && dir.starts_with(folder) && dir[folder.size()] == '/';
}

bool shown_as_picture(AssetKind k) {
  return k == AssetKind::image || k == AssetKind::texture || k == AssetKind::layered || k == AssetKind::vector;
}

// A root bundle has no folder to be named after, so it takes the model's file name without its
// last extension: "car.v2.glb" gives "car.v2". A name whose only dot comes first, such as ".glb",
// is kept whole.
std::string bundle_name(std::string_view folder, std::string_view first_model_path) {
  if (!folder.empty()) return std::string(path_last_segment(folder));
  std::string_view file = path_last_segment(first_model_path);
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file);
  return std::string(file.substr(0, dot));
}

}  // namespace

// The result points into `rel_path` and is empty for a file at the root.
std::string_view rel_path_folder(std::string_view rel_path) {
  auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash);
}

std::string_view path_last_segment(std::string_view text) {
  auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

VaultGrid vault_build_grid(const std::vector<VaultGridItem>& items) {
  VaultGrid grid;
  std::vector<std::string_view> folders;
  for (const VaultGridItem& item : items)
    if (item.kind == AssetKind::model) folders.push_back(rel_path_folder(item.relPath));
  // std::unique only drops adjacent duplicates, so the sort must come first.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // A nested folder is longer than its ancestors, so the first claim is the innermost one: with
  // models in "a" and "a/b", "a/b/tex/x.png" goes to "a/b". The root folder comes last.
  std::stable_sort(folders.begin(), folders.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

  std::map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string_view dir = rel_path_folder(items[i].relPath);
    auto f = std::find_if(folders.begin(), folders.end(), [&](std::string_view folder) { return claims(folder, dir); });
    // Happens only when no model lies at the root, as the root folder would claim the item.
    if (f == folders.end()) grid.loose.push_back(items[i].id);
    else groups[*f].push_back(i);
  }

  for (auto& [folder, members] : groups) {
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].relPath < items[b].relPath; });
    VaultBundle b;
    b.key = std::string(folder);
    std::vector<std::size_t> models;
    for (std::size_t m : members) {
      const VaultGridItem& item = items[m];
      // Counts members of every kind, including those that go into none of the id lists.
      ++b.memberCount;
      if (item.kind == AssetKind::model) models.push_back(m);
      else if (shown_as_picture(item.kind))
        (rel_path_folder(item.relPath) == folder ? b.renderIds : b.textureIds).push_back(item.id);
    }
    // The stable sort keeps path order among models of equal rank, so the primary model does not
    // depend on the order of `items` when paths differ.
    std::stable_sort(models.begin(), models.end(), [&](std::size_t x, std::size_t y) {
      return model_ext_rank(items, x) < model_ext_rank(items, y);
    });
    for (std::size_t m : models) b.modelIds.push_back(items[m].id);
    // Never empty: a model's own folder is the longest one that can claim it, so each group holds
    // at least the models that created it.
    b.primaryModelId = b.modelIds.front();

    auto first_member_with_id = [&](std::string_view id) -> const VaultGridItem* {
      for (std::size_t m : members)
        if (items[m].id == id) return &items[m];
      return nullptr;
    };
    // The first render in path order that has a thumbnail wins. Failing that, the primary model's
    // own is used, and otherwise `thumbSourceId` stays unset.
    for (const std::string& id : b.renderIds) {
      const VaultGridItem* found = first_member_with_id(id);
      if (found && found->hasThumb) {
        b.thumbSourceId = id;
        break;
      }
    }
    if (!b.thumbSourceId) {
      bool model_thumb = false;
      for (std::size_t m : members) model_thumb = model_thumb || (items[m].id == b.primaryModelId && items[m].hasThumb);
      if (model_thumb) b.thumbSourceId = b.primaryModelId;
    }
    b.name = bundle_name(folder, items[models.front()].relPath);
    grid.bundles.push_back(std::move(b));
  }

  // Bundles are in folder order here, so "a/car" keeps the name "car" and "b/car" becomes "car 2".
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < grid.bundles.size(); ++i) by_name[grid.bundles[i].name].push_back(i);
  for (auto& [name, indices] : by_name)
    for (std::size_t n = 1; n < indices.size(); ++n) grid.bundles[indices[n]].name = name + " " + std::to_string(n + 1);
  return grid;
}

}  // namespace novra::core
