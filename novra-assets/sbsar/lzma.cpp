#include "novra-assets/sbsar/lzma.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::assets::sbsar {
namespace {

constexpr std::uint32_t kTop = 1u << 24;
constexpr unsigned kModelBits = 11;
constexpr unsigned kMoveBits = 5;
constexpr std::uint16_t kProbInit = 1u << (kModelBits - 1);
// Address space reserved up front for an in-memory output: only the pages
// the output reaches are ever touched, and reserving its whole expected
// length saves moving it (and faulting a second copy in) as it grows.
constexpr std::size_t kReserveCap = 256u << 20;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;
// The smallest dictionary an LZMA coder uses, whatever its properties say.
constexpr std::size_t kMinDictionary = 4096;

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

std::expected<LzmaProps, AssetError> lzma_props_from_byte(std::uint8_t b) {
  if (b > 224) return std::unexpected(AssetError{"lzma: bad properties byte"});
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

std::expected<LzmaRangeDecoder, AssetError> lzma_range_decoder_new(
    std::span<const std::uint8_t> in) {
  if (in.size() < 5 || in[0] != 0)
    return std::unexpected(AssetError{"lzma: bad range-coder header"});
  LzmaRangeDecoder rc{.in = in, .pos = 5};
  rc.code = (std::uint32_t{in[1]} << 24) | (std::uint32_t{in[2]} << 16) |
            (std::uint32_t{in[3]} << 8) | std::uint32_t{in[4]};
  return rc;
}

namespace {

constexpr std::size_t kMaxMatch = 273;
constexpr std::size_t kMinGrowth = 1u << 20;
constexpr std::size_t kCopySlack = 16;
// The most input bytes one symbol can take: each bit it decodes takes at
// most one byte, and the longest symbol (a match with a 30-bit distance)
// decodes 48 bits.
constexpr std::size_t kMaxSymbolInput = 64;
// What a symbol returns when it decoded the end marker.
constexpr const char* kStreamEnd = "";

// The coder's working registers: the range coder, the state machine and the
// output position. The fast loop keeps a copy of them in locals, so that the
// output bytes it writes (which may alias anything in memory) do not force
// them to be stored and loaded again.
struct Regs {
  const std::uint8_t* next;
  const std::uint8_t* end;
  std::uint32_t range;
  std::uint32_t code;
  unsigned state;
  std::uint32_t rep0, rep1, rep2, rep3;
  std::size_t pos;  // in buffer positions
};

// What the symbols read and do not change while the buffer stays put.
struct Ctx {
  LzmaState* s;
  std::uint16_t* literal;
  std::uint8_t* buf;
  std::size_t filled;   // the buffer's length
  std::size_t limit;    // in buffer positions
  std::size_t win_off;  // buffer position + win_off = bytes since the dictionary start
  unsigned lc;
  std::size_t lp_mask;
  std::size_t pb_mask;
};

// Decodes symbols in place into the output buffer, which is grown ahead of
// them (a symbol never needs more than kMaxMatch bytes). While at least
// kMaxSymbolInput input bytes remain and the buffer has room for a whole
// match, symbols run without any check of input or room; the last bytes of
// the input go through the same code with a check on each byte taken in,
// and read past the end of the input as zero bits (the overrun that fails
// the next symbol). With a sink, the buffer holds the kept history plus one
// step of fresh bytes; when the step is used up the fresh bytes go to the
// sink and the history slides to the front.
class Decoder {
 public:
  Decoder(LzmaState& s, LzmaRangeDecoder& rc, LzmaWindow& out, std::size_t limit, std::size_t dict_start)
      : s_(s), rc_(rc), out_(out), limit_(limit - out.base), dict_start_(dict_start) {
    base_ = out.base;
    r_.next = rc.in.data() + rc.pos;
    r_.end = rc.in.data() + rc.in.size();
    r_.range = rc.range;
    r_.code = rc.code;
    r_.state = s.state;
    r_.rep0 = s.rep[0];
    r_.rep1 = s.rep[1];
    r_.rep2 = s.rep[2];
    r_.rep3 = s.rep[3];
    r_.pos = out.buf.size();
    overrun_ = rc.overrun;
    filled_ = r_.pos;
    buf_ = out.buf.data();
    if (out.sink != nullptr) {
      step_ = std::max(out.keep / 8, kMinGrowth);
      cap_ = out.keep > SIZE_MAX - step_ ? SIZE_MAX : out.keep + step_;
    }
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // Hands the state back and trims the output to what was decoded.
  ~Decoder() {
    rc_.pos = static_cast<std::size_t>(r_.next - rc_.in.data());
    rc_.range = r_.range;
    rc_.code = r_.code;
    rc_.overrun = overrun_;
    s_.state = r_.state;
    s_.rep[0] = r_.rep0;
    s_.rep[1] = r_.rep1;
    s_.rep[2] = r_.rep2;
    s_.rep[3] = r_.rep3;
    out_.buf.resize(r_.pos);
    out_.base = base_;
    if (out_.sink != nullptr) flush();
  }

  std::expected<void, AssetError> run() {
    while (r_.pos < limit_) {
      if (overrun_) return std::unexpected(AssetError{"lzma: truncated input"});
      if (filled_ - r_.pos < kMaxMatch + kCopySlack && filled_ < limit_) grow();
      const Ctx c = ctx();
      const char* stop;
      if (static_cast<std::size_t>(r_.end - r_.next) >= kMaxSymbolInput && r_.pos < fast_stop())
        stop = run_fast(c);
      else
        stop = symbol<true>(r_, c);
      if (stop == nullptr) continue;
      if (stop == kStreamEnd) return {};
      return std::unexpected(AssetError{stop});
    }
    return {};
  }

 private:
  Ctx ctx() {
    return Ctx{.s = &s_,
               .literal = s_.literal.data(),
               .buf = buf_,
               .filled = filled_,
               .limit = limit_,
               .win_off = base_ - dict_start_,
               .lc = s_.props.lc,
               .lp_mask = (std::size_t{1} << s_.props.lp) - 1,
               .pb_mask = (std::size_t{1} << s_.props.pb) - 1};
  }

  // The output position below which a whole match fits in the buffer.
  std::size_t fast_stop() const {
    if (filled_ >= limit_) return limit_;
    return filled_ > kMaxMatch + kCopySlack ? filled_ - (kMaxMatch + kCopySlack) : 0;
  }

  // Symbols without checks on input or room, while both last.
  const char* run_fast(const Ctx& c) {
    Regs r = r_;
    const std::size_t pos_stop = fast_stop();
    const std::uint8_t* const in_stop = r.end - kMaxSymbolInput;
    const char* stop;
    do {
      stop = symbol<false>(r, c);
    } while (stop == nullptr && r.pos < pos_stop && r.next <= in_stop);
    r_ = r;
    return stop;
  }

  // One symbol: nullptr, kStreamEnd or the failure's text.
  template <bool Checked>
  [[gnu::always_inline]] const char* symbol(Regs& r, const Ctx& c) {
    LzmaState& s = *c.s;
    std::uint8_t* const buf = c.buf;
    const std::size_t window = c.win_off + r.pos;
    // How far back a match may reach: the dictionary and what the buffer
    // still holds (all of it unless a sink slides it).
    const std::size_t reach = std::min(window, r.pos);
    const unsigned pos_state = static_cast<unsigned>(window & c.pb_mask);

    if (bit<Checked>(r, s.is_match[r.state * 16 + pos_state]) == 0) {
      const unsigned prev = window > 0 ? buf[r.pos - 1] : 0;
      std::uint16_t* const probs = c.literal + 0x300 * (((window & c.lp_mask) << c.lc) + (prev >> (8 - c.lc)));
      unsigned sym = 1;
      if (r.state >= 7) {
        if (r.rep0 > reach) return "lzma: bad match byte distance";
        // The match byte's bits pick the probabilities until the first bit
        // that differs from it; from there on offset is 0 and the plain
        // ones are used.
        unsigned match = buf[r.pos - r.rep0];
        unsigned offset = 0x100;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
          match <<= 1;
          const unsigned match_bit = match & offset;
          const unsigned b = branchless_bit<Checked>(r, probs[offset + match_bit + sym]);
          sym = (sym << 1) | b;
          offset &= ~(match_bit ^ (0u - b));
        }
      } else {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) sym = (sym << 1) | branchless_bit<Checked>(r, probs[sym]);
      }
      buf[r.pos++] = static_cast<std::uint8_t>(sym);
      r.state = r.state < 4 ? 0 : (r.state < 10 ? r.state - 3 : r.state - 6);
      return nullptr;
    }

    unsigned len = 0;
    if (bit<Checked>(r, s.is_rep[r.state]) == 0) {
      len = length<Checked>(r, s.len, pos_state);
      r.state = r.state < 7 ? 7 : 10;
      const std::uint32_t dist = distance<Checked>(r, s, len);
      if (dist == kEndMarker) return kStreamEnd;
      r.rep3 = r.rep2;
      r.rep2 = r.rep1;
      r.rep1 = r.rep0;
      r.rep0 = dist + 1;
      if (r.rep0 > reach) return "lzma: match distance beyond dictionary";
    } else {
      if (window == 0) return "lzma: rep match at stream start";
      if (bit<Checked>(r, s.is_rep_g0[r.state]) == 0) {
        if (bit<Checked>(r, s.is_rep0_long[r.state * 16 + pos_state]) == 0) {
          if (r.rep0 > reach) return "lzma: bad short-rep distance";
          r.state = r.state < 7 ? 9 : 11;
          buf[r.pos] = buf[r.pos - r.rep0];
          ++r.pos;
          return nullptr;
        }
      } else {
        std::uint32_t dist;
        if (bit<Checked>(r, s.is_rep_g1[r.state]) == 0) {
          dist = r.rep1;
        } else {
          if (bit<Checked>(r, s.is_rep_g2[r.state]) == 0) {
            dist = r.rep2;
          } else {
            dist = r.rep3;
            r.rep3 = r.rep2;
          }
          r.rep2 = r.rep1;
        }
        r.rep1 = r.rep0;
        r.rep0 = dist;
      }
      len = length<Checked>(r, s.rep_len, pos_state);
      r.state = r.state < 7 ? 8 : 11;
      if (r.rep0 > reach) return "lzma: match distance beyond dictionary";
    }

    // len <= kMaxMatch, and the buffer holds kMaxMatch + kCopySlack more
    // bytes or all up to the limit.
    const std::size_t n = std::min<std::size_t>(len, c.limit - r.pos);
    std::uint8_t* const dst = buf + r.pos;
    const std::uint8_t* const src = dst - r.rep0;
    const std::size_t room = c.filled - r.pos;
    // Whole blocks, the last one past the match into bytes that later
    // symbols overwrite; a distance of a block or more never reads what the
    // same block writes.
    if (r.rep0 >= 16 && room >= n + 16) {
      for (std::size_t i = 0; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
    } else if (r.rep0 >= 8 && room >= n + 8) {
      for (std::size_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
    } else if (r.rep0 == 1) {
      std::memset(dst, dst[-1], n);
    } else {
      for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
    r.pos += n;
    return nullptr;
  }

  // Doubles the buffer (at least kMinGrowth more), never past the limit, so
  // that it stays within twice what was decoded; with a sink, never past
  // the kept history and one step, sliding the history down when the step
  // is full.
  void grow() {
    if (out_.sink != nullptr && r_.pos > out_.keep && cap_ - r_.pos < kMaxMatch + kCopySlack) slide();
    std::size_t want = std::min(limit_, std::max(filled_ * 2, filled_ + kMinGrowth));
    if (out_.sink != nullptr) want = std::max(filled_, std::min(want, cap_));
    // Past its capacity the buffer moves (and grows by half or more, as a
    // vector does); the pages of its new home are left to fault in.
    if (want <= out_.buf.capacity()) populate(out_.buf.data() + filled_, want - filled_);
    out_.buf.resize(want);
    buf_ = out_.buf.data();
    filled_ = want;
  }

  // Makes the pages of a stretch of the buffer that is about to be written
  // present in one call, rather than faulting them in a page at a time. Only
  // advice: where the system does not take it, the writes fault as usual.
  static void populate(std::uint8_t* from, std::size_t n) {
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(from) + n) & ~(kPage - 1);
    if (end > begin + kMinGrowth / 2) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }

  void flush() {
    if (r_.pos <= out_.flushed) return;
    out_.sink->put(std::span<const std::uint8_t>(buf_ + out_.flushed, r_.pos - out_.flushed));
    out_.flushed = r_.pos;
  }

  void slide() {
    flush();
    const std::size_t drop = r_.pos - out_.keep;
    std::memmove(buf_, buf_ + drop, out_.keep);
    base_ += drop;
    r_.pos -= drop;
    limit_ -= drop;
    out_.flushed = r_.pos;
  }

  [[gnu::noinline]] std::uint8_t refill(Regs& r) {
    if (rc_.more != nullptr) {
      const auto block = rc_.more->next_block();
      if (!block.empty()) {
        rc_.in = block;
        r.next = block.data();
        r.end = r.next + block.size();
        return *r.next++;
      }
    }
    overrun_ = true;
    return 0;
  }

  template <bool Checked>
  [[gnu::always_inline]] void normalize(Regs& r) {
    if (r.range < kTop) {
      r.range <<= 8;
      if constexpr (Checked) {
        r.code = (r.code << 8) | (r.next == r.end ? refill(r) : *r.next++);
      } else {
        r.code = (r.code << 8) | *r.next++;
      }
    }
  }

  template <bool Checked>
  [[gnu::always_inline]] unsigned bit(Regs& r, std::uint16_t& p) {
    normalize<Checked>(r);
    const std::uint32_t prob = p;
    const std::uint32_t bound = (r.range >> kModelBits) * prob;
    if (r.code < bound) {
      r.range = bound;
      p = static_cast<std::uint16_t>(prob + (((1u << kModelBits) - prob) >> kMoveBits));
      return 0;
    }
    r.range -= bound;
    r.code -= bound;
    p = static_cast<std::uint16_t>(prob - (prob >> kMoveBits));
    return 1;
  }

  // The same decision without branches on the bit, for the bits of
  // literals, lengths and distances, which the processor cannot guess; bit()
  // is for the choices of what to decode next, which branch anyway.
  template <bool Checked>
  [[gnu::always_inline]] unsigned branchless_bit(Regs& r, std::uint16_t& p) {
    normalize<Checked>(r);
    const std::uint32_t prob = p;
    const std::uint32_t bound = (r.range >> kModelBits) * prob;
    const std::uint32_t b = r.code >= bound ? 1u : 0u;
    const std::uint32_t mask = 0u - b;
    r.range = (bound & ~mask) | ((r.range - bound) & mask);
    r.code -= bound & mask;
    const std::uint32_t up = prob + (((1u << kModelBits) - prob) >> kMoveBits);
    const std::uint32_t down = prob - (prob >> kMoveBits);
    p = static_cast<std::uint16_t>((up & ~mask) | (down & mask));
    return b;
  }

  template <bool Checked>
  std::uint32_t direct(Regs& r, unsigned count) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
      normalize<Checked>(r);
      r.range >>= 1;
      // All ones when the bit is 1: code >= range.
      const std::uint32_t mask = 0u - ((r.code - r.range) >> 31 ^ 1u);
      r.code -= r.range & mask;
      v = (v << 1) + (mask & 1u);
    }
    return v;
  }

  template <bool Checked, unsigned Bits>
  [[gnu::always_inline]] unsigned tree(Regs& r, std::uint16_t* probs) {
    unsigned m = 1;
#pragma GCC unroll 8
    for (unsigned i = 0; i < Bits; ++i) m = (m << 1) | branchless_bit<Checked>(r, probs[m]);
    return m - (1u << Bits);
  }

  template <bool Checked>
  unsigned tree_reverse(Regs& r, std::uint16_t* probs, unsigned bits) {
    unsigned m = 1;
    unsigned sym = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned b = branchless_bit<Checked>(r, probs[m]);
      m = (m << 1) | b;
      sym |= b << i;
    }
    return sym;
  }

  template <bool Checked>
  [[gnu::always_inline]] unsigned length(Regs& r, LzmaLengthProbs& p, unsigned pos_state) {
    if (bit<Checked>(r, p.choice) == 0) return 2 + tree<Checked, 3>(r, &p.low[pos_state * 8]);
    if (bit<Checked>(r, p.choice2) == 0) return 2 + 8 + tree<Checked, 3>(r, &p.mid[pos_state * 8]);
    return 2 + 16 + tree<Checked, 8>(r, p.high.data());
  }

  // The zero-based distance of a new match (kEndMarker for the end marker).
  template <bool Checked>
  [[gnu::always_inline]] std::uint32_t distance(Regs& r, LzmaState& s, unsigned len) {
    const unsigned len_state = std::min(len - 2, 3u);
    const unsigned slot = tree<Checked, 6>(r, &s.pos_slot[len_state * 64]);
    if (slot < 4) return slot;
    const unsigned direct_bits = (slot >> 1) - 1;
    std::uint32_t dist = (2u | (slot & 1u)) << direct_bits;
    if (slot < 14) return dist + tree_reverse<Checked>(r, &s.spec_pos[dist - slot], direct_bits);
    dist += direct<Checked>(r, direct_bits - 4) << 4;
    return dist + tree_reverse<Checked>(r, s.align.data(), 4);
  }

  LzmaState& s_;
  LzmaRangeDecoder& rc_;
  LzmaWindow& out_;
  std::size_t limit_;  // in buffer positions
  const std::size_t dict_start_;
  std::size_t base_;   // stream position of buf_[0]
  std::size_t step_ = 0;
  std::size_t cap_ = SIZE_MAX;
  Regs r_;
  bool overrun_;
  std::size_t filled_;  // the buffer's length
  std::uint8_t* buf_;
};

}  // namespace

