#include "novra-assets/sbsar/lzma.hpp"

#include <algorithm>
#include <optional>

#include "novra-core/try.hpp"

namespace novra::assets::sbsar {
namespace {

constexpr std::uint32_t kTop = 1u << 24;
constexpr unsigned kModelBits = 11;
constexpr unsigned kMoveBits = 5;
constexpr std::uint16_t kProbInit = 1u << (kModelBits - 1);
constexpr std::size_t kReserveCap = 64u << 20;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;

std::uint8_t rc_next(LzmaRangeDecoder& rc) {
  if (rc.pos >= rc.in.size()) {
    rc.overrun = true;
    return 0;
  }
  return rc.in[rc.pos++];
}

void rc_normalize(LzmaRangeDecoder& rc) {
  if (rc.range < kTop) {
    rc.range <<= 8;
    rc.code = (rc.code << 8) | rc_next(rc);
  }
}

unsigned rc_bit(LzmaRangeDecoder& rc, std::uint16_t& p) {
  rc_normalize(rc);
  const std::uint32_t bound = (rc.range >> kModelBits) * p;
  if (rc.code < bound) {
    rc.range = bound;
    p = static_cast<std::uint16_t>(p + (((1u << kModelBits) - p) >> kMoveBits));
    return 0;
  }
  rc.range -= bound;
  rc.code -= bound;
  p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
  return 1;
}

std::uint32_t rc_direct(LzmaRangeDecoder& rc, unsigned count) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < count; ++i) {
    rc_normalize(rc);
    rc.range >>= 1;
    unsigned bit = 0;
    if (rc.code >= rc.range) {
      rc.code -= rc.range;
      bit = 1;
    }
    v = (v << 1) | bit;
  }
  return v;
}

unsigned rc_tree(LzmaRangeDecoder& rc, std::uint16_t* probs, unsigned bits) {
  unsigned m = 1;
  for (unsigned i = 0; i < bits; ++i) m = (m << 1) | rc_bit(rc, probs[m]);
  return m - (1u << bits);
}

unsigned rc_tree_reverse(LzmaRangeDecoder& rc, std::uint16_t* probs, unsigned bits) {
  unsigned m = 1;
  unsigned sym = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned bit = rc_bit(rc, probs[m]);
    m = (m << 1) | bit;
    sym |= bit << i;
  }
  return sym;
}

unsigned decode_length(LzmaRangeDecoder& rc, LzmaLengthProbs& p, unsigned pos_state) {
  if (rc_bit(rc, p.choice) == 0) return 2 + rc_tree(rc, &p.low[pos_state * 8], 3);
  if (rc_bit(rc, p.choice2) == 0) return 2 + 8 + rc_tree(rc, &p.mid[pos_state * 8], 3);
  return 2 + 16 + rc_tree(rc, p.high.data(), 8);
}

// The zero-based distance of a new match (kEndMarker for the end marker).
std::uint32_t decode_distance(LzmaRangeDecoder& rc, LzmaState& s, unsigned len) {
  const unsigned len_state = std::min(len - 2, 3u);
  const unsigned slot = rc_tree(rc, &s.pos_slot[len_state * 64], 6);
  if (slot < 4) return slot;
  const unsigned direct = (slot >> 1) - 1;
  std::uint32_t dist = (2u | (slot & 1u)) << direct;
  if (slot < 14) return dist + rc_tree_reverse(rc, &s.spec_pos[dist - slot], direct);
  dist += rc_direct(rc, direct - 4) << 4;
  return dist + rc_tree_reverse(rc, s.align.data(), 4);
}

template <std::size_t N>
void fill(std::array<std::uint16_t, N>& a) {
  a.fill(kProbInit);
}

void fill_length(LzmaLengthProbs& p) {
  p.choice = kProbInit;
  p.choice2 = kProbInit;
  fill(p.low);
  fill(p.mid);
  fill(p.high);
}

}  // namespace

std::expected<LzmaProps, std::string> lzma_props_from_byte(std::uint8_t b) {
  if (b > 224) return std::unexpected(std::string("lzma: bad properties byte"));
  return LzmaProps{.lc = b % 9u, .lp = (b / 9u) % 5u, .pb = b / 45u};
}

