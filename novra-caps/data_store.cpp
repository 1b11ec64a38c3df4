#include "novra-caps/data_store.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-stores/document.hpp"
#include "platform/atomic_write.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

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
  auto dir = TRY(collection_dir(base, plugin_id, collection));
  return dir / (std::string(id) + ".json");
}

// The text of one document; nothing when it does not exist.
std::expected<std::optional<std::string>, CapError> read_doc_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(CapError::io(std::strerror(errno)));
  }
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected(CapError::io(std::strerror(errno)));
  return std::optional<std::string>(s.str());
}

std::expected<nlohmann::json, CapError> parse_doc(std::string text, std::string_view id) {
  auto value = core::json::read_text(std::move(text), core::json::read_free_value);
  if (!value) return std::unexpected(CapError::io("doc " + std::string(id) + " is not valid JSON: " + value.error().text()));
  return std::move(*value);
}

// Reads and parses one document; nothing when it does not exist.
std::expected<std::optional<nlohmann::json>, CapError> read_doc(const std::filesystem::path& path, std::string_view id) {
  auto text = TRY(read_doc_text(path));
  if (!text) return std::optional<nlohmann::json>{};
  auto value = TRY(parse_doc(std::move(*text), id));
  return std::optional<nlohmann::json>(std::move(value));
}

// The listing of both queries; with `damaged`, documents that fail to read
// or parse are reported there (the unparsable ones renamed aside) instead of
// failing the listing.
std::expected<std::vector<DataDoc>, CapError> query_docs(const std::filesystem::path& base, std::string_view plugin_id,
                                                         std::string_view collection, std::vector<DamagedDoc>* damaged) {
  auto dir = TRY(collection_dir(base, plugin_id, collection));
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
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
    auto text = read_doc_text(it->path());
    if (!text) {
      if (!damaged) return novra::fail(text.error());
      damaged->push_back(DamagedDoc{std::move(id), text.error()});
      continue;
    }
    if (!*text) continue;  // removed while listing
    auto body = parse_doc(std::move(**text), id);
    if (!body) {
      if (!damaged) return novra::fail(body.error());
      stores::quarantine_corrupt_file(it->path());
      damaged->push_back(DamagedDoc{std::move(id), body.error()});
      continue;
    }
    docs.push_back(DataDoc{std::move(id), std::move(*body)});
  }
  if (ec) return std::unexpected(CapError::io(ec.message()));
  std::stable_sort(docs.begin(), docs.end(), [](const DataDoc& a, const DataDoc& b) { return a.id < b.id; });
  if (damaged)
    std::stable_sort(damaged->begin(), damaged->end(), [](const DamagedDoc& a, const DamagedDoc& b) { return a.id < b.id; });
  return docs;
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
  auto path = TRY(doc_path(base, plugin_id, collection, id));
  return read_doc(path, id);
}

std::expected<void, CapError> data_store_put(const std::filesystem::path& base, std::string_view plugin_id,
                                             std::string_view collection, std::string_view id,
                                             const nlohmann::json& body) {
  auto path = TRY(doc_path(base, plugin_id, collection, id));
  core::json::Writer w(core::json::Style::Compact);
  w.free_value(body);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(CapError::io("encode: " + text.error().text));
  if (text->size() > kMaxDocumentBytes)
    return std::unexpected(CapError::invalid(fmt::format(
        "a document holds at most {} bytes of JSON; this one has {}", kMaxDocumentBytes, text->size())));
  platform::AtomicWriteOptions options;
  options.unique_temp_name = true;  // pages and back ends may write one document at once
  auto written = platform::write_file_atomic(path, *text, options);
  if (!written) return std::unexpected(CapError::io(written.error().error.message()));
  return {};
}

std::expected<bool, CapError> data_store_delete(const std::filesystem::path& base, std::string_view plugin_id,
                                                std::string_view collection, std::string_view id) {
  auto path = TRY(doc_path(base, plugin_id, collection, id));
  std::error_code ec;
  bool removed = std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(CapError::io(ec.message()));
  return removed;
}

std::expected<std::vector<DataDoc>, CapError> data_store_query(const std::filesystem::path& base,
                                                               std::string_view plugin_id,
                                                               std::string_view collection) {
  return query_docs(base, plugin_id, collection, nullptr);
}

std::expected<std::vector<DataDoc>, CapError> data_store_query_salvage(const std::filesystem::path& base,
                                                                       std::string_view plugin_id,
                                                                       std::string_view collection,
                                                                       std::vector<DamagedDoc>& damaged) {
  return query_docs(base, plugin_id, collection, &damaged);
}

std::string serialize_data_docs(const std::vector<DataDoc>& docs) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_array();
  for (const DataDoc& d : docs) w.begin_object().member("id", d.id).key("body").free_value(d.body).end_object();
  w.end_array();
  return std::move(w).finish().value_or("[]");
}

}  // namespace novra::caps
