/*
 * Reads a JPEG from an open FILE, either just its size or the whole picture as 8-bit RGBA,
 * optionally shrunk during decoding. Both public functions fill a DecodeJob and pass it to run(),
 * which does all the libjpeg work and writes sizes, message and flags back into the job. Pixels go
 * straight into the caller's vector, obtained through the job's allocate callback after the size
 * limit has been checked. Library errors jump back into run() and come out as a false return.
 */
#include "novra-assets/jpeg_codec.hpp"

#include <csetjmp>
#include <cstring>

#include <fmt/format.h>
#include <jpeglib.h>

namespace novra::assets {

namespace {

// Crafted progressive files can hold endless scans; real ones hold a few dozen.
constexpr int kMaxScans = 500;

// base comes first because the callbacks cast libjpeg's pointer to it back to this struct. message
// has the same length as the one in DecodeJob, which run() relies on when it copies the whole
// array.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Replaces the default handler, so warnings and trace messages print nothing; decoding carries on
// after a warning.
void quiet(j_common_ptr, int) {}

// libjpeg calls this repeatedly while it works, which allows a file to be abandoned midway. Scan
// 500 is still accepted and scan 501 ends decoding through the same jump as a library error.
void limit_scans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// The decoding itself, kept free of objects with destructors: libjpeg
// reports errors by longjmp. Writes into the caller's buffer, which it sizes
// through `allocate` once the output size is known.
struct DecodeJob {
  std::FILE* file;
  // Wanted length of the longer side; 0 asks for full size.
  std::uint32_t at_least;
  bool header_only;
  JDIMENSION width, height, out_width, out_height;
  std::uint8_t* (*allocate)(void* owner, std::size_t bytes);
  void* owner;
  char message[JMSG_LENGTH_MAX];
  bool too_big;
};

bool run(DecodeJob* job) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  JSAMPROW row;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = error_exit;
  err.base.emit_message = quiet;
  if (setjmp(err.jump)) {
    std::memcpy(job->message, err.message, sizeof err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = limit_scans;
  cinfo.progress = &progress;
  jpeg_stdio_src(&cinfo, job->file);
  jpeg_read_header(&cinfo, TRUE);
  job->width = cinfo.image_width;
  job->height = cinfo.image_height;
  // A header-only job leaves before allocate is used, so jpeg_header_size() may leave that pointer
  // null.
  if (job->header_only) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  // libjpeg can turn YCCK into CMYK but neither into RGB, so these two kinds are decoded as CMYK
  // and converted after the last row. Both output formats take four bytes per pixel, so the size
  // and stride hold for either.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo.scale_num = 8;
  cinfo.scale_denom = 8;
  if (job->at_least > 0) {
    const JDIMENSION longer = cinfo.image_width > cinfo.image_height ? cinfo.image_width : cinfo.image_height;
    // Picks the smallest eighth whose rounded-up longer side still reaches at_least. For 4000
    // pixels and at_least 512, num 1 gives 500, too few, and num 2 gives 1000, so the scale is
    // 2/8. If none up to 7 is enough, 8/8 stays and the picture is not enlarged.
    for (unsigned num = 1; num < 8; ++num) {
      if ((static_cast<std::uint64_t>(longer) * num + 7) / 8 >= job->at_least) {
        cinfo.scale_num = num;
        break;
      }
    }
  }
  // Yields the scaled size before decompression starts, so an oversized picture is refused before
  // its memory is requested.
  jpeg_calc_output_dimensions(&cinfo);
  job->out_width = cinfo.output_width;
  job->out_height = cinfo.output_height;
  const std::uint64_t bytes = std::uint64_t{cinfo.output_width} * cinfo.output_height * 4;
  if (bytes > kMaxDecodedBytes) {
    job->too_big = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  std::uint8_t* out = job->allocate(job->owner, static_cast<std::size_t>(bytes));
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    row = out + std::size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (cmyk) {
    // Adobe writes CMYK inverted; the picture is turned to RGB in place.
    const bool inverted = cinfo.saw_Adobe_marker;
    // From here on the values are taken as inverted, 255 meaning no ink, so each channel is just
    // scaled by k: c = 255 with k = 128 gives red 128. Overwriting is possible because all four
    // inputs are read first.
    for (std::size_t i = 0; i < bytes; i += 4) {
      unsigned c = out[i], m = out[i + 1], y = out[i + 2], k = out[i + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      out[i] = static_cast<std::uint8_t>(c * k / 255);
      out[i + 1] = static_cast<std::uint8_t>(m * k / 255);
      out[i + 2] = static_cast<std::uint8_t>(y * k / 255);
      out[i + 3] = 255;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::uint8_t* allocate_pixels(void* owner, std::size_t bytes) {
  auto* pixels = static_cast<std::vector<std::uint8_t>*>(owner);
  pixels->assign(bytes, 0);
  return pixels->data();
}

}  // namespace

std::expected<PixelSize, AssetError> jpeg_header_size(std::FILE* file) {
  DecodeJob job{};
  job.file = file;
  job.header_only = true;
  if (!run(&job)) return std::unexpected(AssetError{job.message});
  return PixelSize{job.width, job.height};
}

std::expected<JpegPicture, AssetError> jpeg_decode(std::FILE* file, std::uint32_t at_least) {
  JpegPicture result;
  DecodeJob job{};
  job.file = file;
  job.at_least = at_least;
  job.allocate = allocate_pixels;
  job.owner = &result.picture.pixels;
  if (!run(&job)) {
    // too_big marks the one failure that has no library message; its text is built here from the
    // scaled size.
    if (job.too_big)
      return std::unexpected(AssetError{fmt::format("picture of {} x {} would decode to {} bytes, over the {}-byte limit",
                                                    job.out_width, job.out_height,
                                                    std::uint64_t{job.out_width} * job.out_height * 4, kMaxDecodedBytes)});
    return std::unexpected(AssetError{job.message});
  }
  // source keeps the size stated in the header, while the picture carries the possibly smaller
  // decoded size.
  result.source = {job.width, job.height};
  result.picture.width = job.out_width;
  result.picture.height = job.out_height;
  return result;
}

}  // namespace novra::assets