std::expected<void, AssetError> lzma_decode(LzmaState& s, LzmaRangeDecoder& rc,
                                            LzmaWindow& out, std::size_t limit,
                                            std::size_t dict_start) {
  if (out.size() >= limit) return {};
  Decoder d(s, rc, out, limit, dict_start);
  return d.run();
}

std::optional<std::size_t> lzma_declared_dictionary(std::span<const std::uint8_t> props) {
  if (props.size() < 5) return std::nullopt;
  const std::uint32_t v = std::uint32_t{props[1]} | (std::uint32_t{props[2]} << 8) |
                          (std::uint32_t{props[3]} << 16) | (std::uint32_t{props[4]} << 24);
  return std::max<std::size_t>(v, kMinDictionary);
}

std::optional<std::size_t> lzma2_declared_dictionary(std::span<const std::uint8_t> props) {
  if (props.empty() || props[0] > 40) return std::nullopt;
  const unsigned b = props[0];
  if (b == 40) return std::size_t{0xFFFFFFFFu};
  return std::size_t{2u | (b & 1u)} << (b / 2 + 11);
}

namespace {

// Takes bytes of a packed stream across the blocks of its source.
class SourceReader {
 public:
  explicit SourceReader(LzmaSource& source) : source_(source) {}

  // The next n bytes (valid until the next call), or none at the end.
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    if (block_.size() - pos_ >= n) {
      const auto out = block_.subspan(pos_, n);
      pos_ += n;
      return out;
    }
    scratch_.assign(block_.begin() + static_cast<std::ptrdiff_t>(pos_), block_.end());
    pos_ = block_.size();
    while (scratch_.size() < n) {
      block_ = source_.next_block();
      pos_ = 0;
      if (block_.empty()) return std::nullopt;
      const std::size_t k = std::min(n - scratch_.size(), block_.size());
      scratch_.insert(scratch_.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(k));
      pos_ = k;
    }
    return std::span<const std::uint8_t>(scratch_);
  }

