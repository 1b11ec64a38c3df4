/*
 * Edits this device's state document as one load, change and save, with the whole document
 * rewritten each time. The two set_asset functions load it, tick the device clock, store the cell
 * with that reading, log the edit and save. Loading and saving both derive the path from the store
 * and refuse when there is no library root or the format is newer. Refusals travel back as a
 * StoreError, and no document is kept in memory for a later call.
 */
#include "novra-stores/own_state.hpp"

#include <fmt/format.h>

#include "novra-stores/device_clock.hpp"
#include "novra-stores/state_doc.hpp"
#include "novra-stores/vault_cells.hpp"

namespace novra::stores {
namespace {

constexpr std::string_view kNoLibraryRoot = "no library root configured";

std::unexpected<StoreError> refuse(std::string reason) { return std::unexpected<StoreError>(StoreRefusal{std::move(reason)}); }

std::unexpected<StoreError> newer_format(const std::filesystem::path& path, std::uint32_t v) {
  return refuse(fmt::format("state document {} has format {}, newer than this program's {}; not rewriting it", path.string(),
                     v, core::kStateDocFormat));
}

}  // namespace

std::optional<std::filesystem::path> own_state_doc_path(const CatalogStore& store) {
  auto dir = library_state_dir(store.roots);
  if (!dir) return std::nullopt;
  return *dir / (store.identity.deviceId + ".json");
}

std::expected<core::StateDoc, StoreError> load_own_state_doc(const CatalogStore& store) {
  auto path = own_state_doc_path(store);
  if (!path) return refuse(std::string(kNoLibraryRoot));
  // Setting a corrupt document aside frees its path, so the fresh document made below can be saved
  // there. When that fails the status stays corrupt and the edit is refused.
  StateDocLoad loaded = load_state_doc(*path, CorruptStateDoc::set_aside);
  switch (loaded.status) {
    case StateDocStatus::missing:
    case StateDocStatus::quarantined: {
      // The new document starts from the identity's clock value; without a display name the device
      // id stands in as the user.
      core::StateDoc doc;
      doc.deviceId = store.identity.deviceId;
      doc.user = store.identity.displayName.value_or(store.identity.deviceId);
      doc.hlc = store.identity.hlc;
      return doc;
    }
    case StateDocStatus::unreadable:
      return refuse(
          fmt::format("state document {} could not be read ({}); not replacing it", path->string(), loaded.problem));
    case StateDocStatus::corrupt:
      return refuse(fmt::format("state document {} is corrupt ({}) and could not be set aside; not replacing it",
                                path->string(), loaded.problem));
    case StateDocStatus::loaded: break;
  }
  core::StateDoc& doc = *loaded.doc;
  if (doc.v > core::kStateDocFormat) return newer_format(*path, doc.v);
  return std::move(doc);
}

std::expected<void, StoreError> save_own_state_doc(const CatalogStore& store, const core::StateDoc& doc) {
  auto path = own_state_doc_path(store);
  if (!path) return refuse(std::string(kNoLibraryRoot));
  // Checked here as well as on loading, because doc comes from the caller and need not have been
  // loaded by this program.
  if (doc.v > core::kStateDocFormat) return newer_format(*path, doc.v);
  return write_state_doc(doc, *path);
}

void push_activity(core::StateDoc& doc, core::ActivityEntry entry) {
  doc.activity.push_back(std::move(entry));
  // Entries are appended, so the oldest are in front: with 300 held, one more makes 301 and the
  // erase drops the first.
  if (doc.activity.size() > kActivityLogCap)
    doc.activity.erase(doc.activity.begin(), doc.activity.end() - static_cast<std::ptrdiff_t>(kActivityLogCap));
}

std::expected<void, StoreError> set_asset_material(CatalogStore& store, const core::VaultMaterial& material,
                                                   std::int64_t now_ms) {
  // The load comes before the tick, so a refused document ends the call before the clock is asked
  // for a reading.
  core::StateDoc doc = TRY(load_own_state_doc(store));
  std::int64_t reading = hlc_tick(store, now_ms);
  doc.materials.insert_or_assign(material.id, core::MaterialCell{material, reading});
  // Taken after the tick, so the document does not carry the clock value from before its newest
  // cell.
  doc.hlc = store.identity.hlc;
  push_activity(doc, core::ActivityEntry{"material.set", material.id, std::nullopt, reading, now_ms});
  return save_own_state_doc(store, doc);
}

std::expected<void, StoreError> set_asset_baked_stats(CatalogStore& store, std::string_view asset_key,
                                                      const core::VaultBakedStats& stats, std::int64_t now_ms) {
  // A non-finite value would be written as null, which no reader accepts.
  if (!baked_stats_finite(stats)) return refuse("baked statistics hold a bounding box value that is not finite");
  core::StateDoc doc = TRY(load_own_state_doc(store));
  std::int64_t reading = hlc_tick(store, now_ms);
  // The index creates the asset's entry when there is none; in an existing one only the stats cell
  // is replaced.
  doc.assets[std::string(asset_key)].stats = core::StatsCell{stats, reading};
  doc.hlc = store.identity.hlc;
  push_activity(doc, core::ActivityEntry{"bake.stats", std::string(asset_key), std::nullopt, reading, now_ms});
  return save_own_state_doc(store, doc);
}

}  // namespace novra::stores
