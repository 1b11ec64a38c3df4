#pragma once
// File roots: a chip names files only by an alias bound to a folder and a
// path relative to it. Bindings live in <plugins-data>/<pluginId>/roots.json.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "novra-caps/cap_error.hpp"
#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "platform/unique_fd.hpp"

namespace novra::caps {

// alias -> canonical absolute folder
using BoundRoots = std::map<std::string, std::filesystem::path>;

enum class Hydration { hydrated, placeholder, pinned };
std::string_view hydration_name(Hydration h);

std::filesystem::path plugin_roots_file_path(std::string_view plugin_id);
// Missing, unreadable or malformed: empty. In alias order.
std::vector<std::pair<std::string, std::string>> load_plugin_root_bindings(std::string_view plugin_id);

[[nodiscard]] std::expected<void, CapError> fs_roots_bind(BoundRoots& roots, std::string_view alias, std::string_view path);
// The canonical path of an existing file or folder inside the bound folder.
[[nodiscard]] std::expected<std::filesystem::path, CapError> fs_roots_resolve(const BoundRoots& roots, std::string_view alias,
                                                                std::string_view rel);
// Resolves and opens in one step beneath the bound folder's descriptor, so a
// link swapped in after a check cannot lead out of it.
[[nodiscard]] std::expected<platform::UniqueFd, CapError> fs_roots_open(const BoundRoots& roots, std::string_view alias,
                                                          std::string_view rel, int flags);
// An existing regular file of a bound folder, opened for reading.
struct RootFile {
  std::filesystem::path path;  // canonical, inside the bound folder
  platform::UniqueFd fd;
};
// Resolves like fs_roots_resolve and opens the result beneath the bound
// folder without following a link in its last part and without waiting: a
// FIFO or device in a root would otherwise block the caller until a writer
// comes. Anything but a regular file is refused: io "<rel> is not a regular
// file".
[[nodiscard]] std::expected<RootFile, CapError> fs_roots_open_file(const BoundRoots& roots, std::string_view alias,
                                                                   std::string_view rel);
// The bindings of a chip whose aliases it still declares, bound for use;
// bindings that no longer bind are left out.
BoundRoots bind_declared_roots(std::string_view plugin_id, const std::vector<std::string>& declared_aliases);

// Linux files carry no attribute word: callers pass 0, and only the test hook
// NOVRA_VAULT_FAKE_PLACEHOLDER marks placeholders.
Hydration is_cloud_placeholder(const std::filesystem::path& path, std::uint32_t attributes);
[[nodiscard]] std::expected<void, CapError> refuse_cloud_placeholder(const std::filesystem::path& path);
// Milliseconds since 1970, 0 before it, sub-millisecond parts dropped.
std::uint64_t file_time_to_ms(const struct timespec& t);

struct DeclaredRoot {
  std::string alias;
  std::optional<std::string> prompt;
};
struct FsRootInfo {
  std::string alias;
  std::optional<std::string> prompt;
  std::optional<std::string> path;
};
void write_json(core::json::Writer& w, const FsRootInfo& info);

std::vector<FsRootInfo> plugin_roots_list(std::string_view plugin_id, const std::vector<DeclaredRoot>& declared);
// Checks and stores one binding of a declared alias (written atomically).
[[nodiscard]] std::expected<void, core::ApiError> plugin_roots_store(std::string_view plugin_id,
                                                       const std::vector<DeclaredRoot>& declared,
                                                       std::string_view alias, std::string_view path);

}  // namespace novra::caps