  // The rest of the current block; later bytes come from the source.
  std::span<const std::uint8_t> rest() { return block_.subspan(pos_); }
  LzmaSource& source() { return source_; }

 private:
  LzmaSource& source_;
  std::span<const std::uint8_t> block_;
  std::size_t pos_ = 0;
  Bytes scratch_;
};

// Appends stored bytes to the window, sliding it as the decoder does.
void window_append(LzmaWindow& w, std::span<const std::uint8_t> bytes) {
  w.buf.insert(w.buf.end(), bytes.begin(), bytes.end());
  if (w.sink == nullptr) return;
  w.sink->put(std::span<const std::uint8_t>(w.buf).subspan(w.flushed));
  w.flushed = w.buf.size();
  const std::size_t step = std::max(w.keep / 8, kMinGrowth);
  if (w.buf.size() <= w.keep + step) return;
  const std::size_t drop = w.buf.size() - w.keep;
  w.buf.erase(w.buf.begin(), w.buf.begin() + static_cast<std::ptrdiff_t>(drop));
  w.base += drop;
  w.flushed = w.buf.size();
}

std::expected<void, AssetError> decode_lzma(std::span<const std::uint8_t> props, LzmaSource& source,
                                            std::size_t expected_len, LzmaWindow& out) {
  if (props.empty()) return std::unexpected(AssetError{"lzma: missing properties"});
  const LzmaProps p = TRY(lzma_props_from_byte(props[0]));
  LzmaState s = lzma_state_new(p);
  SourceReader reader(source);
  const auto head = reader.take(5);
  LzmaRangeDecoder rc = TRY(lzma_range_decoder_new(head ? *head : std::span<const std::uint8_t>{}));
  rc.in = reader.rest();
  rc.pos = 0;
  rc.more = &source;
  return lzma_decode(s, rc, out, expected_len, 0);
}

