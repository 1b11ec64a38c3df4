/*
 * Stores one rendered PNG as an asset's thumbnail. The base64 text is decoded before any lock is
 * taken, so bad input touches nothing. Under the catalog's lock the bytes go to the pool, then the
 * cell to the own state document, then the statistics if given, and finally the new path to the
 * index. The order matters: the document names a file that is already written. Once the lock is
 * dropped, the scope is marked dirty and the change announced.
 */
#include "novra-vault/bake_preview.hpp"

#include <mutex>
#include <span>
#include <algorithm>

#include "novra-assets/pool.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-stores/catalog_index.hpp"
#include "novra-stores/device_clock.hpp"
#include "novra-stores/own_state.hpp"
#include "novra-vault/vault_sync.hpp"
#include "novra-core/base64.hpp"
#include "novra-vault/vault_asset.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::vault {
namespace {

using core::ApiError;
using core::ApiErrorCode;

ApiError io_error(const std::string& text) { return core::api_error_io(text, std::nullopt); }

// The caller holds the catalog's mutex. A step that fails ends the work without undoing the
// earlier ones: if the statistics cannot be saved, the pool file and the thumb cell stay.
std::expected<void, ApiError> bake_locked(stores::CatalogStore& store, const std::string& id,
                                          const std::string& bytes, const std::optional<core::VaultBakedStats>& stats) {
  auto hex = assets::pool_write_bytes(
      vault_thumbs_write_dir(store.roots),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "png");
  if (!hex) return std::unexpected(io_error(hex.error().text));

  auto doc = stores::load_own_state_doc(store);
  if (!doc) return std::unexpected(io_error(stores::store_error_display(doc.error())));
  std::int64_t now = core::now_unix_ms();
  // One reading serves both the thumb cell and the activity entry, so the two carry the same clock
  // value.
  std::int64_t reading = stores::hlc_tick(store, now);
  doc->assets[id].thumb = core::ThumbCell{*hex, reading, "ui"};
  stores::push_activity(*doc, core::ActivityEntry{"bake", id, std::string("ui"), reading, now});
  // Copied after the tick, so the document is saved with the clock as it stands then.
  doc->hlc = store.identity.hlc;
  if (auto saved = stores::save_own_state_doc(store, *doc); !saved) return std::unexpected(io_error(stores::store_error_display(saved.error())));

  if (stats) {
    if (auto saved = stores::set_asset_baked_stats(store, id, *stats, core::now_unix_ms()); !saved)
      return std::unexpected(io_error(stores::store_error_display(saved.error())));
  }

  // The first two characters of the name are also its folder: "ab12cd" gives "ab/ab12cd.png".
  std::string thumb_rel = hex->substr(0, 2) + "/" + *hex + ".png";
  // The loop walks a copy, as the calls inside it take the store by mutable reference.
  std::vector<stores::VaultRoot> roots = store.roots;
  for (const stores::VaultRoot& root : roots) {
    const stores::IndexTable& table = stores::read_index_entries(store, root.id);
    std::size_t at = 0;
    while (at < table.size() && table[at].id() != id) ++at;
    if (at == table.size()) continue;
    // Only the root that holds the asset is copied out to be written again.
    std::vector<stores::IndexEntry> entries = table.entries();
    auto it = entries.begin() + static_cast<std::ptrdiff_t>(at);
    it->thumbRel = thumb_rel;
    it->thumbState = stores::ThumbState::ready;
    if (stats) {
      // A new triangle count replaces the old one, while a mesh count that is already set is kept.
      it->triCount = stats->tris;
      if (!it->meshCount) it->meshCount = 1;
    }
    // The preview is recorded in the state document already; a failed index
    // write only leaves the list showing the old thumbnail until the next scan.
    (void)stores::write_index_entries(store, root.id, std::move(entries));
    // The first root in list order that has the id is the one updated.
    break;
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> vault_bake_preview(VaultService& vault, const std::string& scope,
                                                 const std::string& id, const std::string& png_base64,
                                                 const std::optional<core::VaultBakedStats>& stats) {
  auto bytes = core::base64_decode(png_base64);
  if (!bytes)
    return std::unexpected(core::api_error_invalid_argument("bad base64: not canonical standard base64 text", std::nullopt));
  {
    // This block ends the lock before the scope is marked dirty and the change announced.
    SharedCatalog catalog = vault.store(scope);
    std::lock_guard lock(catalog->mutex);
    TRY(bake_locked(catalog->value, id, *bytes, stats));
  }
  mark_vault_dirty(vault, scope);
  vault.changed();
  return {};
}

}  // namespace novra::vault