void lzma_state_reset(LzmaState& s, LzmaProps props) {
  s.props = props;
  fill(s.is_match);
  fill(s.is_rep);
  fill(s.is_rep_g0);
  fill(s.is_rep_g1);
  fill(s.is_rep_g2);
  fill(s.is_rep0_long);
  fill(s.pos_slot);
  fill(s.spec_pos);
  fill(s.align);
  fill_length(s.len);
  fill_length(s.rep_len);
  s.literal.assign(std::size_t{0x300} << (props.lc + props.lp), kProbInit);
  s.state = 0;
  for (auto& r : s.rep) r = 1;
}

LzmaState lzma_state_new(LzmaProps props) {
  LzmaState s;
  lzma_state_reset(s, props);
  return s;
}

std::expected<LzmaRangeDecoder, std::string> lzma_range_decoder_new(
    std::span<const std::uint8_t> in) {
  if (in.size() < 5 || in[0] != 0)
    return std::unexpected(std::string("lzma: bad range-coder header"));
  LzmaRangeDecoder rc{.in = in, .pos = 5};
  rc.code = (std::uint32_t{in[1]} << 24) | (std::uint32_t{in[2]} << 16) |
            (std::uint32_t{in[3]} << 8) | std::uint32_t{in[4]};
  return rc;
}

std::expected<void, std::string> lzma_decode(LzmaState& s, LzmaRangeDecoder& rc,
                                             Bytes& out, std::size_t limit,
                                             std::size_t dict_start) {
  const unsigned lc = s.props.lc;
  const std::size_t lp_mask = (std::size_t{1} << s.props.lp) - 1;
  const std::size_t pb_mask = (std::size_t{1} << s.props.pb) - 1;
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };

  while (out.size() < limit) {
    if (rc.overrun) return fail("lzma: truncated input");
    const std::size_t window = out.size() - dict_start;
    const unsigned pos_state = static_cast<unsigned>(window & pb_mask);
    unsigned& state = s.state;

    if (rc_bit(rc, s.is_match[state * 16 + pos_state]) == 0) {
      const unsigned prev = window > 0 ? out.back() : 0;
      const std::size_t lit_state = ((window & lp_mask) << lc) + (prev >> (8 - lc));
      std::uint16_t* probs = &s.literal[0x300 * lit_state];
      unsigned sym = 1;
      if (state >= 7) {
        if (s.rep[0] > window) return fail("lzma: bad match byte distance");
        unsigned match = out[out.size() - s.rep[0]];
        while (sym < 0x100) {
          const unsigned match_bit = (match >> 7) & 1u;
          match <<= 1;
          const unsigned bit = rc_bit(rc, probs[((1 + match_bit) << 8) + sym]);
          sym = (sym << 1) | bit;
          if (match_bit != bit) break;
        }
      }
      while (sym < 0x100) sym = (sym << 1) | rc_bit(rc, probs[sym]);
      out.push_back(static_cast<std::uint8_t>(sym));
      state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
      continue;
    }

    unsigned len = 0;
    if (rc_bit(rc, s.is_rep[state]) == 0) {
      len = decode_length(rc, s.len, pos_state);
      state = state < 7 ? 7 : 10;
      const std::uint32_t dist = decode_distance(rc, s, len);
      if (dist == kEndMarker) return {};
      s.rep[3] = s.rep[2];
      s.rep[2] = s.rep[1];
      s.rep[1] = s.rep[0];
      s.rep[0] = dist + 1;
      if (s.rep[0] > window) return fail("lzma: match distance beyond dictionary");
    } else {
      if (window == 0) return fail("lzma: rep match at stream start");
      if (rc_bit(rc, s.is_rep_g0[state]) == 0) {
        if (rc_bit(rc, s.is_rep0_long[state * 16 + pos_state]) == 0) {
          if (s.rep[0] > window) return fail("lzma: bad short-rep distance");
          state = state < 7 ? 9 : 11;
          out.push_back(out[out.size() - s.rep[0]]);
          continue;
        }
      } else {
        std::uint32_t dist;
        if (rc_bit(rc, s.is_rep_g1[state]) == 0) {
          dist = s.rep[1];
        } else {
          if (rc_bit(rc, s.is_rep_g2[state]) == 0) {
            dist = s.rep[2];
          } else {
            dist = s.rep[3];
            s.rep[3] = s.rep[2];
          }
          s.rep[2] = s.rep[1];
        }
        s.rep[1] = s.rep[0];
        s.rep[0] = dist;
      }
      len = decode_length(rc, s.rep_len, pos_state);
      state = state < 7 ? 8 : 11;
      if (s.rep[0] > window) return fail("lzma: match distance beyond dictionary");
    }

    const std::size_t n = std::min<std::size_t>(len, limit - out.size());
    const std::size_t back = s.rep[0];
    for (std::size_t i = 0; i < n; ++i) out.push_back(out[out.size() - back]);
  }
  return {};
}

