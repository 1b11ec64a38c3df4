#pragma once
// Names for chip files on the local disk: temporary transfer paths under the
// per-user temporary root, names made safe for any file system, free names in
// a folder, and header texts that are always plain ASCII.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::ingest {

// "<private temp root>/novra-sf-<tag>-<pid>-<unix nanos><suffix>"; nothing is
// created there. Fails (io) only when the private root cannot be made.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> temp_transfer_path(std::string_view tag,
                                                                        std::string_view suffix);

// The process id in a name temp_transfer_path made; nothing for any other name.
std::optional<std::uint32_t> temp_transfer_owner(std::string_view file_name);

// Removes what temp_transfer_path named under `root` for processes that no
// longer run (a kill -9 during a transfer leaves its bundle or download for
// good): files and folders whole, never links; the names of running
// processes, this one included, stay. Answers how many entries went.
std::size_t remove_ended_transfer_temps(const std::filesystem::path& root);

// The text after the last "/" or "\" (all of it when there is none).
std::string_view last_path_segment(std::string_view text);

// At most `limit` characters of `text`, each outside printable ASCII (32 to
// 126) written as "_".
std::string sanitize_header_text(std::string_view text, std::size_t limit);

// A name safe to create in any folder: trimmed, its last "/" or "\" segment,
// at most 200 characters, control and reserved characters as "-", dots and
// spaces stripped from both ends, reserved device names prefixed with "_";
// `fallback` when nothing is left.
std::string sanitize_download_name(std::string_view name, std::string_view fallback);

// The name with " (<n>)" put before its extension (".tar.gz" counts as one).
std::string numbered_name(std::string_view name, std::uint64_t n);

// `folder / name` when nothing is there, else the first free numbered_name
// from 2 on.
std::filesystem::path free_path_in_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace novra::ingest
