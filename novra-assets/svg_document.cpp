/*
 * Turns SVG bytes into an 8-bit RGBA picture in two stages: parsing fixes the document's size in
 * pixels once, and rendering can then be repeated for other canvas sizes and scales. librsvg draws
 * through cairo into a premultiplied surface, whose pixels are then copied out and divided by
 * their alpha. Copies of a document share one librsvg handle through a shared pointer.
 */
#include "novra-assets/svg_document.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace novra::assets {

// Owns one reference to the librsvg object and gives it back when the last copy of the document
// goes. The pointer is still null between make_shared and the assignment in parse.
struct SvgDocument::Handle {
  RsvgHandle* rsvg = nullptr;
  ~Handle() {
    if (rsvg) g_object_unref(rsvg);
  }
};

namespace {

// Takes over the error: its message is copied before it is freed, so a caller must not use it
// afterwards. A null error or message gives the fallback.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

void system_font_db() {
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
}

std::expected<SvgDocument, AssetError> SvgDocument::parse(std::span<const std::uint8_t> data) {
  GError* error = nullptr;
  // No base file: the document cannot pull in other files from the disk.
  RsvgHandle* rsvg = rsvg_handle_new_from_data(data.data(), data.size(), &error);
  if (!rsvg) return std::unexpected(AssetError{take_error(error, "not an SVG document")});
  SvgDocument doc;
  doc.handle_ = std::make_shared<Handle>();
  doc.handle_->rsvg = rsvg;
  // Must come before the size is asked for, because physical units convert through it: a width of
  // 1in becomes 96 pixels.
  rsvg_handle_set_dpi(rsvg, 96.0);

  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(rsvg, &w, &h)) {
    doc.size_ = {static_cast<float>(w), static_cast<float>(h)};
    return doc;
  }
  gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(rsvg, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
  if (has_viewbox) {
    // Relative width and height resolve against the view box.
    const double fw = width.unit == RSVG_UNIT_PERCENT ? width.length : 1.0;
    const double fh = height.unit == RSVG_UNIT_PERCENT ? height.length : 1.0;
    // With a view box 200 wide and a width of 50%, the length is 0.5 and the size 100.
    doc.size_ = {static_cast<float>(viewbox.width * fw), static_cast<float>(viewbox.height * fh)};
  } else {
    doc.size_ = {100.0f, 100.0f};
  }
  return doc;
}

std::expected<RgbaPicture, AssetError> SvgDocument::render(std::uint32_t width, std::uint32_t height,
                                                           float scale) const {
  if (width > 32767 || height > 32767) return std::unexpected(AssetError{"svg pixmap allocation failed"});
  system_font_db();
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::unexpected(AssetError{"svg pixmap allocation failed"});
  }
  // A zero scale draws nothing: the canvas stays transparent.
  if (scale > 0 && std::isfinite(scale)) {
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    // The viewport is in unscaled units: a 100 x 50 document at scale 2 covers 200 x 100 canvas
    // pixels, and what passes the canvas edge is cut off.
    const RsvgRectangle viewport{0, 0, size_.width, size_.height};
    GError* error = nullptr;
    const gboolean drawn = rsvg_handle_render_document(handle_->rsvg, cr, &viewport, &error);
    cairo_destroy(cr);
    if (!drawn) {
      cairo_surface_destroy(surface);
      return std::unexpected(AssetError{"svg render: " + take_error(error, "rendering failed")});
    }
  }
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(surface);

  RgbaPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(std::size_t{width} * height * 4);
  const unsigned char* base = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The surface's rows lie stride bytes apart, while the output rows are packed.
    const auto* row = reinterpret_cast<const std::uint32_t*>(base + static_cast<std::size_t>(y) * stride);
    std::uint8_t* out = picture.pixels.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      const std::uint32_t argb = row[x];
      const std::uint8_t a = argb >> 24;
      const std::uint8_t c[3] = {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                 static_cast<std::uint8_t>(argb)};
      if (a == 255) {
        out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 255;
      } else if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
      } else {
        // Undoes the premultiplication with rounding: alpha 51 gives f = 0.2, so a stored 20
        // becomes 100. Alpha 0 is handled above, as it would divide by zero.
        const double f = a / 255.0;
        for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(c[i] / f + 0.5, 0.0, 255.0));
        out[3] = a;
      }
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

}  // namespace novra::assets
