#pragma once
// BLAKE3 content hashes (unkeyed, 32-byte output) in their one text form: 64
// lower-case hexadecimal characters, no prefix.
#include <blake3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace novra::assets {

class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&state_); }
  void update(std::span<const std::uint8_t> bytes) {
    blake3_hasher_update(&state_, bytes.data(), bytes.size());
  }
  // 64 lower-case hex characters; the hasher may go on being fed afterwards.
  std::string finish_hex() const;

 private:
  blake3_hasher state_;
};

std::string blake3_hex(std::span<const std::uint8_t> bytes);

// Streams the file through one 256 KiB buffer. The error is the operating
// system's, unchanged: callers add the path and their own context.
[[nodiscard]] std::expected<std::string, std::error_code> asset_hash_file(const std::filesystem::path& path);

}  // namespace novra::assets
