#pragma once
// The Substance operations' files under the temporary folder: the cook cache
// (one entry folder per package, kept near 2 GiB by evicting the least
// recently used entries) and the per-run work folders.
//
// The temporary folder is the per-user private root, never the shared /tmp:
// cache entries hold packages that are handed to the renderer and to
// Designer, so another user must not be able to plant or swap them at a
// predictable name.
//
//   temp/novra-sbs-cache/                     the cook cache
//     local-<8 hex>/                          a vault-asset package's entry
//     <team-server entry>/                    a team-server package version
//     .partial-<entry>-<ns>/                  an entry being filled
//     <entry>/.used                           empty; its mtime is the last use
//     <entry>/cooks/<ns>/                     one large cook's maps
//   temp/novra-sbs-<label>-<ns>/              one run's work folder
//
// The cache has no index: the listing, the ".used" times and the file sizes
// are its whole state, read afresh on every eviction. Everything but the
// work folder's creation is best effort and never fails.
//
// Nothing here follows a symbolic link: a link lying in the cache or in an
// entry's "cooks" is neither counted, nor taken for an entry, nor removed,
// so a planted link can never make eviction delete what it points at.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::substance {

inline constexpr std::uint64_t kSbsCacheBound = 2147483648;  // bytes
inline constexpr std::int64_t kSbsPartialStaleSeconds = 3600;
inline constexpr std::size_t kSbsCooksKept = 2;

// The private temporary root (created and checked), or its io error.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> sbs_temp_dir();
// temp/"novra-sbs-cache"; the cache itself is not created.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> sbs_cache_dir();

// Creates temp/"novra-sbs-" + label + "-" + nanoseconds; an existing folder
// of that name is accepted.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> sbs_work_dir(std::string_view label);

void sbs_cache_touch(const std::filesystem::path& entry);
void sbs_cooks_prune(const std::filesystem::path& entry);
// Removes the least recently used entries while the cache is above its
// bound, never `keep` nor an entry in `in_use` (the entries of cooks still
// running).
void sbs_cache_evict(const std::filesystem::path& cache, const std::filesystem::path& keep,
                     std::span<const std::filesystem::path> in_use = {});

// The mtime of folder/.used, else of the folder, else the Unix epoch.
std::chrono::system_clock::time_point sbs_cache_last_used(const std::filesystem::path& folder);
// Sizes as the directory entries record them; links are not followed.
std::uint64_t sbs_dir_size(const std::filesystem::path& folder);

// Nanoseconds since the Unix epoch, 0 before it.
std::uint64_t sbs_unix_nanos(std::chrono::system_clock::time_point t);

}  // namespace novra::substance
