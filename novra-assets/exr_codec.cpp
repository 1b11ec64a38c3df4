#include "novra-assets/exr_codec.hpp"
#include "novra-core/try.hpp"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfXdr.h>
#include <openexr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <exception>
#include <thread>

#include <fmt/format.h>

namespace novra::assets {

namespace {

// Decoded bytes per byte of file at most. A flat colour, the best case of
// every compression, decodes to about 1,250 times its ZIP file's size.
constexpr std::uint64_t kMaxExrExpansion = 4096;

struct ErrorCapture {
  std::string text;
  // The file's content when the reader reads it from memory.
  std::span<const std::uint8_t> bytes;
};

std::int64_t read_memory(exr_const_context_t, void* user, void* buffer, std::uint64_t size, std::uint64_t offset,
                         exr_stream_error_func_ptr_t) {
  const auto bytes = static_cast<ErrorCapture*>(user)->bytes;
  if (offset >= bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

std::int64_t memory_size(exr_const_context_t, void* user) {
  return static_cast<std::int64_t>(static_cast<ErrorCapture*>(user)->bytes.size());
}

// The file's content in memory as the pixel reader's stream. It copies, as a
// file stream does, rather than lending pointers into the content: the
// reader takes an uncompressed block's lines from where the block starts
// whatever length the block gives, which stays inside its own line buffer
// but would run past the end of the content.
class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const char* name, std::span<const std::uint8_t> bytes) : Imf::IStream(name), bytes_(bytes) {}
  bool read(char c[], int n) override {
    std::memcpy(c, take(n), static_cast<std::size_t>(n));
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  const char* take(int n) {
    // The words of the reader's own file stream, which callers see.
    const std::uint64_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    if (n < 0 || left < static_cast<std::uint64_t>(n))
      throw Iex::InputExc(fmt::format("Early end of file: read {} out of {} requested bytes.", left, n));
    const char* at = reinterpret_cast<const char*>(bytes_.data() + pos_);
    pos_ += static_cast<std::uint64_t>(n);
    return at;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

void capture_error(exr_const_context_t ctxt, exr_result_t code, const char* msg) {
  void* user = nullptr;
  if (exr_get_user_data(ctxt, &user) == EXR_ERR_SUCCESS && user) {
    auto* capture = static_cast<ErrorCapture*>(user);
    if (capture->text.empty()) capture->text = msg ? msg : exr_get_default_error_message(code);
  }
}

std::expected<PixelSize, AssetError> header_size(const char* name, const std::span<const std::uint8_t>* bytes) {
  ErrorCapture capture;
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = capture_error;
  init.user_data = &capture;
  if (bytes != nullptr) {
    capture.bytes = *bytes;
    init.read_fn = read_memory;
    init.size_fn = memory_size;
  }
  // Header facts only: no pixel data is touched.
  init.flags |= EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
  exr_context_t ctxt = nullptr;
  exr_result_t rv = exr_start_read(&ctxt, name, &init);
  if (rv != EXR_ERR_SUCCESS) {
    if (ctxt) exr_finish(&ctxt);
    return std::unexpected(AssetError{capture.text.empty() ? std::string(exr_get_default_error_message(rv)) : capture.text});
  }
  exr_attr_box2i_t box{};
  rv = exr_get_data_window(ctxt, 0, &box);
  exr_finish(&ctxt);
  if (rv != EXR_ERR_SUCCESS)
    return std::unexpected(AssetError{capture.text.empty() ? std::string(exr_get_default_error_message(rv)) : capture.text});
  const std::int64_t w = std::int64_t{box.max.x} - box.min.x + 1;
  const std::int64_t h = std::int64_t{box.max.y} - box.min.y + 1;
  if (w <= 0 || h <= 0 || w > UINT32_MAX || h > UINT32_MAX)
    return std::unexpected(AssetError{fmt::format("invalid data window {} x {}", w, h)});
  return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace

std::expected<PixelSize, AssetError> exr_header_size(const std::filesystem::path& path) {
  return header_size(path.c_str(), nullptr);
}

std::expected<PixelSize, AssetError> exr_header_size(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes) {
  return header_size(path.c_str(), &bytes);
}

namespace {

std::expected<RasterPicture, AssetError> decode(const std::filesystem::path& path,
                                                const std::span<const std::uint8_t>* bytes) {
  // The reader sizes its line buffers from the data window when it opens the
  // file, so a tiny file claiming a huge picture is refused from its header
  // first (at the fewest channels a picture decodes to).
  auto size = TRY(header_size(path.c_str(), bytes));
  if (const std::uint64_t least = std::uint64_t{size.width} * size.height * 3 * 4; least > kMaxDecodedBytes)
    return std::unexpected(AssetError{fmt::format("picture of {} x {} would decode to {} bytes, over the {}-byte limit", size.width,
                                                  size.height, least, kMaxDecodedBytes)});
  // Nor may the header claim more than the file's bytes could hold: the
  // reader allocates and walks the whole window whatever the file contains.
  std::error_code ec;
  const std::uint64_t file_bytes = bytes != nullptr ? bytes->size() : std::filesystem::file_size(path, ec);
  if (const std::uint64_t least = std::uint64_t{size.width} * size.height * 3 * 4;
      !ec && least / kMaxExrExpansion > file_bytes)
    return std::unexpected(AssetError{fmt::format("picture of {} x {} would decode to {} bytes, more than a file of {} bytes can hold",
                                                  size.width, size.height, least, file_bytes)});
  try {
    // The pixel reader reads the header again, its own way, and sizes a line
    // buffer per thread from the window it finds: on a damaged header that
    // need not be the window read above (where the first reader gives up on
    // an attribute it fills in a default), so its window is held to the
    // same bounds before the reader is made.
    {
      std::optional<MemoryStream> header_bytes;
      std::optional<Imf::StdIFStream> header_file;
      Imf::IStream& in = bytes != nullptr ? static_cast<Imf::IStream&>(header_bytes.emplace(path.c_str(), *bytes))
                                          : header_file.emplace(path.c_str());
      int magic = 0, version = 0;
      Imf::Xdr::read<Imf::StreamIO>(in, magic);
      Imf::Xdr::read<Imf::StreamIO>(in, version);
      Imf::Header header;
      header.readFrom(in, version);
      const Imath::Box2i window = header.dataWindow();
      const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
      const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
      if (w <= 0 || h <= 0) return std::unexpected(AssetError{fmt::format("invalid data window {} x {}", w, h)});
      // Each side is at most 2^32: the product is taken wide enough.
      const unsigned __int128 least = static_cast<unsigned __int128>(w) * static_cast<std::uint64_t>(h) * 3 * 4;
      if (least > kMaxDecodedBytes)
        return std::unexpected(AssetError{
            fmt::format("picture of {} x {} would decode to {} bytes, over the {}-byte limit", w, h, least, kMaxDecodedBytes)});
      if (!ec && least / kMaxExrExpansion > file_bytes)
        return std::unexpected(AssetError{fmt::format(
            "picture of {} x {} would decode to {} bytes, more than a file of {} bytes can hold", w, h, least, file_bytes)});
    }
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::optional<MemoryStream> stream;
    if (bytes != nullptr) stream.emplace(path.c_str(), *bytes);
    std::optional<Imf::InputFile> opened;
    if (stream)
      opened.emplace(*stream, threads);
    else
      opened.emplace(path.c_str(), threads);
    Imf::InputFile& file = *opened;
    const Imath::Box2i window = file.header().dataWindow();
    const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
    if (w <= 0 || h <= 0) return std::unexpected(AssetError{fmt::format("invalid data window {} x {}", w, h)});

    const Imf::ChannelList& channels = file.header().channels();
    const bool has_rgb = channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
    const bool grey = !has_rgb && channels.findChannel("Y");
    const bool has_alpha = channels.findChannel("A") != nullptr;
    const std::uint64_t out_channels = has_alpha ? 4 : 3;
    const std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * out_channels * 4;
    if (bytes > kMaxDecodedBytes)
      return std::unexpected(AssetError{fmt::format("picture of {} x {} would decode to {} bytes, over the {}-byte limit", w, h,
                                                    bytes, kMaxDecodedBytes)});

    RasterPicture picture;
    picture.width = static_cast<std::uint32_t>(w);
    picture.height = static_cast<std::uint32_t>(h);
    picture.channels = static_cast<std::uint8_t>(out_channels);
    picture.sample = SampleType::f32;
    picture.f32.assign(static_cast<std::size_t>(w * h) * out_channels, 0.0f);

    const std::size_t x_stride = sizeof(float) * out_channels;
    const std::size_t y_stride = x_stride * static_cast<std::size_t>(w);
    Imf::FrameBuffer frame;
    auto slice = [&](std::size_t channel, double fill) {
      return Imf::Slice::Make(Imf::FLOAT, picture.f32.data() + channel, window, x_stride, y_stride, 1, 1, fill);
    };
    if (grey) {
      frame.insert("Y", slice(0, 0.0));
    } else {
      frame.insert("R", slice(0, 0.0));
      frame.insert("G", slice(1, 0.0));
      frame.insert("B", slice(2, 0.0));
    }
    if (has_alpha) frame.insert("A", slice(3, 1.0));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);

    if (grey) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(w * h); ++i) {
        float* p = picture.f32.data() + i * out_channels;
        p[1] = p[2] = p[0];
      }
    }
    return picture;
  } catch (const std::exception& e) {
    return std::unexpected(AssetError{e.what()});
  } catch (...) {
    return std::unexpected(AssetError{"OpenEXR reader failed"});
  }
}

}  // namespace

std::expected<RasterPicture, AssetError> exr_decode(const std::filesystem::path& path) { return decode(path, nullptr); }

std::expected<RasterPicture, AssetError> exr_decode(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  return decode(path, &bytes);
}

}  // namespace novra::assets
