#pragma once
// Copying files from anywhere on the disk into a new folder of the scope's
// inbox (a root of the scope, made one on first use), then asking for a
// scan so that they become assets.
#include <expected>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

struct ImportFilesResult {
  std::vector<std::string> copied;
  std::vector<std::string> skipped;
  std::string folder;
  bool separate = false;
};
void write_json(core::json::Writer& w, const ImportFilesResult& r);

// The import folder's name before any counter: the stem of the first model
// among the paths, else of the first path; "import-<uuid>" when there is no
// path or the stem is not UTF-8.
std::string import_base_name(const std::vector<std::string>& paths);

[[nodiscard]] std::expected<ImportFilesResult, core::ApiError> vault_import_files(VaultService& vault, const std::string& scope,
                                                                    const std::vector<std::string>& paths,
                                                                    bool separate);

}  // namespace novra::vault
