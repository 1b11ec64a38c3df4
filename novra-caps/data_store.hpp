#pragma once
// Each chip's document store: <base>/<pluginId>/data/<collection>/<id>.json,
// each file the compact JSON of one document (keys in byte order).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-caps/cap_error.hpp"

namespace novra::caps {

struct DataDoc {
  std::string id;
  nlohmann::json body;
  bool operator==(const DataDoc&) const = default;
};

// Collections whose names start with "__" hold the program's own records
// (schedules, the secret-name index); chips may read them but not write them.
bool reserved_collection(std::string_view collection);

[[nodiscard]] std::expected<std::optional<nlohmann::json>, CapError> data_store_get(const std::filesystem::path& base,
                                                                     std::string_view plugin_id,
                                                                     std::string_view collection, std::string_view id);
// The most one document may hold, as its compact JSON text: a document costs
// several times its size each time it is read, and a query reads them all.
inline constexpr std::size_t kMaxDocumentBytes = 8u << 20;

// Written through a temporary file and a rename: readers never see half a
// document. A document past kMaxDocumentBytes is refused (invalid).
[[nodiscard]] std::expected<void, CapError> data_store_put(const std::filesystem::path& base, std::string_view plugin_id,
                                             std::string_view collection, std::string_view id,
                                             const nlohmann::json& body);
[[nodiscard]] std::expected<bool, CapError> data_store_delete(const std::filesystem::path& base, std::string_view plugin_id,
                                                std::string_view collection, std::string_view id);
[[nodiscard]] std::expected<std::vector<DataDoc>, CapError> data_store_query(const std::filesystem::path& base,
                                                               std::string_view plugin_id,
                                                               std::string_view collection);

// A document a salvaging listing left out.
struct DamagedDoc {
  std::string id;
  CapError error;
};
// Like data_store_query, but one document that cannot be read or parsed does
// not fail the listing: it is reported in `damaged` (in id order), and one
// that does not parse is renamed aside as the stores quarantine their files
// ("<id>.json.corrupt"), so that it is reported once.
std::expected<std::vector<DataDoc>, CapError> data_store_query_salvage(const std::filesystem::path& base,
                                                                       std::string_view plugin_id,
                                                                       std::string_view collection,
                                                                       std::vector<DamagedDoc>& damaged);

// [{"id", "body"}, ...]
std::string serialize_data_docs(const std::vector<DataDoc>& docs);
// The compact text of a free JSON value, keys in byte order.
std::string compact_json(const nlohmann::json& value);

}  // namespace novra::caps
