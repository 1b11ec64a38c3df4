#pragma once
// The merge of every device's state document into one read-only view of a
// vault library: per cell the newest (reading, device id) wins, asset keys
// pass through the merged alias table first, and all activity is joined
// newest first.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/lww.hpp"
#include "novra-core/vault_records.hpp"

namespace novra::core {

struct MergedAssetState {
  std::vector<std::string> tags;  // on, ascending bytes, each once
  std::optional<bool> favorite;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> description;
  std::optional<std::string> thumb;
  std::optional<VaultBakedStats> stats;
  bool deleted = false;
  SlotMap slots;
  bool operator==(const MergedAssetState&) const = default;
};

struct MergedActivityEntry {
  std::string user;
  std::string op;
  std::string e;
  std::optional<std::string> d;
  std::int64_t hlc = 0;
  std::int64_t ts = 0;
  bool operator==(const MergedActivityEntry&) const = default;
};

struct MergedLibraryState {
  std::map<std::string, MergedAssetState> assets;  // canonical key
  std::map<std::string, std::string> aliases;      // alias key -> canonical key
  std::map<std::string, VaultMaterial> materials;
  std::vector<MergedActivityEntry> activity;  // newest first
  bool operator==(const MergedLibraryState&) const = default;
};

// A cell whose reading lies past `horizon` (written by a clock far ahead) wins
// only over cells past it too: it never outranks a cell within the horizon,
// which an edit made now always is.
MergedLibraryState vault_merge_states(const std::vector<StateDoc>& docs,
                                      std::int64_t horizon = std::numeric_limits<std::int64_t>::max());

// Follows aliases from `key`; a loop resolves to the smallest key met on the walk.
std::string resolve_alias_chain(std::string_view key, const std::map<std::string, std::string>& table);

void keep_newest_text_cell(NewestCell<std::string>& tracker, std::string text, std::int64_t hlc,
                           std::string_view device);

// One activity entry with the document it came from, as the merge orders them.
struct ActivityRecord {
  std::string_view deviceId;
  std::string_view user;
  const ActivityEntry* entry;
};
// True when a's (hlc, device id, op, e, d, ts) is greater than b's.
bool activity_newest_first(const ActivityRecord& a, const ActivityRecord& b);

}  // namespace novra::core
