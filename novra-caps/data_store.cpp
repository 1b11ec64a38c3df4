#include "novra-caps/data_store.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/name_rules.hpp"
#include "platform/atomic_write.hpp"

namespace novra::caps {
namespace {

std::expected<std::filesystem::path, CapError> collection_dir(const std::filesystem::path& base, std::string_view plugin_id,
                                                              std::string_view collection) {
  for (std::string_view s : {plugin_id, collection})
    if (!core::valid_name_segment(s)) return std::unexpected(CapError::denied("invalid data segment " + std::string(s)));
  return base / std::string(plugin_id) / "data" / std::string(collection);
}

std::expected<std::filesystem::path, CapError> doc_path(const std::filesystem::path& base, std::string_view plugin_id,
                                                        std::string_view collection, std::string_view id) {
  if (!core::valid_name_segment(id)) return std::unexpected(CapError::denied("invalid data segment " + std::string(id)));
  auto dir = collection_dir(base, plugin_id, collection);
  if (!dir) return std::unexpected(dir.error());
  return *dir / (std::string(id) + ".json");
}

// Reads and parses one document; nothing when it does not exist.
std::expected<std::optional<nlohmann::json>, CapError> read_doc(const std::filesystem::path& path, std::string_view id) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<nlohmann::json>{};
    return std::unexpected(CapError::io(std::strerror(errno)));
  }
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected(CapError::io(std::strerror(errno)));
  auto value = core::json::read_text(s.str(), core::json::read_free_value);
  if (!value) return std::unexpected(CapError::io("doc " + std::string(id) + " is not valid JSON: " + value.error().text()));
  return std::optional<nlohmann::json>(std::move(*value));
}

}  // namespace

bool reserved_collection(std::string_view collection) { return collection.starts_with("__"); }

std::string compact_json(const nlohmann::json& value) {
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(value);
  return std::move(w).finish().value_or("null");
}

std::expected<std::optional<nlohmann::json>, CapError> data_store_get(const std::filesystem::path& base,
                                                                     std::string_view plugin_id,
                                                                     std::string_view collection, std::string_view id) {
  auto path = doc_path(base, plugin_id, collection, id);
  if (!path) return std::unexpected(path.error());
  return read_doc(*path, id);
}

std::expected<void, CapError> data_store_put(const std::filesystem::path& base, std::string_view plugin_id,
                                             std::string_view collection, std::string_view id,
                                             const nlohmann::json& body) {
  auto path = doc_path(base, plugin_id, collection, id);
  if (!path) return std::unexpected(path.error());
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(body);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(CapError::io("encode: " + text.error()));
  platform::AtomicWriteOptions options;
  options.unique_temp_name = true;  // pages and back ends may write one document at once
  auto written = platform::write_file_atomic(*path, *text, options);
  if (!written) return std::unexpected(CapError::io(written.error().error.message()));
  return {};
}

std::expected<bool, CapError> data_store_delete(const std::filesystem::path& base, std::string_view plugin_id,
                                                std::string_view collection, std::string_view id) {
  auto path = doc_path(base, plugin_id, collection, id);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  bool removed = std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(CapError::io(ec.message()));
  return removed;
}

std::expected<std::vector<DataDoc>, CapError> data_store_query(const std::filesystem::path& base,
                                                               std::string_view plugin_id,
                                                               std::string_view collection) {
  auto dir = collection_dir(base, plugin_id, collection);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<DataDoc>{};
    return std::unexpected(CapError::io(ec.message()));
  }
  std::vector<DataDoc> docs;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(CapError::io(ec.message()));
    std::string name = it->path().filename().string();
    if (name.size() < 5 || !name.ends_with(".json")) continue;
    std::string id = name.substr(0, name.size() - 5);
    auto body = read_doc(it->path(), id);
    if (!body) return std::unexpected(body.error());
    if (!*body) continue;  // removed while listing
    docs.push_back(DataDoc{std::move(id), std::move(**body)});
  }
  if (ec) return std::unexpected(CapError::io(ec.message()));
  std::stable_sort(docs.begin(), docs.end(), [](const DataDoc& a, const DataDoc& b) { return a.id < b.id; });
  return docs;
}

std::string serialize_data_docs(const std::vector<DataDoc>& docs) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_array();
  for (const DataDoc& d : docs) w.begin_object().member("id", d.id).key("body").free_value(d.body).end_object();
  w.end_array();
  return std::move(w).finish().value_or("[]");
}

}  // namespace novra::caps
