#pragma once
// Images pages hand the shell (for icons of trays, menus and windows), held
// under a resource number until the page releases it. Main thread only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "shell/shell_error.hpp"

namespace novra::shell {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
  std::uint32_t width = 0, height = 0;
};

class ImageResources {
 public:
  [[nodiscard]] std::expected<std::uint64_t, ShellError> add(RgbaImage image);
  // PNG, JPEG and the other formats the desktop's image loaders read.
  [[nodiscard]] std::expected<std::uint64_t, ShellError> decode(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::expected<std::uint64_t, ShellError> load(const std::filesystem::path& file);

  const RgbaImage* find(std::uint64_t rid) const;
  // A number for another resource a page holds (a menu, a tray icon): one
  // counter for all of them, so that "plugin:resources|close" names one.
  std::uint64_t next_rid() { return next_++; }
  bool close(std::uint64_t rid);

 private:
  std::map<std::uint64_t, RgbaImage> images_;
  std::uint64_t next_ = 1;
};

}  // namespace novra::shell
