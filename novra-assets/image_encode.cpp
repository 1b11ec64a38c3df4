/*
 * Compresses an RGBA picture held in memory to JPEG or PNG bytes. Both encoders run the C library
 * inside a helper that returns false on failure and leaves the library's message in a buffer owned
 * by the caller, which turns it into an AssetError. The libraries report errors through callbacks
 * that jump back to a setjmp in the helper, so the vectors live in the public functions, outside
 * the frames that are jumped out of.
 */
#include "novra-assets/image_encode.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace novra::assets {

namespace {

// base must stay the first member: libjpeg hands back a pointer to it, and the error callback
// casts that to the whole struct.
struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this callback never returns. The text is formatted before the jump, while
// the error's details are still in cinfo.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Kept free of objects with destructors: libjpeg reports errors by longjmp.
bool jpeg_compress_rgb(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                       unsigned char** out, unsigned long* out_size, char* message) {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_error_exit;
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, sizeof err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With *out null on entry, the library allocates the output buffer itself and enlarges it as
  // needed.
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set before this call, and they include a
  // quality setting, so the chosen quality is applied after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop and also selects the row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

struct PngSink {
  std::vector<std::uint8_t>* bytes;
  char message[256];
};

void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes->insert(sink->bytes->end(), data, data + length);
}
// A real function is needed: given null, libpng may fall back to its own flush, which treats the
// I/O pointer as a FILE.
void png_flush_nothing(png_structp) {}
void png_error_handler(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}
void png_warning_handler(png_structp, png_const_charp) {}

bool png_compress_rgba(const RgbaPicture& picture, PngSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, png_error_handler, png_warning_handler);
  if (!png) {
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // The jump target has to be set before any further libpng call, since an error in one of them
  // lands here.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, png_write_to_vector, png_flush_nothing);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    png_write_row(png, picture.pixels.data() + std::size_t{y} * picture.width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AssetError> encode_jpeg(const RgbaPicture& picture, int quality) {
  if (picture.width == 0 || picture.height == 0 || picture.width > 65500 || picture.height > 65500)
    return std::unexpected(AssetError{"picture size not encodable as JPEG"});
  std::vector<std::uint8_t> rgb(std::size_t{picture.width} * picture.height * 3);
  // Packs four bytes per pixel into three: pixel 2 moves from bytes 8 to 10 to bytes 6 to 8,
  // leaving its alpha behind.
  for (std::size_t i = 0, n = std::size_t{picture.width} * picture.height; i < n; ++i)
    std::memcpy(&rgb[i * 3], &picture.pixels[i * 4], 3);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = jpeg_compress_rgb(rgb.data(), picture.width, picture.height, quality, &out, &out_size, message);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(out, out + out_size);
  std::free(out);
  if (!ok) return std::unexpected(AssetError{message});
  return bytes;
}

std::expected<std::vector<std::uint8_t>, AssetError> encode_png(const RgbaPicture& picture) {
  std::vector<std::uint8_t> bytes;
  PngSink sink{&bytes, {}};
  if (!png_compress_rgba(picture, &sink)) return std::unexpected(AssetError{sink.message});
  return bytes;
}

}  // namespace novra::assets
