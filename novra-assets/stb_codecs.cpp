#include "novra-assets/stb_codecs.hpp"

#include <climits>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_ONLY_PSD
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <fmt/format.h>

namespace novra::assets {

namespace {

int file_read(void* user, char* data, int size) {
  return static_cast<int>(std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(user)));
}
void file_skip(void* user, int n) { std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR); }
int file_eof(void* user) {
  auto* f = static_cast<std::FILE*>(user);
  return std::feof(f) || std::ferror(f);
}

stbi_io_callbacks g_file_callbacks{file_read, file_skip, file_eof};

const char* format_name(StbFormat format) {
  switch (format) {
    case StbFormat::png: return "PNG";
    case StbFormat::jpeg: return "JPEG";
    case StbFormat::tga: return "TGA";
    case StbFormat::hdr: return "Radiance HDR";
    case StbFormat::psd: return "PSD";
  }
  return "image";
}

// stb reports through a thread-local text that stays stale after a success;
// clear it first and name the format when a decoder fails without a reason.
std::string failure_text(StbFormat format) {
  const char* reason = stbi_failure_reason();
  if (reason && *reason) return reason;
  return fmt::format("not a valid {} file", format_name(format));
}

int stb_info(stbi__context* s, StbFormat format, int* x, int* y, int* comp) {
  switch (format) {
    case StbFormat::png: return stbi__png_info(s, x, y, comp);
    case StbFormat::jpeg: return stbi__jpeg_info(s, x, y, comp);
    case StbFormat::tga: return stbi__tga_info(s, x, y, comp);
    case StbFormat::hdr: return stbi__hdr_info(s, x, y, comp);
    case StbFormat::psd: return stbi__psd_info(s, x, y, comp);
  }
  return 0;
}

std::expected<void, std::string> check_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  const std::uint64_t bytes = width * height * bytes_per_pixel;
  if (bytes > kMaxDecodedBytes)
    return std::unexpected(fmt::format("picture of {} x {} would decode to {} bytes, over the {}-byte limit", width,
                                       height, bytes, kMaxDecodedBytes));
  return {};
}

}  // namespace

std::expected<PixelSize, std::string> stb_header_size(std::FILE* file, StbFormat format) {
  stbi__g_failure_reason = nullptr;
  stbi__context s;
  stbi__start_callbacks(&s, &g_file_callbacks, file);
  int x = 0, y = 0, comp = 0;
  if (!stb_info(&s, format, &x, &y, &comp)) return std::unexpected(failure_text(format));
  return PixelSize{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

std::expected<RasterPicture, std::string> stb_decode_file(std::FILE* file, StbFormat format) {
  stbi__g_failure_reason = nullptr;
  const long start = std::ftell(file);
  stbi__context s;
  stbi__start_callbacks(&s, &g_file_callbacks, file);
  int x = 0, y = 0, comp = 0;
  if (!stb_info(&s, format, &x, &y, &comp)) return std::unexpected(failure_text(format));
  bool is16 = false;
  if (format == StbFormat::png) {
    std::fseek(file, start, SEEK_SET);
    stbi__start_callbacks(&s, &g_file_callbacks, file);
    is16 = stbi__png_is16(&s) != 0;
  }
  const std::uint64_t bytes_per_pixel = format == StbFormat::hdr ? 12 : (is16 ? 8 : 4);
  if (auto ok = check_budget(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), bytes_per_pixel); !ok)
    return std::unexpected(ok.error());

  std::fseek(file, start, SEEK_SET);
  std::clearerr(file);
  stbi__start_callbacks(&s, &g_file_callbacks, file);
  stbi__result_info ri{};
  ri.bits_per_channel = 8;
  x = y = comp = 0;
  void* data = nullptr;
  switch (format) {
    case StbFormat::png: data = stbi__png_load(&s, &x, &y, &comp, 4, &ri); break;
    case StbFormat::jpeg: data = stbi__jpeg_load(&s, &x, &y, &comp, 4, &ri); break;
    case StbFormat::tga: data = stbi__tga_load(&s, &x, &y, &comp, 4, &ri); break;
    case StbFormat::hdr: data = stbi__hdr_load(&s, &x, &y, &comp, 3, &ri); break;
    case StbFormat::psd: data = stbi__psd_load(&s, &x, &y, &comp, 4, &ri, 8); break;
  }
  if (!data) return std::unexpected(failure_text(format));

  RasterPicture picture;
  picture.width = static_cast<std::uint32_t>(x);
  picture.height = static_cast<std::uint32_t>(y);
  const std::size_t pixels = static_cast<std::size_t>(x) * static_cast<std::size_t>(y);
  if (format == StbFormat::hdr) {
    picture.channels = 3;
    picture.sample = SampleType::f32;
    const float* f = static_cast<const float*>(data);
    picture.f32.assign(f, f + pixels * 3);
  } else if (ri.bits_per_channel == 16) {
    picture.channels = 4;
    picture.sample = SampleType::u16;
    const auto* p = static_cast<const std::uint16_t*>(data);
    picture.u16.assign(p, p + pixels * 4);
  } else {
    picture.channels = 4;
    picture.sample = SampleType::u8;
    const auto* p = static_cast<const std::uint8_t*>(data);
    picture.u8.assign(p, p + pixels * 4);
  }
  stbi_image_free(data);
  return picture;
}

std::expected<RgbaPicture, std::string> stb_decode_psd_composite(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("file too large"));
  if (bytes.size() < 26) return std::unexpected(std::string("file shorter than the PSD header"));
  auto be32 = [&](std::size_t at) {
    return std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 | std::uint64_t{bytes[at + 2]} << 8 |
           std::uint64_t{bytes[at + 3]};
  };
  if (auto ok = check_budget(be32(18), be32(14), 4); !ok) return std::unexpected(ok.error());
  stbi__g_failure_reason = nullptr;
  stbi__context s;
  int x = 0, y = 0, comp = 0;
  stbi__start_mem(&s, bytes.data(), static_cast<int>(bytes.size()));
  stbi__result_info ri{};
  ri.bits_per_channel = 8;
  void* data = stbi__psd_load(&s, &x, &y, &comp, 4, &ri, 8);
  if (!data) return std::unexpected(failure_text(StbFormat::psd));
  RgbaPicture picture;
  picture.width = static_cast<std::uint32_t>(x);
  picture.height = static_cast<std::uint32_t>(y);
  const auto* p = static_cast<const std::uint8_t*>(data);
  picture.pixels.assign(p, p + static_cast<std::size_t>(x) * static_cast<std::size_t>(y) * 4);
  stbi_image_free(data);
  return picture;
}

}  // namespace novra::assets