std::expected<Bytes, std::string> lzma_decode_stream(
    std::span<const std::uint8_t> props, std::span<const std::uint8_t> packed,
    std::size_t expected_len) {
  if (props.empty()) return std::unexpected(std::string("lzma: missing properties"));
  const LzmaProps p = TRY(lzma_props_from_byte(props[0]));
  LzmaState s = lzma_state_new(p);
  LzmaRangeDecoder rc = TRY(lzma_range_decoder_new(packed));
  Bytes out;
  out.reserve(std::min(expected_len, kReserveCap));
  TRY(lzma_decode(s, rc, out, expected_len, 0));
  return out;
}

std::expected<Bytes, std::string> lzma2_decode(std::span<const std::uint8_t> packed,
                                               std::size_t expected_len) {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  Bytes out;
  out.reserve(std::min(expected_len, kReserveCap));
  std::optional<LzmaState> st;
  std::size_t dict_start = 0;
  std::size_t pos = 0;
  const std::size_t size = packed.size();

  while (out.size() < expected_len) {
    if (pos >= size) return fail("lzma2: truncated");
    const std::uint8_t c = packed[pos++];
    if (c == 0x00) return out;
    if (c == 0x01 || c == 0x02) {
      if (c == 0x01) dict_start = out.size();
      if (size - pos < 2) return fail("lzma2: truncated");
      const std::size_t n = ((std::size_t{packed[pos]} << 8) | packed[pos + 1]) + 1;
      pos += 2;
      if (size - pos < n) return fail("lzma2: truncated stored chunk");
      const std::size_t take = std::min(n, expected_len - out.size());
      out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(pos),
                 packed.begin() + static_cast<std::ptrdiff_t>(pos + take));
      pos += n;
      continue;
    }
    if (c < 0x80) return fail("lzma2: bad control byte");

    if (size - pos < 4) return fail("lzma2: truncated");
    const std::size_t unpacked = ((std::size_t{c & 0x1Fu} << 16) |
                                  (std::size_t{packed[pos]} << 8) | packed[pos + 1]) + 1;
    const std::size_t packed_len = ((std::size_t{packed[pos + 2]} << 8) | packed[pos + 3]) + 1;
    pos += 4;
    const unsigned mode = (c >> 5) & 3u;
    if (mode == 3) dict_start = out.size();
    if (mode >= 2) {
      if (pos >= size) return fail("lzma2: truncated");
      const LzmaProps p = TRY(lzma_props_from_byte(packed[pos++]));
      if (p.lc + p.lp > 4) return fail("lzma2: lc+lp > 4");
      if (st) {
        lzma_state_reset(*st, p);
      } else {
        st = lzma_state_new(p);
      }
    } else if (mode == 1) {
      if (!st) return fail("lzma2: state reset before properties");
      lzma_state_reset(*st, st->props);
    }
    if (!st) return fail("lzma2: chunk before properties");
    if (size - pos < packed_len) return fail("lzma2: truncated chunk");
    LzmaRangeDecoder rc = TRY(lzma_range_decoder_new(packed.subspan(pos, packed_len)));
    pos += packed_len;
    const std::size_t limit = std::min(expected_len, out.size() + unpacked);
    TRY(lzma_decode(*st, rc, out, limit, dict_start));
  }
  return out;
}

}  // namespace novra::assets::sbsar
