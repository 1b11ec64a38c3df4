#pragma once
// The asset scheme: pages load local files ("asset://localhost/<path>", the
// absolute path percent-encoded) from the folders the program has allowed,
// and from nothing else. Folders are only ever added. Ranges are answered so
// that video and audio can seek.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace novra::shell {

// A whole-file answer is refused above this; ranges are cut to it.
inline constexpr std::uint64_t kAssetMaxBody = std::uint64_t{256} << 20;

class AssetScope {
 public:
  // Allows the folder and everything below it; any thread.
  void allow(const std::filesystem::path& folder);
  // Whether a file, given by its canonical path, lies in an allowed folder.
  bool allows(const std::filesystem::path& canonical_file) const;

 private:
  mutable std::mutex mutex_;  // guards folders_
  std::vector<std::filesystem::path> folders_;  // canonical
};

// The address under which pages load `file`.
std::string asset_url(const std::filesystem::path& file);

// The answer to one request of the asset scheme. Files outside the allowed
// folders, missing files and folders all get a bare 404.
SchemeResponse serve_asset_request(const AssetScope& scope, const SchemeRequest& request, std::string_view app_origin);

}  // namespace novra::shell
