#pragma once
// One pass over the folder of temporary copies handed to other programs:
// files older than a day go, emptied sub-folders go, the folder stays.
#include <chrono>
#include <filesystem>

namespace novra::app::startup {

inline constexpr std::chrono::seconds kOpenFilesMaxAge{86400};

// `now` is taken once by the caller; a file is deleted when now minus its
// last-write time is more than kOpenFilesMaxAge (a future time counts as 0).
// Links (to folders or files) are neither followed nor removed; every
// failure is passed over.
void purge_open_files(const std::filesystem::path& dir, std::filesystem::file_time_type now);

}  // namespace novra::app::startup
