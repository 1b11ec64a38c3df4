#pragma once
// One scratch folder for the whole fuzz run, removed when the run ends, and
// the input file the targets read back from it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/scratch_dir.hpp"

namespace novra::assets::fuzz {

inline const std::filesystem::path& scratch_dir() {
  static const novra::testing::ScratchDir dir;
  return dir.path();
}

inline std::filesystem::path write_input(std::string_view ext, const std::uint8_t* data, std::size_t size) {
  const auto path = scratch_dir() / (std::string("input.") + std::string(ext));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace novra::assets::fuzz
