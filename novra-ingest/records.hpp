#pragma once
// Ingest jobs and their files: the records, their one JSON form (pretty in
// the job file, compact in command answers) and the job file's reader.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-assets/probe/record.hpp"
#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"

namespace novra::ingest {

enum class IngestItemState : std::uint8_t { queued, hashing, packing, uploading, uploaded, done, failed, cancelled };
std::string_view ingest_item_state_json(IngestItemState state);

using KnownContent = std::map<std::string, std::string>;

struct IngestItem {
  std::string id;
  std::string path;
  std::string name;
  std::string fileIdBase;
  IngestItemState state = IngestItemState::queued;
  std::uint64_t sizeBytes = 0;
  std::optional<std::string> contentId;
  std::optional<std::string> fileId;
  bool folded = false;
  std::uint32_t attempts = 0;
  std::optional<std::string> error;
  std::optional<nlohmann::json> row;  // may hold null: written as "row": null
  std::int64_t updatedAt = 0;
  std::optional<assets::probe::MediaProbe> probe;  // the media probe's record
};

struct IngestJob {
  std::string id;
  std::string scope;
  std::string coll;
  std::string note;
  std::map<std::string, std::string> knownContent;
  std::vector<IngestItem> items;
  std::uint64_t lanes = 2;
  nlohmann::json meta;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  bool cancelled = false;
  std::optional<std::string> cloudOrg;
  std::optional<std::string> storageServer;
  bool running = false;  // memory only: never written
};

void write_ingest_probe(core::json::Writer& w, const assets::probe::MediaProbe& p);
void write_json(core::json::Writer& w, const IngestItem& item);
void write_json(core::json::Writer& w, const IngestJob& job);

[[nodiscard]] core::json::Result<assets::probe::MediaProbe> read_ingest_probe(core::json::ValueRef v);
[[nodiscard]] core::json::Result<IngestItem> ingest_item_from_json(core::json::ValueRef v);
[[nodiscard]] core::json::Result<IngestJob> read_ingest_job(core::json::ValueRef v);

// Writes "<folder>/<id>.json" atomically, creating the folder first.
[[nodiscard]] std::expected<void, core::ApiError> ingest_job_save(const std::filesystem::path& folder, const IngestJob& job);

// One entry of an ingest folder: the job, or none for a name that is not
// "*.json", a file that cannot be read (left alone) or one that does not
// parse (reported and quarantined).
std::optional<IngestJob> ingest_job_from_json(const std::filesystem::path& entry);

}  // namespace novra::ingest
