#pragma once
// LZMA and LZMA2 decoders for the folders of a material package.
//
// Both read a packed stream a block at a time and stop as soon as the
// output reaches the length the caller expects, so a member near the start
// of a large solid folder costs only the bytes up to its end. The output is
// a window that is also the dictionary: matches copy from it. Decoding into
// a sink keeps only the stream's declared dictionary size in the window and
// hands every other byte on once, in order; decoding into memory keeps the
// whole output as the window. Every failure is one plain text beginning
// "lzma: " or "lzma2: "; no partial output reaches the caller of the
// in-memory forms.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "novra-assets/asset_error.hpp"

namespace novra::assets::sbsar {

using Bytes = std::vector<std::uint8_t>;

struct LzmaProps {
  unsigned lc = 0;
  unsigned lp = 0;
  unsigned pb = 0;
};

// lc = b mod 9, lp = (b div 9) mod 5, pb = b div 45; a byte above 224 is
// "lzma: bad properties byte".
[[nodiscard]] std::expected<LzmaProps, AssetError> lzma_props_from_byte(std::uint8_t b);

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

// Packed bytes in order, a block at a time.
class LzmaSource {
 public:
  virtual ~LzmaSource() = default;
  // The next block; empty at the end of the stream (a source that fails to
  // read ends its stream and keeps the reason).
  virtual std::span<const std::uint8_t> next_block() = 0;
};

// One block held in memory.
class LzmaSpanSource final : public LzmaSource {
 public:
  explicit LzmaSpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> next_block() override { return std::exchange(bytes_, {}); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Where decoded bytes go, in order, each byte once.
class LzmaSink {
 public:
  virtual ~LzmaSink() = default;
  virtual void put(std::span<const std::uint8_t> bytes) = 0;
};

// The decoder's output window, which is also its dictionary. Without a sink
// the window is the whole output and never slides. With one, bytes are
// handed to the sink and the window keeps only the last `keep` of them.
struct LzmaWindow {
  Bytes buf;                  // buf[0] is byte `base` of the stream
  std::size_t base = 0;
  std::size_t flushed = 0;    // bytes of buf already handed to the sink
  std::size_t keep = SIZE_MAX;
  LzmaSink* sink = nullptr;
  // Bytes produced so far.
  std::size_t size() const { return base + buf.size(); }
};

// A cursor over compressed bytes: `in`, then whatever `more` supplies.
// Reads past the end supply zero bits and set `overrun`.
struct LzmaRangeDecoder {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
  std::uint32_t range = 0xFFFFFFFFu;
  std::uint32_t code = 0;
  bool overrun = false;
  LzmaSource* more = nullptr;
};

// Fails with "lzma: bad range-coder header" when the slice has fewer than 5
// bytes or its first byte is not 0.
[[nodiscard]] std::expected<LzmaRangeDecoder, AssetError> lzma_range_decoder_new(
    std::span<const std::uint8_t> in);

// Decodes symbols into `out` until it has produced `limit` bytes or an end
// marker is decoded. Matches reach back no further than `dict_start` (a
// stream position) nor past what the window keeps.
[[nodiscard]] std::expected<void, AssetError> lzma_decode(LzmaState& s, LzmaRangeDecoder& rc,
                                             LzmaWindow& out, std::size_t limit,
                                             std::size_t dict_start);

// The dictionary size that an LZMA coder's properties (bytes 1 to 4) or an
// LZMA2 coder's property byte declare; none when they declare nothing
// usable.
std::optional<std::size_t> lzma_declared_dictionary(std::span<const std::uint8_t> props);
std::optional<std::size_t> lzma2_declared_dictionary(std::span<const std::uint8_t> props);

// A whole LZMA stream: only the first property byte is used.
[[nodiscard]] std::expected<Bytes, AssetError> lzma_decode_stream(
    std::span<const std::uint8_t> props, std::span<const std::uint8_t> packed,
    std::size_t expected_len);

// A whole LZMA2 stream (the coder's dictionary-size byte is not needed).
[[nodiscard]] std::expected<Bytes, AssetError> lzma2_decode(std::span<const std::uint8_t> packed,
                                               std::size_t expected_len);

// The same streams read from `source` into `sink`, holding only the
// dictionary the coder properties declare; the number of bytes produced.
[[nodiscard]] std::expected<std::size_t, AssetError> lzma_decode_to(
    std::span<const std::uint8_t> props, LzmaSource& source, std::size_t expected_len, LzmaSink& sink);
[[nodiscard]] std::expected<std::size_t, AssetError> lzma2_decode_to(
    std::span<const std::uint8_t> props, LzmaSource& source, std::size_t expected_len, LzmaSink& sink);

}  // namespace novra::assets::sbsar