std::expected<void, AssetError> decode_lzma2(LzmaSource& source, std::size_t expected_len,
                                             LzmaWindow& out) {
  SourceReader in(source);
  std::optional<LzmaState> st;
  std::size_t dict_start = 0;

  while (out.size() < expected_len) {
    const auto control = in.take(1);
    if (!control) return novra::fail<AssetError>("lzma2: truncated");
    const std::uint8_t c = (*control)[0];
    if (c == 0x00) return {};
    if (c == 0x01 || c == 0x02) {
      if (c == 0x01) dict_start = out.size();
      const auto head = in.take(2);
      if (!head) return novra::fail<AssetError>("lzma2: truncated");
      const std::size_t n = ((std::size_t{(*head)[0]} << 8) | (*head)[1]) + 1;
      const auto data = in.take(n);
      if (!data) return novra::fail<AssetError>("lzma2: truncated stored chunk");
      window_append(out, data->first(std::min(n, expected_len - out.size())));
      continue;
    }
    if (c < 0x80) return novra::fail<AssetError>("lzma2: bad control byte");

    const auto head = in.take(4);
    if (!head) return novra::fail<AssetError>("lzma2: truncated");
    const auto& h = *head;
    const std::size_t unpacked = ((std::size_t{c & 0x1Fu} << 16) | (std::size_t{h[0]} << 8) | h[1]) + 1;
    const std::size_t packed_len = ((std::size_t{h[2]} << 8) | h[3]) + 1;
    const unsigned mode = (c >> 5) & 3u;
    if (mode == 3) dict_start = out.size();
    if (mode >= 2) {
      const auto pb = in.take(1);
      if (!pb) return novra::fail<AssetError>("lzma2: truncated");
      const LzmaProps p = TRY(lzma_props_from_byte((*pb)[0]));
      if (p.lc + p.lp > 4) return novra::fail<AssetError>("lzma2: lc+lp > 4");
      if (st) {
        lzma_state_reset(*st, p);
      } else {
        st = lzma_state_new(p);
      }
    } else if (mode == 1) {
      if (!st) return novra::fail<AssetError>("lzma2: state reset before properties");
      lzma_state_reset(*st, st->props);
    }
    if (!st) return novra::fail<AssetError>("lzma2: chunk before properties");
    const auto chunk = in.take(packed_len);
    if (!chunk) return novra::fail<AssetError>("lzma2: truncated chunk");
    LzmaRangeDecoder rc = TRY(lzma_range_decoder_new(*chunk));
    const std::size_t limit = std::min(expected_len, out.size() + unpacked);
    TRY(lzma_decode(*st, rc, out, limit, dict_start));
  }
  return {};
}

