#pragma once
// A gzip-compressed tar stream built in memory, with GNU-format headers as
// GNU tar writes them: names longer than the header's 100-byte field go in a
// "././@LongLink" record ahead of their entry, sizes and times that do not
// fit in octal are stored base-256, and the stream ends with two zero
// blocks. Entries are written with owner and group 0 and no user names.
// Names are stored exactly as given (a folder gets no "/" added).
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "novra-assets/asset_error.hpp"

namespace novra::assets::tar {

// The 512-byte header blocks of one entry (with its long-name record when
// needed), for a regular file (type '0') or a folder (type '5').
std::string gnu_tar_header(std::string_view name, char type, mode_t mode, std::uint64_t size, std::int64_t mtime);

class TargzWriter {
 public:
  // gzip at compression level 6, as one member (RFC 1952).
  [[nodiscard]] static std::expected<TargzWriter, AssetError> open();
  TargzWriter(TargzWriter&&) noexcept;
  TargzWriter& operator=(TargzWriter&&) noexcept;
  ~TargzWriter();

  [[nodiscard]] std::expected<void, AssetError> add_folder(std::string_view name, mode_t mode, std::int64_t mtime);
  // Reads `size` bytes from `fd` (none when it is -1); a file that turns out shorter or longer
  // than that fails the entry.
  [[nodiscard]] std::expected<void, AssetError> add_file(std::string_view name, mode_t mode, std::int64_t mtime, std::uint64_t size,
                                            int fd);
  // The end blocks, then the gzip trailer; the compressed bytes.
  [[nodiscard]] std::expected<std::string, AssetError> finish() &&;

 private:
  struct State;
  explicit TargzWriter(std::unique_ptr<State> state);
  [[nodiscard]] std::expected<void, AssetError> write(std::string_view bytes);
  std::unique_ptr<State> state_;
};

}  // namespace novra::assets::tar
