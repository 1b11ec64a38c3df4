#pragma once
// How a fuzz input becomes a file: the first byte picks the extension, the
// rest is the file's content; and when a reader's answer from the file's
// bytes is the answer from the file. Shared by the fuzz targets and the
// regression tests that replay the kept corpus.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "novra-assets/asset_error.hpp"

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

// The same result, or failures that say the same but for the OpenEXR
// reader's last words after the file's name ("... image file "<path>".
// <words>"), which come from its stream: a file and the same bytes in memory
// word a read past the end differently (on a file it depends on the file
// system's limit on offsets).
template <class T>
bool same_outcome(const std::expected<T, AssetError>& a, const std::expected<T, AssetError>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (a) return *a == *b;
  auto head = [](std::string_view t) { return t.substr(0, t.find("\". ")); };
  return head(a.error().text) == head(b.error().text);
}

}  // namespace novra::assets::fuzz
