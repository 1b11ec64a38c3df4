/*
 * Locates guest files below the directory set at build time and loads them whole as bytes.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace novra::wasm::testing {

inline std::filesystem::path guest_path(const std::string& name) {
  return std::filesystem::path(NOVRA_HOST_GUEST_DIR) / name;
}

// A file that can't be opened yields an empty vector, not an error.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace novra::wasm::testing
