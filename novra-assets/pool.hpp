#pragma once
// A content-addressed pool folder P. Stored files live at P/<h0h1>/<name>,
// where <h0h1> are the first two characters of the BLAKE3 hash text and, for
// content-addressed writes, <name> is <hash>.<ext>. A stored name is only ever
// created by renaming a complete temporary file, so readers never see a
// partial file. Temporary files start with "." and end in ".tmp-<pid>-<n>"
// (<n> a process-wide counter), so they never look like stored names and no
// two writers, in one process or several, share one.
//
// Error texts open with the caller's context ("pool_write_bytes",
// "make_thumb", ...).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "novra-assets/asset_error.hpp"

namespace novra::assets {

// Hashes the bytes and stores them as P/<h0h1>/<hash>.<ext> unless that name
// exists. Gives the hash text.
[[nodiscard]] std::expected<std::string, AssetError> pool_write_bytes(const std::filesystem::path& pool_dir,
                                                         std::span<const std::uint8_t> bytes,
                                                         std::string_view ext);

// Fills `into` with up to its size in bytes; 0 means the end of the stream.
using PoolByteSource = std::function<std::expected<std::size_t, AssetError>(std::span<std::uint8_t> into)>;

struct PoolStreamResult {
  std::string hash;
  std::uint64_t bytes = 0;
};

// The cap the chips' HTTP fetch streams downloads into the blob pool with.
inline constexpr std::uint64_t kPoolDownloadCap = 536870912;  // 512 MiB

// Copies the source into the pool while hashing it, through one 64 KiB
// buffer; more than `cap` bytes fail ("stream exceeds the <cap>-byte cap").
[[nodiscard]] std::expected<PoolStreamResult, AssetError> pool_write_stream(const std::filesystem::path& pool_dir,
                                                               const PoolByteSource& source,
                                                               std::string_view ext, std::uint64_t cap);

// The same store for bytes that arrive pushed (a transfer's body callback):
// open, append as the bytes come, commit. A failed append, or a writer
// destroyed before commit, removes its temporary file.
class PoolStreamWriter {
 public:
  [[nodiscard]] static std::expected<PoolStreamWriter, AssetError> open(const std::filesystem::path& pool_dir,
                                                           std::uint64_t cap);
  PoolStreamWriter(PoolStreamWriter&& other) noexcept;
  PoolStreamWriter& operator=(PoolStreamWriter&&) = delete;
  ~PoolStreamWriter();

  [[nodiscard]] std::expected<void, AssetError> append(std::span<const std::uint8_t> bytes);
  // Stores the content as <hash>.<ext> (kept when it exists already).
  [[nodiscard]] std::expected<PoolStreamResult, AssetError> commit(std::string_view ext);

 private:
  PoolStreamWriter(std::filesystem::path pool_dir, std::filesystem::path temp, int fd, std::uint64_t cap);
  void discard();

  std::filesystem::path pool_dir_;
  std::filesystem::path temp_;
  int fd_ = -1;  // -1 once closed
  std::uint64_t cap_;
  std::uint64_t total_ = 0;
  struct Hasher;
  std::unique_ptr<Hasher> hasher_;
};

// Stores the bytes as folder/name unless that name exists already (then the
// stored file is left untouched and the call succeeds).
[[nodiscard]] std::expected<void, AssetError> pool_write_named(const std::filesystem::path& folder, std::string_view name,
                                                  std::span<const std::uint8_t> bytes, std::string_view context);

// Stores the bytes as folder/name, replacing a file already there by one
// rename. Only for repairing a stored file found damaged.
[[nodiscard]] std::expected<void, AssetError> pool_replace_named(const std::filesystem::path& folder, std::string_view name,
                                                    std::span<const std::uint8_t> bytes, std::string_view context);

// Moves a complete temporary file to its stored name; a target that exists
// already, or appears while the rename fails, counts as success.
[[nodiscard]] std::expected<void, AssetError> pool_commit_temp(const std::filesystem::path& temp_path,
                                                  const std::filesystem::path& target, std::string_view context);

}  // namespace novra::assets
