#pragma once
// Each chip's document store: <base>/<pluginId>/data/<collection>/<id>.json,
// each file the compact JSON of one document (keys in byte order).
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
// Written through a temporary file and a rename: readers never see half a document.
[[nodiscard]] std::expected<void, CapError> data_store_put(const std::filesystem::path& base, std::string_view plugin_id,
                                             std::string_view collection, std::string_view id,
                                             const nlohmann::json& body);
[[nodiscard]] std::expected<bool, CapError> data_store_delete(const std::filesystem::path& base, std::string_view plugin_id,
                                                std::string_view collection, std::string_view id);
[[nodiscard]] std::expected<std::vector<DataDoc>, CapError> data_store_query(const std::filesystem::path& base,
                                                               std::string_view plugin_id,
                                                               std::string_view collection);

// [{"id", "body"}, ...]
std::string serialize_data_docs(const std::vector<DataDoc>& docs);
// The compact text of a free JSON value, keys in byte order.
std::string compact_json(const nlohmann::json& value);

}  // namespace novra::caps