LzmaWindow sliding_window(std::optional<std::size_t> declared, std::size_t expected_len, LzmaSink& sink) {
  LzmaWindow w;
  w.sink = &sink;
  w.keep = std::max<std::size_t>(std::min(declared.value_or(expected_len), expected_len), kMinDictionary);
  const std::size_t step = std::max(w.keep / 8, kMinGrowth);
  w.buf.reserve(std::min(expected_len, w.keep + step));
  return w;
}

}  // namespace

std::expected<Bytes, AssetError> lzma_decode_stream(
    std::span<const std::uint8_t> props, std::span<const std::uint8_t> packed,
    std::size_t expected_len) {
  LzmaSpanSource source(packed);
  LzmaWindow out;
  out.buf.reserve(std::min(expected_len, kReserveCap));
  TRY(decode_lzma(props, source, expected_len, out));
  return std::move(out.buf);
}

std::expected<Bytes, AssetError> lzma2_decode(std::span<const std::uint8_t> packed,
                                              std::size_t expected_len) {
  LzmaSpanSource source(packed);
  LzmaWindow out;
  out.buf.reserve(std::min(expected_len, kReserveCap));
  TRY(decode_lzma2(source, expected_len, out));
  return std::move(out.buf);
}

std::expected<std::size_t, AssetError> lzma_decode_to(std::span<const std::uint8_t> props,
                                                      LzmaSource& source, std::size_t expected_len,
                                                      LzmaSink& sink) {
  LzmaWindow out = sliding_window(lzma_declared_dictionary(props), expected_len, sink);
  TRY(decode_lzma(props, source, expected_len, out));
  return out.size();
}

std::expected<std::size_t, AssetError> lzma2_decode_to(std::span<const std::uint8_t> props,
                                                       LzmaSource& source, std::size_t expected_len,
                                                       LzmaSink& sink) {
  LzmaWindow out = sliding_window(lzma2_declared_dictionary(props), expected_len, sink);
  TRY(decode_lzma2(source, expected_len, out));
  return out.size();
}

}  // namespace novra::assets::sbsar
