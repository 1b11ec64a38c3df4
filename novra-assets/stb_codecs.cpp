#include "novra-assets/stb_codecs.hpp"
#include "novra-core/try.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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
#define STBI_ONLY_TGA
#define STBI_ONLY_HDR
#define STBI_ONLY_PSD
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <fmt/format.h>

namespace novra::assets {

namespace {

// The end of the file, once reached, stays reached: fseek() would clear the
// stream's end-of-file flag, and stb loops forever scanning for a marker when
// a skip runs past the end and the flag comes back false.
struct FileSource {
  std::FILE* file;
  bool ended = false;
};

int file_read(void* user, char* data, int size) {
  auto* source = static_cast<FileSource*>(user);
  // A skip past the end of a stream over memory fails and leaves the position
  // where it was; reading on from there would hand stb bytes from the middle
  // of the skipped chunk, so a file and the same bytes in memory would decode
  // differently.
  if (source->ended) return 0;
  const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), source->file);
  if (got < static_cast<std::size_t>(size)) source->ended = true;
  return static_cast<int>(got);
}
void file_skip(void* user, int n) {
  auto* source = static_cast<FileSource*>(user);
  if (source->ended) return;
  if (std::fseek(source->file, n, SEEK_CUR) != 0) source->ended = true;
}
int file_eof(void* user) {
  auto* source = static_cast<FileSource*>(user);
  return source->ended || std::ferror(source->file);
}

stbi_io_callbacks g_file_callbacks{file_read, file_skip, file_eof};

const char* format_name(StbFormat format) {
  switch (format) {
    case StbFormat::png: return "PNG";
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
    case StbFormat::tga: return stbi__tga_info(s, x, y, comp);
    case StbFormat::hdr: return stbi__hdr_info(s, x, y, comp);
    case StbFormat::psd: return stbi__psd_info(s, x, y, comp);
  }
  return 0;
}

std::expected<void, AssetError> check_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  const std::uint64_t bytes = width * height * bytes_per_pixel;
  if (bytes > kMaxDecodedBytes)
    return std::unexpected(AssetError{fmt::format("picture of {} x {} would decode to {} bytes, over the {}-byte limit", width,
                                                  height, bytes, kMaxDecodedBytes)});
  return {};
}

// stb's run-length decoder for Radiance HDR spins forever when the data ends
// inside a scanline (it reads zero counts past the end). Walk the scanlines
// the way it will and refuse such files before it sees them.
bool hdr_scanlines_complete(std::span<const std::uint8_t> d) {
  std::size_t pos = 0;
  auto at_eof = [&] { return pos >= d.size(); };
  auto get8 = [&]() -> int { return pos < d.size() ? d[pos++] : 0; };
  auto token = [&] {
    std::string t;
    int c = get8();
    while (!at_eof() && c != '\n') {
      t.push_back(static_cast<char>(c));
      if (t.size() == 1023) {
        while (!at_eof() && get8() != '\n') {
        }
        break;
      }
      c = get8();
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "#?RADIANCE" && magic != "#?RGBE") return true;  // stb refuses it itself
  // stb ends the header at the first line that is empty or starts with a NUL
  // byte (it reads the line into a C string).
  for (std::string line = token(); !line.empty() && line[0] != '\0'; line = token()) {
  }
  const std::string resolution = token();
  if (!resolution.starts_with("-Y ")) return true;
  char* end = nullptr;
  const long height = std::strtol(resolution.c_str() + 3, &end, 10);
  while (*end == ' ') ++end;
  if (std::strncmp(end, "+X ", 3) != 0) return true;
  const long width = std::strtol(end + 3, nullptr, 10);
  if (width < 8 || width >= 32768 || height <= 0 || height > STBI_MAX_DIMENSIONS) return true;  // flat or refused
  for (long j = 0; j < height; ++j) {
    if (d.size() - std::min(pos, d.size()) < 4) return false;
    const int c1 = get8(), c2 = get8(), hi = get8();
    if (c1 != 2 || c2 != 2 || (hi & 0x80)) return true;  // stb switches to flat data
    if ((hi << 8 | get8()) != width) return true;         // stb refuses the length
    for (int k = 0; k < 4; ++k) {
      long i = 0;
      while (i < width) {
        if (at_eof()) return false;
        int count = get8();
        if (count > 128) {
          if (at_eof()) return false;
          get8();
          count -= 128;
          if (count > width - i) return true;
        } else {
          if (count > width - i) return true;
          if (d.size() - pos < static_cast<std::size_t>(count)) return false;
          pos += static_cast<std::size_t>(count);
        }
        i += count;
      }
    }
  }
  return true;
}

std::expected<std::vector<std::uint8_t>, AssetError> read_rest(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[8192];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  if (std::ferror(file)) return std::unexpected(AssetError{"read error"});
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(AssetError{"file too large"});
  return bytes;
}

// A TGA whose pixel data is shorter than its header's size could possibly
// take is refused: stb would make up the missing pixels one at a time, so a
// few bytes claiming a huge picture would take minutes.
bool tga_data_plausible(std::FILE* file) {
  const long start = std::ftell(file);
  std::uint8_t h[18];
  const bool got = std::fread(h, 1, sizeof h, file) == sizeof h;
  // A regular file's size, or a stream over bytes in memory (which has no
  // file descriptor) measured by seeking to its end.
  long file_size = -1;
  struct stat info {};
  if (::fileno(file) >= 0) {
    if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode)) file_size = static_cast<long>(info.st_size);
  } else if (std::fseek(file, 0, SEEK_END) == 0) {
    file_size = std::ftell(file);
  }
  std::fseek(file, start, SEEK_SET);
  std::clearerr(file);
  if (!got || file_size < start) return true;  // stb refuses what it cannot read
  const std::uint64_t colormap = (std::uint64_t{h[5]} | std::uint64_t{h[6]} << 8) * ((h[7] + 7u) / 8);
  const std::uint64_t offset = 18 + std::uint64_t{h[0]} + (h[1] ? colormap : 0);
  const std::uint64_t pixels = (std::uint64_t{h[12]} | std::uint64_t{h[13]} << 8) *
                               (std::uint64_t{h[14]} | std::uint64_t{h[15]} << 8);
  const std::uint64_t pixel_bytes = std::max<std::uint64_t>((h[16] + 7u) / 8, 1);
  const std::uint64_t size = static_cast<std::uint64_t>(file_size) - static_cast<std::uint64_t>(start);
  if (offset > size) return false;
  const std::uint64_t available = size - offset;
  const bool rle = h[2] >= 9 && h[2] <= 11;
  const std::uint64_t needed = rle ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
  return needed <= available;
}

}  // namespace

