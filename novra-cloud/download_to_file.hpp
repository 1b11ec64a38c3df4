#pragma once
// Saving or opening a stored cloud file: the reference checked, a safe local
// name, the destination (a per-content folder in the open-files folder to
// open, else a save dialog, else a free name in Downloads), a cancel flag
// under the caller's id, the download engine, and the file opened when asked.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-cloud/download.hpp"

namespace novra::cloud {

inline constexpr std::size_t kDownloadNameMaxChars = 120;

// What a download to a file asks of the desktop. Either may be left empty
// where the desktop has none.
struct DownloadDesktop {
  // The save dialog: the chosen path, none when the user cancelled, or the
  // failure to get an answer at all.
  std::function<std::expected<std::optional<std::filesystem::path>, core::ApiError>(
      const std::string& proposed_name, const std::optional<std::filesystem::path>& start_folder)>
      ask_save_path;
  // Opens the file with the desktop's default program.
  std::function<std::expected<void, core::ApiError>(const std::filesystem::path& path)> open;
};

[[nodiscard]] std::expected<StoredFileRef, core::ApiError> stored_file_check(std::string_view company_id, std::string_view bucket,
                                                               std::string_view path, std::string_view sha256,
                                                               std::uint64_t size);

std::string safe_download_name(std::string_view name);

struct DownloadToFileRequest {
  std::string id;
  StoredFileRef file;
  std::string name;
  bool open = false;
  std::optional<bool> ask;
  DownloadProgress progress;
};

struct DownloadPlaces {
  std::filesystem::path open_files;           // the open-files folder
  std::filesystem::path parts;                // its "parts" folder
  std::optional<std::filesystem::path> downloads;
};
DownloadPlaces default_download_places();

// The path of the file, none when the save dialog was cancelled.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, core::ApiError> cloud_download_to_file_task(
    CloudContext& cloud, const DownloadDesktop& desktop, const DownloadPlaces& places, DownloadToFileRequest request,
    DownloadTiming timing = {});

}  // namespace novra::cloud
