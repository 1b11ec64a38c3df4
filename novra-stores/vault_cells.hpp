#pragma once
// JSON form of the state document's cells and the values they carry. The
// same readers serve the state documents and the vault commands' arguments;
// the writers serve the documents and the answers to the web interface.
#include <cstdint>
#include <string>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/vault_records.hpp"

namespace novra::stores {

using core::ActivityEntry;
using core::AliasCell;
using core::AssetFields;
using core::AssetState;
using core::Lww;
using core::MaterialCell;
using core::SlotConfig;
using core::SlotMap;
using core::StatsCell;
using core::TagCell;
using core::ThumbCell;
using core::VaultBakedStats;
using core::VaultChannelMap;
using core::VaultMaterial;

[[nodiscard]] core::json::Result<TagCell> read_tag_cell(core::json::ValueRef v);
[[nodiscard]] core::json::Result<ThumbCell> read_thumb_cell(core::json::ValueRef v);
[[nodiscard]] core::json::Result<StatsCell> read_stats_cell(core::json::ValueRef v);
[[nodiscard]] core::json::Result<AliasCell> read_alias_cell(core::json::ValueRef v);
[[nodiscard]] core::json::Result<MaterialCell> read_material_cell(core::json::ValueRef v);
[[nodiscard]] core::json::Result<VaultChannelMap> read_channel_map(core::json::ValueRef v);
[[nodiscard]] core::json::Result<VaultMaterial> read_vault_material(core::json::ValueRef v);
// Refuses a bounding box value that is not finite: it could not be written
// back in a form the reader accepts.
[[nodiscard]] core::json::Result<VaultBakedStats> read_baked_stats(core::json::ValueRef v);
[[nodiscard]] core::json::Result<SlotConfig> read_slot_config(core::json::ValueRef v);
[[nodiscard]] core::json::Result<SlotMap> read_slot_map(core::json::ValueRef v);
[[nodiscard]] core::json::Result<Lww<bool>> read_lww_bool(core::json::ValueRef v);
[[nodiscard]] core::json::Result<Lww<std::uint8_t>> read_lww_u8(core::json::ValueRef v);
[[nodiscard]] core::json::Result<Lww<std::string>> read_lww_text(core::json::ValueRef v);
[[nodiscard]] core::json::Result<Lww<SlotMap>> read_lww_slots(core::json::ValueRef v);
[[nodiscard]] core::json::Result<AssetFields> read_asset_fields(core::json::ValueRef v);
[[nodiscard]] core::json::Result<AssetState> read_asset_state(core::json::ValueRef v);
[[nodiscard]] core::json::Result<ActivityEntry> read_activity_entry(core::json::ValueRef v);

void write_tag_cell(core::json::Writer& w, const TagCell& c);
void write_thumb_cell(core::json::Writer& w, const ThumbCell& c);
void write_baked_stats(core::json::Writer& w, const VaultBakedStats& s);
void write_stats_cell(core::json::Writer& w, const StatsCell& c);
void write_alias_cell(core::json::Writer& w, const AliasCell& c);
void write_channel_map(core::json::Writer& w, const VaultChannelMap& m);
void write_vault_material(core::json::Writer& w, const VaultMaterial& m);
void write_material_cell(core::json::Writer& w, const MaterialCell& c);
void write_slot_config(core::json::Writer& w, const SlotConfig& s);
void write_slot_map(core::json::Writer& w, const SlotMap& slots);
void write_asset_fields(core::json::Writer& w, const AssetFields& f);
void write_asset_state(core::json::Writer& w, const AssetState& a);
void write_activity_entry(core::json::Writer& w, const ActivityEntry& e);

// True when every bounding-box value is finite.
bool baked_stats_finite(const VaultBakedStats& s);

}  // namespace novra::stores
