/*
 * Digs the channel count out of nested MPEG-4 descriptors. mp4_esds_channels goes from the ES
 * descriptor to the decoder configuration and on to its specific info, each searched inside the
 * body of the one before; audio_config_channels then reads that last body bit by bit. A missing or
 * short level ends the search with nothing.
 */
#include "novra-assets/probe/mp4_esds.hpp"

namespace novra::assets::probe {
namespace {

constexpr std::uint8_t kEsDescriptor = 0x03;
constexpr std::uint8_t kDecoderConfig = 0x04;
constexpr std::uint8_t kDecoderSpecificInfo = 0x05;

struct Descriptor {
  std::uint8_t tag = 0;
  Bytes body;
};

// A descriptor's tag and its body; the length takes up to four bytes of
// seven bits each, the high bit saying that another follows.
std::optional<Descriptor> read_descriptor(Bytes b, std::size_t& pos) {
  if (!has(b, pos, 1)) return std::nullopt;
  const std::uint8_t tag = b[pos++];
  std::size_t length = 0;
  for (int i = 0;; ++i) {
    if (i == 4 || !has(b, pos, 1)) return std::nullopt;
    const std::uint8_t byte = b[pos++];
    // Seven bits are added per byte, high ones first: 0x81 0x00 gives 1 << 7 | 0 = 128.
    length = length << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  if (!has(b, pos, length)) return std::nullopt;
  Descriptor d{tag, b.subspan(pos, length)};
  pos += length;
  return d;
}

std::optional<Bytes> find_descriptor(Bytes b, std::size_t pos, std::uint8_t tag) {
  while (auto d = read_descriptor(b, pos))
    if (d->tag == tag) return d->body;
  return std::nullopt;
}

class BitReader {
 public:
  explicit BitReader(Bytes b) : b_(b) {}
  // Takes bits from the high end of each byte, at most 32 per call to fit the result.
  std::optional<std::uint32_t> take(int bits) {
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++bit_) {
      if (bit_ / 8 >= b_.size()) return std::nullopt;
      v = v << 1 | ((b_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
    }
    return v;
  }

 private:
  Bytes b_;
  std::size_t bit_ = 0;
};

std::optional<std::uint32_t> audio_config_channels(Bytes config) {
  BitReader bits(config);
  auto object_type = bits.take(5);
  if (!object_type) return std::nullopt;
  // Escape values: 31 is followed by a 6-bit type and index 15 by a 24-bit frequency. Both must be
  // consumed to reach the layout. The bytes 0x11 0x90 read as type 2, index 3, layout 2.
  if (*object_type == 31 && !bits.take(6)) return std::nullopt;
  auto frequency_index = bits.take(4);
  if (!frequency_index) return std::nullopt;
  if (*frequency_index == 15 && !bits.take(24)) return std::nullopt;
  auto layout = bits.take(4);
  if (!layout || *layout == 0 || *layout > 7) return std::nullopt;
  // Layouts 1 to 6 equal their channel count, but 7 means eight channels (7.1).
  return *layout == 7 ? 8 : *layout;
}

bool aac_object_type(std::uint8_t indication) {
  return indication == 0x40 || (indication >= 0x66 && indication <= 0x68);
}

}  // namespace

std::optional<std::uint32_t> mp4_esds_channels(Bytes esds) {
  std::size_t pos = 4;
  auto es = find_descriptor(esds, pos, kEsDescriptor);
  if (!es || es->size() < 3) return std::nullopt;
  const std::uint8_t flags = (*es)[2];
  std::size_t at = 3;
  if (flags & 0x80) at += 2;  // depends on another stream
  if (flags & 0x40) {         // a URL, length first
    if (!has(*es, at, 1)) return std::nullopt;
    at += 1 + (*es)[at];
  }
  if (flags & 0x20) at += 2;  // OCR stream
  auto decoder = find_descriptor(*es, at, kDecoderConfig);
  if (!decoder || decoder->size() < 13 || !aac_object_type((*decoder)[0])) return std::nullopt;
  // The nested descriptors start after 13 fixed bytes of type, buffer size and bit rates.
  auto config = find_descriptor(*decoder, 13, kDecoderSpecificInfo);
  if (!config) return std::nullopt;
  return audio_config_channels(*config);
}

}  // namespace novra::assets::probe
