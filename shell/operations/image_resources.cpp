/*
 * Stores RGBA images under numbers and turns encoded data or files into that form with GdkPixbuf.
 * decode and load both copy the pixels out through from_pixbuf and finish in add, the one place
 * that checks and stores an image. Each stored image therefore has a nonzero size and exactly
 * width * height * 4 bytes.
 */
#include "shell/operations/image_resources.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace novra::shell {
namespace {

// Takes over the error and frees it, so the caller must not touch it afterwards. The fallback
// covers a failure that came without a message.
std::string error_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

RgbaImage from_pixbuf(GdkPixbuf* pixbuf) {
  // Returns a new pixbuf with four channels, opaque where the source had no alpha; FALSE means no
  // colour is made transparent. The source stays with the caller.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha));
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  // Widening the first factor makes the whole product run in size_t instead of 32 bits.
  out.rgba.reserve(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Rows may be padded, so each starts a full stride after the last while only width * 4 bytes
    // are copied.
    const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
    out.rgba.insert(out.rgba.end(), row, row + std::size_t{out.width} * 4);
  }
  g_object_unref(with_alpha);
  return out;
}

}  // namespace

std::expected<std::uint64_t, ShellError> ImageResources::add(RgbaImage image) {
  if (image.width == 0 || image.height == 0) return std::unexpected(ShellError{"an image needs a width and a height"});
  // A 2 by 3 image must bring 24 bytes. A refused image uses up no number.
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return std::unexpected(ShellError{"the pixels do not fill a " + std::to_string(image.width) + " by " +
                           std::to_string(image.height) + " RGBA image"});
  const std::uint64_t rid = next_++;
  images_.emplace(rid, std::move(image));
  return rid;
}

std::expected<std::uint64_t, ShellError> ImageResources::decode(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // A failed write already closes the loader, so close is tried only after a good one. Close can
  // fail too, as data that ends early shows up there.
  if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    g_object_unref(loader);
    return std::unexpected(ShellError{error_text(error, "not an image")});
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return std::unexpected(ShellError{"not an image"});
  }
  // The pixbuf belongs to the loader, so its pixels must be copied before the loader is released.
  RgbaImage image = from_pixbuf(pixbuf);
  g_object_unref(loader);
  return add(std::move(image));
}

std::expected<std::uint64_t, ShellError> ImageResources::load(const std::filesystem::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) return std::unexpected(ShellError{error_text(error, "not an image")});
  RgbaImage image = from_pixbuf(pixbuf);
  // Unlike in decode, this pixbuf is owned here and must be released.
  g_object_unref(pixbuf);
  return add(std::move(image));
}

// Map entries stay in place, so the pointer survives later adds and ends with close of the same
// number.
const RgbaImage* ImageResources::find(std::uint64_t rid) const {
  auto it = images_.find(rid);
  return it == images_.end() ? nullptr : &it->second;
}

// False for an unknown number, which lets "plugin:resources|close" go on to menus and trays.
bool ImageResources::close(std::uint64_t rid) { return images_.erase(rid) == 1; }

}  // namespace novra::shell
