#pragma once
// SVG through librsvg, with system fonts from fontconfig.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "novra-assets/asset_error.hpp"
#include "novra-assets/raster.hpp"

namespace novra::assets {

struct SvgSize {
  float width = 0;
  float height = 0;
};

class SvgDocument {
 public:
  // Parses the data (gzip-compressed data as well) at 96 dots per inch.
  [[nodiscard]] static std::expected<SvgDocument, AssetError> parse(std::span<const std::uint8_t> data);

  // The document's size in pixels from its width, height and view box;
  // 100 x 100 for a document that states none.
  SvgSize size() const { return size_; }

  // Draws the document scaled by `scale` onto a transparent canvas of the
  // given size, top-left corners together, and gives it un-premultiplied.
  [[nodiscard]] std::expected<RgbaPicture, AssetError> render(std::uint32_t width, std::uint32_t height, float scale) const;

 private:
  struct Handle;
  std::shared_ptr<Handle> handle_;
  SvgSize size_;
};

// The process's font database: fontconfig's configuration with every font
// folder of the system, loaded once (safe against concurrent first calls) and
// never reloaded.
void system_font_db();

}  // namespace novra::assets
