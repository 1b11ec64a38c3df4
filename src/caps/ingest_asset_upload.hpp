#pragma once
// Publishing one vault asset of a chip into the chip's file store: the
// asset's file plus small inline extras, bundled and uploaded to the team
// server, the company file server or the cloud company store.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "src/app/app_handle.hpp"
#include "novra-ingest/bundle.hpp"
#include "src/caps/server_files_target.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

using ingest::BundleMember;
using ingest::server_file_bundle;

struct UploadExtra {
  std::string name;
  std::string dataB64;
};

struct UploadAssetOpts {
  std::string name;
  std::optional<std::string> note;
  std::vector<UploadExtra> extra;
  std::optional<std::string> acl;
};
[[nodiscard]] core::json::Result<UploadAssetOpts> read_upload_asset_opts(core::json::ValueRef v);

// A bundle member's relative "/"-separated name, or invalidArgument.
[[nodiscard]] std::expected<std::string, core::ApiError> normalize_extra_member_name(std::string_view name);

struct ServerAssetUpload {
  IngestTarget target;
  AppHandle app;
  std::filesystem::path asset_path;
  std::vector<BundleMember> members;
  std::string plugin_id;
  std::string collection;
  std::string file_id;
  std::string name;
  std::string note;
  bool team = false;
};
// Packs, uploads, deletes the bundle and (team servers) opens the file to
// the team. Blocking.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> server_asset_upload(const ServerAssetUpload& job);

// caps_files_upload_asset_to_server.
void register_asset_upload_command(CommandTable& table);

}  // namespace novra::app::caps
