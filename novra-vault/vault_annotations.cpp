/*
 * Applies a user's tags, ratings, slots and materials to a scope's catalog and reports the
 * outcome. The tag, metadata and slot edits hand a small callback to one shared routine, which
 * loads this device's document, stamps the edit, and saves it under the store lock. Material
 * updates go through the store's own setter under the same lock. In both paths a failed save
 * returns an io error before the scope is marked dirty or the change is announced, so neither sync
 * nor the pages hear of an edit that was not stored.
 */
#include "novra-vault/vault_annotations.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "novra-core/timefmt.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/own_state.hpp"
#include "novra-vault/vault_sync.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {
namespace {

using core::ApiError;
using core::ApiErrorCode;
using core::StateDoc;

ApiError io_error(const std::string& text) { return core::api_error_io(text, std::nullopt); }

// Runs `change` on this device's document under the store lock with one new
// clock reading, then saves; the dirty mark and the event follow a
// successful save, after the lock is gone.
template <typename Change>
AnnotationResult edit_own_state(VaultService& vault, const std::string& scope, Change change) {
  std::expected<void, stores::StoreError> saved;
  {
    // The catalog handle is declared before the lock and so destroyed after it: the mutex is still
    // alive when it is unlocked.
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    stores::CatalogStore& store = catalog->value;
    std::int64_t now = core::now_unix_ms();
    auto doc = stores::load_own_state_doc(store);
    // Leaves before the clock is ticked, so a document that cannot be loaded uses up no reading.
    if (!doc) return std::unexpected(io_error(stores::store_error_display(doc.error())));
    std::int64_t reading = stores::hlc_tick(store, now);
    change(*doc, reading, now);
    // Copied after the tick, so the saved document carries the clock as it stands once this edit
    // has its reading.
    doc->hlc = store.identity.hlc;
    saved = stores::save_own_state_doc(store, *doc);
  }
  if (!saved) return std::unexpected(io_error(stores::store_error_display(saved.error())));
  mark_vault_dirty(vault, scope);
  vault.changed();
  return {};
}

}  // namespace

// Removal wins when a tag is in both lists. With add {a, b} and remove {b, c}, `adds` is {a} and
// `removes` is {b, c}: a is set true, b and c false, and the activity entry says "tag.add" with
// detail "a".
AnnotationResult vault_set_tags(VaultService& vault, const std::string& scope, const TagChange& c) {
  std::vector<std::string> adds;
  for (const std::string& tag : c.add)
    if (std::find(c.remove.begin(), c.remove.end(), tag) == c.remove.end()) adds.push_back(tag);
  std::set<std::string> removes(c.remove.begin(), c.remove.end());
  return edit_own_state(vault, scope, [&](StateDoc& doc, std::int64_t reading, std::int64_t now) {
    for (const std::string& id : c.assetIds) {
      core::AssetState& asset = doc.assets[id];
      for (const std::string& tag : adds) asset.tags.insert_or_assign(tag, core::TagCell{true, reading});
      // A removed tag stays as a false cell with its reading instead of being erased, so the
      // removal itself is on record with a time to compare.
      for (const std::string& tag : removes) asset.tags.insert_or_assign(tag, core::TagCell{false, reading});
    }
    // One entry stands for the whole call: it names the first asset and one tag, however many were
    // changed. With no assets it is still pushed, with an empty `e`.
    core::ActivityEntry entry;
    entry.op = adds.empty() ? "tag.remove" : "tag.add";
    entry.e = c.assetIds.empty() ? std::string() : c.assetIds.front();
    if (!adds.empty()) entry.d = adds.front();
    else if (!removes.empty()) entry.d = *removes.begin();
    entry.hlc = reading;
    entry.ts = now;
    stores::push_activity(doc, std::move(entry));
  });
}

// Unset members of `meta` leave the stored fields and their readings alone. The activity detail
// names the rating first, else the favorite flag; a call that sets just the description has no
// detail.
AnnotationResult vault_set_asset_meta(VaultService& vault, const std::string& scope,
                                      const std::string& id, const AssetMeta& meta) {
  return edit_own_state(vault, scope, [&](StateDoc& doc, std::int64_t reading, std::int64_t now) {
    core::AssetFields& fields = doc.assets[id].fields;
    if (meta.favorite) fields.favorite = core::Lww<bool>{*meta.favorite, reading};
    if (meta.rating) fields.rating = core::Lww<std::uint8_t>{*meta.rating, reading};
    if (meta.description) fields.description = core::Lww<std::string>{*meta.description, reading};
    std::optional<std::string> detail;
    if (meta.rating) detail = fmt::format("rating={}", *meta.rating);
    else if (meta.favorite) detail = fmt::format("favorite={}", *meta.favorite ? "true" : "false");
    stores::push_activity(doc, core::ActivityEntry{"meta.set", id, std::move(detail), reading, now});
  });
}

AnnotationResult vault_set_slots(VaultService& vault, const std::string& scope, const std::string& id,
                                 const core::SlotMap& slots) {
  return edit_own_state(vault, scope, [&](StateDoc& doc, std::int64_t reading, std::int64_t now) {
    // The slot map is one cell under one reading: the new map replaces the old one whole, so slots
    // missing from `slots` are gone.
    doc.assets[id].fields.slots = core::Lww<core::SlotMap>{slots, reading};
    stores::push_activity(doc,
                          core::ActivityEntry{"slots.set", id, fmt::format("{} slots", slots.size()), reading, now});
  });
}

// Does not use edit_own_state: the setter gets the catalog and the wall time and does its own
// saving. The steps after the save match that routine's.
AnnotationResult vault_update_material(VaultService& vault, const std::string& scope,
                                       const core::VaultMaterial& material) {
  std::expected<void, stores::StoreError> saved;
  {
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    saved = stores::set_asset_material(catalog->value, material, core::now_unix_ms());
  }
  if (!saved) return std::unexpected(io_error(stores::store_error_display(saved.error())));
  mark_vault_dirty(vault, scope);
  vault.changed();
  return {};
}

}  // namespace novra::vault
