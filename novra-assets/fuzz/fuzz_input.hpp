#pragma once
// How a fuzz input becomes a file: the first byte picks the extension, the
// rest is the file's content. Shared by the fuzz targets and the regression
// test that replays the kept corpus.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace novra::assets::fuzz {

inline constexpr std::string_view kImageExtensions[] = {"png", "jpg", "tga", "exr", "hdr", "svg", "psd"};
inline constexpr std::string_view kModelExtensions[] = {"gltf", "glb", "obj", "stl"};
inline constexpr std::string_view kVideoExtensions[] = {"mp4", "mov", "m4v"};

struct FuzzFile {
  std::string_view ext;
  std::span<const std::uint8_t> content;
};

template <std::size_t N>
FuzzFile split_input(const std::uint8_t* data, std::size_t size, const std::string_view (&extensions)[N]) {
  if (size == 0) return {extensions[0], {}};
  return {extensions[data[0] % N], {data + 1, size - 1}};
}

}  // namespace novra::assets::fuzz
