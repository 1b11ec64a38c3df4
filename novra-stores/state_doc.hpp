#pragma once
// A device's vault state document: <library>/.artistvault/state/<deviceId>.json.
//
// The state folder is shared with other devices and with sync tools, so the
// loader leaves another device's document that does not parse where it is;
// only this device's own document, which no one else writes, is set aside
// (own_state.hpp).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/vault_records.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

using core::StateDoc;

[[nodiscard]] core::json::Result<StateDoc> read_state_doc(core::json::ValueRef v);
[[nodiscard]] core::json::Result<StateDoc> parse_state_doc(std::string text);
void write_state_doc_json(core::json::Writer& w, const StateDoc& doc);
// The pretty-printed text, or the writer's error (text that is not UTF-8).
[[nodiscard]] std::expected<std::string, StoreError> serialize_state_doc(const StateDoc& doc);
[[nodiscard]] std::expected<void, StoreError> write_state_doc(const StateDoc& doc, const std::filesystem::path& path);

enum class StateDocStatus {
  loaded,
  missing,     // no such file
  unreadable,  // exists but could not be read (also a folder of that name)
  corrupt,     // read but not a state document; left in place
  quarantined, // read but not a state document; renamed aside
};

enum class CorruptStateDoc { leave, set_aside };

struct StateDocLoad {
  StateDocStatus status = StateDocStatus::missing;
  std::optional<StateDoc> doc;
  std::string problem;  // unreadable and corrupt: what went wrong
};

// Reads and parses the file. A corrupt document is reported on standard error
// as "[novra-stores] <path> is corrupt (<error>); skipping it" and left, or,
// with set_aside, reported as quarantining and renamed with
// quarantine_corrupt_file (corrupt still when the rename failed).
StateDocLoad load_state_doc(const std::filesystem::path& path, CorruptStateDoc corrupt = CorruptStateDoc::leave);

}  // namespace novra::stores
