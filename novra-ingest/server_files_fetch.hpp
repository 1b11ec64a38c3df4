#pragma once
// Fetching one chip file to the local disk from the team server or the
// cloud company store: the whole bundle (left in the temporary root or moved
// into a folder under a free name) or one member of it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "novra-cloud/cloud_context.hpp"
#include "novra-core/api_error.hpp"
#include "novra-ingest/ingest_target.hpp"
#include "novra-net/http_clients.hpp"

namespace novra::ingest {

struct PluginFileFetch {
  std::optional<std::int64_t> version;
  IngestTarget target;
  std::string plugin_id;
  std::string collection;
  std::string file_id;
  std::optional<std::string> member;     // trimmed, never empty
  std::optional<std::string> file_name;  // trimmed, never empty
  std::optional<std::filesystem::path> dest_dir;
};

struct FetchedFile {
  std::string path;  // shown as text, bytes that are not UTF-8 replaced
  std::uint64_t size = 0;
};

// `cloud` is needed for a cloud target only.
[[nodiscard]] std::expected<FetchedFile, core::ApiError> cloud_plugin_file_fetch(const net::HttpClients& http, const PluginFileFetch& request,
                                                                   cloud::CloudContext* cloud);

// GET of the file (with "?v=<version>") from the team server into a new
// temporary "download" file.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> team_server_file_to_temp(const net::HttpClients& http, const TeamServerSession& session,
                                                                              const std::string& plugin_id,
                                                                              const std::string& collection,
                                                                              const std::string& file_id,
                                                                              std::optional<std::int64_t> version);

}  // namespace novra::ingest
