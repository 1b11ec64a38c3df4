/*
 * Routes one path to the right reader by its lower-cased extension. Images go to a reader chosen
 * by their leading bytes and finish there. Videos get a description from their own header and,
 * when the locator finds the tool, another from ffprobe; either one stands alone if the other
 * fails. Descriptors are opened for a single probe and closed on return, so the readers only
 * borrow them.
 */
#include "novra-assets/probe/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "novra-core/text.hpp"
#include "platform/unique_fd.hpp"
#include "novra-assets/probe/avi.hpp"
#include "novra-assets/probe/ffprobe.hpp"
#include "novra-assets/probe/images.hpp"
#include "novra-assets/probe/mp4.hpp"

namespace novra::assets::probe {
namespace {

constexpr std::array<std::string_view, 7> kImageExts = {"png", "jpg", "jpeg", "tga", "exr", "hdr", "psd"};
// probe_video_header tests all of these but "webm" by name and treats what is left as WebM, so a
// new entry here needs a branch there.
constexpr std::array<std::string_view, 6> kVideoExts = {"mp4", "mov", "m4v", "avi", "mkv", "webm"};

bool listed(auto const& list, std::string_view ext) { return std::find(list.begin(), list.end(), ext) != list.end(); }

platform::UniqueFd open_read(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of programs started while it is open.
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A read error ends the head; the bytes read so far are used.
std::vector<std::uint8_t> read_file_head(int fd, std::size_t limit) {
  std::vector<std::uint8_t> head;
  std::uint8_t buf[65536];
  while (head.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - head.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.insert(head.end(), buf, buf + n);
  }
  return head;
}

std::optional<MediaProbe> probe_image(const std::filesystem::path& path, std::string_view ext) {
  auto fd = open_read(path);
  if (!fd) return std::nullopt;
  const auto head = read_file_head(fd.get(), kImageHeadLimit);
  const Bytes h(head);
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (h.size() >= 8 && std::equal(kPng, kPng + 8, h.begin())) return png_probe(h);
  if (h.size() >= 2 && h[0] == 0xFF && h[1] == 0xD8) return jpeg_probe(h);
  // The size check must come first, since the signature test below indexes four bytes.
  if (h.size() >= 4) {
    if (h[0] == 0x76 && h[1] == 0x2F && h[2] == 0x31 && h[3] == 0x01) return exr_probe(h);
    if (starts_with(h, "#?RADIANCE") || starts_with(h, "#?RGBE")) return hdr_probe(h);
    if (starts_with(h, "8BPS")) return psd_probe(h);
  }
  // TGA has no leading signature, so the extension decides, and only after every signature has
  // failed; a PNG named .tga still goes to png_probe.
  if (ext == "tga") return tga_probe(h);
  return std::nullopt;
}

std::optional<MediaProbe> probe_video_header(const std::filesystem::path& path, std::string_view ext) {
  auto fd = open_read(path);
  if (!fd) return std::nullopt;
  if (ext == "mp4" || ext == "mov" || ext == "m4v") return mp4_read_probe(fd.get(), ext);
  if (ext == "avi") return avi_probe(fd.get());
  // Matroska and WebM contents are not read: a file that opens gets just its type and format here,
  // and further detail has to come from ffprobe.
  if (ext == "mkv") return media_probe_base("video", "MKV");
  return media_probe_base("video", "WEBM");
}

}  // namespace

std::string probe_extension(const std::filesystem::path& path) {
  const std::string ext = path.filename().extension().string();
  // The extension still has its dot, so a size below 2 covers both no extension and a bare
  // trailing dot.
  if (ext.size() < 2 || !core::valid_utf8(ext)) return {};
  return core::ascii_lower(std::string_view(ext).substr(1));
}

std::optional<MediaProbe> media_probe_file(const std::filesystem::path& path, const FfprobeLocator& ffprobe) {
  const std::string ext = probe_extension(path);
  if (listed(kImageExts, ext)) return probe_image(path, ext);
  if (!listed(kVideoExts, ext)) return std::nullopt;
  auto header = probe_video_header(path, ext);
  // Calling an empty std::function would throw, so a missing locator is treated like a tool that
  // was not found.
  auto tool = ffprobe ? ffprobe() : std::nullopt;
  if (!tool) return header;
  std::optional<MediaProbe> from_ffprobe;
  if (auto doc = ffprobe_run(*tool, path)) from_ffprobe = ffprobe_json_to_probe(*doc, ext);
  if (!header) return from_ffprobe;
  if (!from_ffprobe) return header;
  return media_probe_merge(*header, *from_ffprobe);
}

}  // namespace novra::assets::probe
