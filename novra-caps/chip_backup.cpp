/*
 * Packs a chip's documents into one JSON bundle in the blob pool and puts them back from there.
 * Export walks the chip's data folder, queries the store for each collection and returns the new
 * blob's id with counts. Restore takes such an id, checks the bundle's owner and collection names,
 * then puts the documents one at a time. Both must be given the same base, because the pool and
 * the chip's data are found under it.
 */
#include "novra-caps/chip_backup.hpp"

#include <map>

#include <fmt/format.h>

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/data_store.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-core/try.hpp"

namespace novra::caps {
namespace {
core::ApiError internal(std::string text) { return core::api_error_internal(std::move(text)); }
core::ApiError invalid(std::string text) { return core::api_error_invalid_argument(text); }
}  // namespace

std::expected<void, core::ApiError> check_backup_plugin_id(std::string_view plugin_id) {
  if (!core::valid_name_segment(plugin_id)) return std::unexpected(invalid("invalid pluginId"));
  return {};
}

std::expected<BackupExport, core::ApiError> backup_export(const std::filesystem::path& base, std::string_view plugin_id,
                                                          std::int64_t created_at) {
  // The id becomes a folder name just below, so it is checked first.
  TRY(check_backup_plugin_id(plugin_id));
  const std::filesystem::path data = base / std::string(plugin_id) / "data";
  nlohmann::json collections = nlohmann::json::object();
  BackupExport out;
  std::error_code ec;
  // With no data folder the export still succeeds, with an empty collections object and zero
  // counts.
  if (std::filesystem::is_directory(data, ec)) {
    std::filesystem::directory_iterator it(data, ec), end;
    if (ec) return std::unexpected(internal("backup export: read_dir: " + ec.message()));
    for (; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(internal("backup export: dir entry: " + ec.message()));
      std::error_code sec;
      // symlink_status does not follow links, so a link to a folder is skipped along with plain
      // files. An entry whose type cannot be read is skipped too.
      if (it->symlink_status(sec).type() != std::filesystem::file_type::directory) continue;
      std::string name = it->path().filename().string();
      // These collections belong to the program, and backup_restore refuses a bundle that holds a
      // reserved one, so exporting them would make the bundle impossible to restore.
      if (name.size() >= 2 && name.starts_with("__")) continue;
      auto docs = data_store_query(base, plugin_id, name);
      if (!docs) return std::unexpected(internal(fmt::format("backup export: query {}: {}", name, fmt_cap_error(docs.error()))));
      nlohmann::json list = nlohmann::json::array();
      for (const DataDoc& d : *docs) list.push_back({{"body", d.body}, {"id", d.id}});
      out.docs += docs->size();
      collections[name] = std::move(list);
    }
    // A failed increment makes the iterator equal to end, which leaves the loop without reaching
    // the check inside it. Without this check a listing cut short would be returned as a full
    // backup.
    if (ec) return std::unexpected(internal("backup export: dir entry: " + ec.message()));
  }
  // Counted before the move below takes the contents away. Collections without documents count as
  // well.
  out.collections = collections.size();
  // createdAt is part of the stored content, so exporting the same documents with another time
  // makes a different bundle.
  nlohmann::json bundle = {{"collections", std::move(collections)},
                           {"createdAt", created_at},
                           {"pluginId", std::string(plugin_id)},
                           {"version", 1}};
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(bundle);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(internal("backup export: encode bundle: " + text.error().text));
  auto id = blob_pool_put(base / "blobs", std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), "json");
  if (!id) return std::unexpected(internal("backup export: pool write: " + fmt_cap_error(id.error())));
  out.blobId = *id;
  out.bytes = text->size();
  return out;
}

std::expected<BackupRestore, core::ApiError> backup_restore(const std::filesystem::path& base,
                                                            std::string_view plugin_id, std::string_view blob_id) {
  auto bytes = blob_pool_read(base / "blobs", blob_id);
  if (!bytes) return std::unexpected(internal("backup restore: pool read: " + fmt_cap_error(bytes.error())));
  auto bundle = core::json::read_text(std::string(bytes->begin(), bytes->end()), core::json::read_free_value);
  if (!bundle) return std::unexpected(invalid("backup restore: bundle is not valid JSON: " + bundle.error().text()));
  TRY(check_backup_plugin_id(plugin_id));
  // Stays empty when the bundle is not an object or has no string pluginId, so the comparison
  // below treats that like a foreign owner.
  std::string owner;
  if (bundle->is_object() && bundle->contains("pluginId") && (*bundle)["pluginId"].is_string())
    owner = (*bundle)["pluginId"].get<std::string>();
  if (owner != plugin_id)
    return std::unexpected(core::api_error_permission_denied(
        fmt::format("backup bundle belongs to '{}', not '{}' \xE2\x80\x94 a plugin can only restore its own data", owner, plugin_id)));
  if (!bundle->contains("collections") || !(*bundle)["collections"].is_object())
    return std::unexpected(invalid("backup bundle has no `collections` object"));
  const nlohmann::json& collections = (*bundle)["collections"];
  // The names get a pass of their own, so that a reserved one at the end of the bundle stops the
  // restore before the first put.
  for (const auto& [name, docs] : collections.items())
    if (reserved_collection(name))
      return std::unexpected(invalid(fmt::format("collection '{}' is reserved for the program", name)));
  BackupRestore out;
  out.collections = collections.size();
  for (const auto& [name, docs] : collections.items()) {
    if (!docs.is_array()) return std::unexpected(invalid(fmt::format("collection '{}' is not an array", name)));
    for (const auto& doc : docs) {
      if (!doc.is_object() || !doc.contains("id") || !doc["id"].is_string())
        return std::unexpected(invalid("bundle doc is missing a string `id`"));
      std::string id = doc["id"].get<std::string>();
      // A missing body is restored as JSON null; only the id is required.
      nlohmann::json body = doc.contains("body") ? doc["body"] : nlohmann::json(nullptr);
      // Restoring merges: documents that are in the store but not in the bundle are not removed.
      // The first failure ends the restore, with the earlier puts left in place.
      auto put = data_store_put(base, plugin_id, name, id, body);
      if (!put) return std::unexpected(internal(fmt::format("backup restore: put {}/{}: {}", name, id, fmt_cap_error(put.error()))));
      ++out.docs;
    }
  }
  return out;
}

std::string backup_export_json(const BackupExport& e) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_object().member("blobId", e.blobId).member("bytes", e.bytes).member("collections", e.collections).member("docs", e.docs).end_object();
  // If the writer fails, the caller gets an empty object and no error.
  return std::move(w).finish().value_or("{}");
}

std::string backup_restore_json(const BackupRestore& r) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_object().member("collections", r.collections).member("docs", r.docs).end_object();
  return std::move(w).finish().value_or("{}");
}

}  // namespace novra::caps
