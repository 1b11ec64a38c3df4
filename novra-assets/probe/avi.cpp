/*
 * Finds the AVI fields by searching the head for their tags instead of walking the chunk tree.
 * avi_probe fills a buffer from the descriptor, and avi_probe_bytes parses it from memory alone.
 * Header fields that are zero leave their record members unset.
 */
#include "novra-assets/probe/avi.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "novra-core/text.hpp"

namespace novra::assets::probe {

std::optional<MediaProbe> avi_probe_bytes(Bytes h) {
  if (h.size() < 12 || as_text(h.subspan(0, 4)) != "RIFF" || as_text(h.subspan(8, 4)) != "AVI ") return std::nullopt;
  const auto text = as_text(h);
  const auto avih = text.find("avih");
  // The 48 bytes are the tag, the chunk size and 40 bytes of body, which covers the last read at
  // avih + 44.
  if (avih == std::string_view::npos || !has(h, avih, 48)) return std::nullopt;
  MediaProbe p = media_probe_base("video", "AVI");
  const std::uint32_t us_per_frame = le32(h, avih + 8), frames = le32(h, avih + 24);
  const std::uint32_t width = le32(h, avih + 40), height = le32(h, avih + 44);
  if (frames != 0) p.frames = frames;
  if (width != 0) p.width = width;
  if (height != 0) p.height = height;
  if (us_per_frame != 0) {
    // 40000 microseconds per frame gives 25 fps, and 250 frames then last 10 seconds; the duration
    // uses the rate before snapping.
    const double rate = 1'000'000.0 / us_per_frame;
    p.fps = snap_frame_rate(rate);
    if (frames != 0) p.durationSec = frames / rate;
  }
  if (auto vids = text.find("vids"); vids != std::string_view::npos && has(h, vids, 8)) {
    std::string code(core::unicode_trim(core::utf8_lossy(text.substr(vids + 4, 4))));
    for (char& c : code)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    p.videoCodec = code;
  }
  return p;
}

std::optional<MediaProbe> avi_probe(int fd) {
  std::vector<std::uint8_t> head(kAviHeadLimit);
  std::size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return avi_probe_bytes(head);
}

}  // namespace novra::assets::probe