std::expected<PixelSize, AssetError> stb_header_size(std::FILE* file, StbFormat format) {
  stbi__g_failure_reason = nullptr;
  stbi__context s;
  FileSource source{file};
  stbi__start_callbacks(&s, &g_file_callbacks, &source);
  int x = 0, y = 0, comp = 0;
  if (!stb_info(&s, format, &x, &y, &comp)) return std::unexpected(AssetError{failure_text(format)});
  return PixelSize{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

std::expected<RasterPicture, AssetError> stb_decode_file(std::FILE* file, StbFormat format) {
  stbi__g_failure_reason = nullptr;
  // HDR is checked for what trips stb up before it sees it, so it is held in
  // memory; the others stream from the file.
  std::vector<std::uint8_t> whole;
  const bool in_memory = format == StbFormat::hdr;
  if (in_memory) {
    auto all = TRY(read_rest(file));
    whole = std::move(all);
    if (!hdr_scanlines_complete(whole)) return std::unexpected(AssetError{"truncated HDR pixel data"});
  }
  if (format == StbFormat::tga && !tga_data_plausible(file))
    return std::unexpected(AssetError{"truncated TGA pixel data"});
  const long start = in_memory ? 0 : std::ftell(file);
  stbi__context s;
  FileSource source{file};
  auto restart = [&] {
    if (in_memory) {
      stbi__start_mem(&s, whole.data(), static_cast<int>(whole.size()));
      return;
    }
    std::fseek(file, start, SEEK_SET);
    std::clearerr(file);
    source.ended = false;
    stbi__start_callbacks(&s, &g_file_callbacks, &source);
  };
  restart();
  int x = 0, y = 0, comp = 0;
  if (!stb_info(&s, format, &x, &y, &comp)) return std::unexpected(AssetError{failure_text(format)});
  bool is16 = false;
  if (format == StbFormat::png) {
    restart();
    is16 = stbi__png_is16(&s) != 0;
  }
  const std::uint64_t bytes_per_pixel = format == StbFormat::hdr ? 12 : (is16 ? 8 : 4);
  TRY(check_budget(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), bytes_per_pixel));
  restart();
  stbi__result_info ri{};
  ri.bits_per_channel = 8;
  x = y = comp = 0;
  void* data = nullptr;
  switch (format) {
    case StbFormat::png: data = stbi__png_load(&s, &x, &y, &comp, 4, &ri); break;
    case StbFormat::tga: data = stbi__tga_load(&s, &x, &y, &comp, 4, &ri); break;
    case StbFormat::hdr: data = stbi__hdr_load(&s, &x, &y, &comp, 3, &ri); break;
    case StbFormat::psd: data = stbi__psd_load(&s, &x, &y, &comp, 4, &ri, 8); break;
  }
  if (!data) return std::unexpected(AssetError{failure_text(format)});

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

std::expected<RgbaPicture, AssetError> stb_decode_psd_composite(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(AssetError{"file too large"});
  if (bytes.size() < 26) return std::unexpected(AssetError{"file shorter than the PSD header"});
  auto be32 = [&](std::size_t at) {
    return std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 | std::uint64_t{bytes[at + 2]} << 8 |
           std::uint64_t{bytes[at + 3]};
  };
  TRY(check_budget(be32(18), be32(14), 4));
  stbi__g_failure_reason = nullptr;
  stbi__context s;
  int x = 0, y = 0, comp = 0;
  stbi__start_mem(&s, bytes.data(), static_cast<int>(bytes.size()));
  stbi__result_info ri{};
  ri.bits_per_channel = 8;
  void* data = stbi__psd_load(&s, &x, &y, &comp, 4, &ri, 8);
  if (!data) return std::unexpected(AssetError{failure_text(StbFormat::psd)});
  RgbaPicture picture;
  picture.width = static_cast<std::uint32_t>(x);
  picture.height = static_cast<std::uint32_t>(y);
  const auto* p = static_cast<const std::uint8_t*>(data);
  picture.pixels.assign(p, p + static_cast<std::size_t>(x) * static_cast<std::size_t>(y) * 4);
  stbi_image_free(data);
  return picture;
}

}  // namespace novra::assets
