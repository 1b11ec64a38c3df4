#pragma once
// LZMA and LZMA2 decoders for the folders of a material package.
//
// Both decode a packed stream held in memory into one flat output buffer
// and stop as soon as the output reaches the length the caller expects, so
// a member near the start of a large solid folder costs only the bytes up
// to its end. The output buffer is the dictionary: matches copy from it, and
// the dictionary size stored in the coder properties is not used. Every
// failure is one plain text beginning "lzma: " or "lzma2: "; no partial
// output reaches the caller.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace novra::assets::sbsar {

using Bytes = std::vector<std::uint8_t>;

struct LzmaProps {
  unsigned lc = 0;
  unsigned lp = 0;
  unsigned pb = 0;
};

// lc = b mod 9, lp = (b div 9) mod 5, pb = b div 45; a byte above 224 is
// "lzma: bad properties byte".
[[nodiscard]] std::expected<LzmaProps, std::string> lzma_props_from_byte(std::uint8_t b);

// The probability model and the coder state that LZMA2 carries from chunk
// to chunk. Rep distances count from 1 (the previous byte).
struct LzmaLengthProbs {
  std::uint16_t choice = 1024;
  std::uint16_t choice2 = 1024;
  std::array<std::uint16_t, 16 * 8> low{};
  std::array<std::uint16_t, 16 * 8> mid{};
  std::array<std::uint16_t, 256> high{};
};

struct LzmaState {
  LzmaProps props;
  std::array<std::uint16_t, 12 * 16> is_match{};
  std::array<std::uint16_t, 12> is_rep{};
  std::array<std::uint16_t, 12> is_rep_g0{};
  std::array<std::uint16_t, 12> is_rep_g1{};
  std::array<std::uint16_t, 12> is_rep_g2{};
  std::array<std::uint16_t, 12 * 16> is_rep0_long{};
  std::array<std::uint16_t, 4 * 64> pos_slot{};
  std::array<std::uint16_t, 1 + 128 - 14> spec_pos{};
  std::array<std::uint16_t, 16> align{};
  LzmaLengthProbs len;
  LzmaLengthProbs rep_len;
  std::vector<std::uint16_t> literal;  // 0x300 << (lc + lp)
  unsigned state = 0;
  std::uint32_t rep[4] = {1, 1, 1, 1};
};

LzmaState lzma_state_new(LzmaProps props);
void lzma_state_reset(LzmaState& s, LzmaProps props);

// A cursor over one slice of compressed bytes. Reads past the end supply
// zero bits and set `overrun`.
struct LzmaRangeDecoder {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  std::uint32_t range = 0xFFFFFFFFu;
  std::uint32_t code = 0;
  bool overrun = false;
};

// Fails with "lzma: bad range-coder header" when the slice has fewer than 5
// bytes or its first byte is not 0.
[[nodiscard]] std::expected<LzmaRangeDecoder, std::string> lzma_range_decoder_new(
    std::span<const std::uint8_t> in);

// Decodes symbols into `out` until its length reaches `limit` or an end
// marker is decoded. Matches reach back no further than `dict_start`.
[[nodiscard]] std::expected<void, std::string> lzma_decode(LzmaState& s, LzmaRangeDecoder& rc,
                                             Bytes& out, std::size_t limit,
                                             std::size_t dict_start);

// A whole LZMA stream: only the first property byte is used.
[[nodiscard]] std::expected<Bytes, std::string> lzma_decode_stream(
    std::span<const std::uint8_t> props, std::span<const std::uint8_t> packed,
    std::size_t expected_len);

// A whole LZMA2 stream (the coder's dictionary-size byte is not needed).
[[nodiscard]] std::expected<Bytes, std::string> lzma2_decode(std::span<const std::uint8_t> packed,
                                               std::size_t expected_len);

}  // namespace novra::assets::sbsar
