#pragma once
// Whole-file reads for the formats that must be parsed in memory, and the
// input of the readers that can take a file either by its path or as bytes
// already read (so that a caller which needs every byte anyway, for a hash,
// reads the file once and hands the same bytes to the others).
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace novra::assets {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path);

// A file to read: its path, and its whole content when it was read already.
// The path still names the file (and where an OBJ's material files are).
struct AssetInput {
  const std::filesystem::path& path;
  const std::span<const std::uint8_t>* bytes = nullptr;
};

using StdioFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A stdio stream over the bytes when they are given, else the file opened
// for reading; null with errno set when it cannot be had.
[[nodiscard]] StdioFile open_input(const AssetInput& in);

// The whole content: the given bytes, or the file read into `storage`.
[[nodiscard]] std::expected<std::span<const std::uint8_t>, std::error_code> input_bytes(
    const AssetInput& in, std::vector<std::uint8_t>& storage);

}  // namespace novra::assets
