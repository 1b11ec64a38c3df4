#pragma once
// Installing a chip's archive into a folder the user picked: refused when
// broad groups may write the picked folder, kept away from an existing
// install unless the chip asks to replace it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"

namespace novra::caps::localfs {

struct LocalfsResult {
  std::string status;          // "installed", "exists" or "refused_insecure_dir"
  std::string installed_path;  // the picked folder joined with the folder name
  std::string picked_dir;      // as the dialog gave it
  std::uint32_t file_count = 0;
  std::optional<std::string> reason;  // only with "refused_insecure_dir"
  bool operator==(const LocalfsResult&) const = default;
};
void write_json(core::json::Writer& w, const LocalfsResult& r);

// The blocking body: `name` is already a clean folder name and `archive` the
// decoded gzip tar bytes. With `overwrite`, an existing install is deleted
// before unpacking starts; nothing is rolled back after that.
[[nodiscard]] std::expected<LocalfsResult, core::ApiError> localfs_install_archive(const std::filesystem::path& picked,
                                                                     std::string_view name, std::string_view archive,
                                                                     bool overwrite);

}  // namespace novra::caps::localfs
