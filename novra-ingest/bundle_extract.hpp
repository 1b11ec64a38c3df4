#pragma once
// Taking a chip file bundle apart on the local disk: one member written out
// through a ".part" file, and files moved into a folder without ever
// replacing one that is there.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "novra-core/api_error.hpp"

namespace novra::ingest {

// Removes a transfer's file; one that is gone already is no failure.
void remove_quietly(const std::filesystem::path& p);

// The folder and its parents.
[[nodiscard]] std::expected<void, core::ApiError> make_transfer_folder(const std::filesystem::path& folder);

struct Extracted {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The first regular entry whose last segment, lower-cased, is `key`, written
// to a ".part" file and then put in place: under a free name `out_name` in
// `dest_dir`, or at `fixed_target`. `member` names it in the error.
[[nodiscard]] std::expected<Extracted, core::ApiError> bundle_extract_member(
    const std::filesystem::path& bundle, const std::string& member, const std::string& key,
    const std::string& out_name, const std::optional<std::filesystem::path>& dest_dir,
    const std::filesystem::path& fixed_target);

// Moves `from` into `folder` under `name`, or the first free numbered name;
// an existing file is never replaced, also by one that appears meanwhile.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> place_in_folder(const std::filesystem::path& from,
                                                                                   const std::filesystem::path& folder,
                                                                                   const std::string& name);

}  // namespace novra::ingest
