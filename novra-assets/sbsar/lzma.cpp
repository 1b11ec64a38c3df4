#include "novra-assets/sbsar/lzma.hpp"

#include <algorithm>
#include <cstring>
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

namespace {

constexpr std::size_t kMaxMatch = 273;
constexpr std::size_t kMinGrowth = 1u << 20;
constexpr std::size_t kCopySlack = 8;

// The decoding loop's working copy of the range coder, the coder state and
// the output position, kept in locals so that writes to the output bytes
// (which may alias anything) do not force them back to memory. The input is
// checked once per byte taken in; the output is written in place into a
// buffer grown ahead of the symbols, which never need more than kMaxMatch
// bytes each. With a sink, the buffer holds the kept history plus one step
// of fresh bytes; when the step is used up the fresh bytes go to the sink
// and the history slides to the front.
class Decoder {
 public:
  Decoder(LzmaState& s, LzmaRangeDecoder& rc, LzmaWindow& out, std::size_t limit, std::size_t dict_start)
      : s_(s), rc_(rc), out_(out), limit_(limit - out.base), dict_start_(dict_start) {
    base_ = out.base;
    next_ = rc.in.data() + rc.pos;
    end_ = rc.in.data() + rc.in.size();
    range_ = rc.range;
    code_ = rc.code;
    overrun_ = rc.overrun;
    state_ = s.state;
    for (int i = 0; i < 4; ++i) rep_[i] = s.rep[i];
    pos_ = out.buf.size();
    filled_ = pos_;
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
    rc_.pos = static_cast<std::size_t>(next_ - rc_.in.data());
    rc_.range = range_;
    rc_.code = code_;
    rc_.overrun = overrun_;
    s_.state = state_;
    for (int i = 0; i < 4; ++i) s_.rep[i] = rep_[i];
    out_.buf.resize(pos_);
    out_.base = base_;
    if (out_.sink != nullptr) flush();
  }

  std::expected<void, std::string> run() {
    const unsigned lc = s_.props.lc;
    const std::size_t lp_mask = (std::size_t{1} << s_.props.lp) - 1;
    const std::size_t pb_mask = (std::size_t{1} << s_.props.pb) - 1;
    auto fail = [](const char* text) { return std::unexpected(std::string(text)); };

    while (pos_ < limit_) {
      if (overrun_) return fail("lzma: truncated input");
      if (filled_ - pos_ < kMaxMatch + kCopySlack && filled_ < limit_) grow();
      const std::size_t window = base_ + pos_ - dict_start_;
      // How far back a match may reach: the dictionary and what the buffer
      // still holds (all of it unless a sink slides it).
      const std::size_t reach = std::min(window, pos_);
      const unsigned pos_state = static_cast<unsigned>(window & pb_mask);

      if (bit(s_.is_match[state_ * 16 + pos_state]) == 0) {
        const unsigned prev = window > 0 ? buf_[pos_ - 1] : 0;
        const std::size_t lit_state = ((window & lp_mask) << lc) + (prev >> (8 - lc));
        std::uint16_t* probs = &s_.literal[0x300 * lit_state];
        unsigned sym = 1;
        if (state_ >= 7) {
          if (rep_[0] > reach) return fail("lzma: bad match byte distance");
          unsigned match = buf_[pos_ - rep_[0]];
          while (sym < 0x100) {
            const unsigned match_bit = (match >> 7) & 1u;
            match <<= 1;
            const unsigned b = literal_bit(probs[((1 + match_bit) << 8) + sym]);
            sym = (sym << 1) | b;
            if (match_bit != b) break;
          }
        }
        while (sym < 0x100) sym = (sym << 1) | literal_bit(probs[sym]);
        buf_[pos_++] = static_cast<std::uint8_t>(sym);
        state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
        continue;
      }

      unsigned len = 0;
      if (bit(s_.is_rep[state_]) == 0) {
        len = length(s_.len, pos_state);
        state_ = state_ < 7 ? 7 : 10;
        const std::uint32_t dist = distance(len);
        if (dist == kEndMarker) return {};
        rep_[3] = rep_[2];
        rep_[2] = rep_[1];
        rep_[1] = rep_[0];
        rep_[0] = dist + 1;
        if (rep_[0] > reach) return fail("lzma: match distance beyond dictionary");
      } else {
        if (window == 0) return fail("lzma: rep match at stream start");
        if (bit(s_.is_rep_g0[state_]) == 0) {
          if (bit(s_.is_rep0_long[state_ * 16 + pos_state]) == 0) {
            if (rep_[0] > reach) return fail("lzma: bad short-rep distance");
            state_ = state_ < 7 ? 9 : 11;
            buf_[pos_] = buf_[pos_ - rep_[0]];
            ++pos_;
            continue;
          }
        } else {
          std::uint32_t dist;
          if (bit(s_.is_rep_g1[state_]) == 0) {
            dist = rep_[1];
          } else {
            if (bit(s_.is_rep_g2[state_]) == 0) {
              dist = rep_[2];
            } else {
              dist = rep_[3];
              rep_[3] = rep_[2];
            }
            rep_[2] = rep_[1];
          }
          rep_[1] = rep_[0];
          rep_[0] = dist;
        }
        len = length(s_.rep_len, pos_state);
        state_ = state_ < 7 ? 8 : 11;
        if (rep_[0] > reach) return fail("lzma: match distance beyond dictionary");
      }

      // len <= kMaxMatch, and the buffer holds kMaxMatch + kCopySlack more
      // bytes or all up to the limit.
      const std::size_t n = std::min<std::size_t>(len, limit_ - pos_);
      std::uint8_t* dst = buf_ + pos_;
      const std::uint8_t* src = dst - rep_[0];
      if (rep_[0] >= kCopySlack && filled_ - pos_ >= n + kCopySlack) {
        // Whole words, the last one past the match into bytes that later
        // symbols overwrite; a distance of a word or more never reads what
        // the same word writes.
        for (std::size_t i = 0; i < n; i += kCopySlack) std::memcpy(dst + i, src + i, kCopySlack);
      } else if (rep_[0] == 1) {
        std::memset(dst, dst[-1], n);
      } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
      }
      pos_ += n;
    }
    return {};
  }

 private:
  // Doubles the buffer (at least kMinGrowth more), never past the limit, so
  // that it stays within twice what was decoded; with a sink, never past
  // the kept history and one step, sliding the history down when the step
  // is full.
  void grow() {
    if (out_.sink != nullptr && pos_ > out_.keep && cap_ - pos_ < kMaxMatch + kCopySlack) slide();
    std::size_t want = std::min(limit_, std::max(filled_ * 2, filled_ + kMinGrowth));
    if (out_.sink != nullptr) want = std::max(filled_, std::min(want, cap_));
    out_.buf.resize(want);
    buf_ = out_.buf.data();
    filled_ = want;
  }

  void flush() {
    if (pos_ <= out_.flushed) return;
    out_.sink->put(std::span<const std::uint8_t>(buf_ + out_.flushed, pos_ - out_.flushed));
    out_.flushed = pos_;
  }

  void slide() {
    flush();
    const std::size_t drop = pos_ - out_.keep;
    std::memmove(buf_, buf_ + drop, out_.keep);
    base_ += drop;
    pos_ -= drop;
    limit_ -= drop;
    out_.flushed = pos_;
  }

  [[gnu::always_inline]] std::uint8_t next_byte() {
    if (next_ == end_) [[unlikely]] return refill();
    return *next_++;
  }

  [[gnu::noinline]] std::uint8_t refill() {
    if (rc_.more != nullptr) {
      const auto block = rc_.more->next_block();
      if (!block.empty()) {
        rc_.in = block;
        next_ = block.data();
        end_ = next_ + block.size();
        return *next_++;
      }
    }
    overrun_ = true;
    return 0;
  }

  [[gnu::always_inline]] void normalize() {
    if (range_ < kTop) {
      range_ <<= 8;
      code_ = (code_ << 8) | next_byte();
    }
  }

  [[gnu::always_inline]] unsigned bit(std::uint16_t& p) {
    normalize();
    const std::uint32_t prob = p;
    const std::uint32_t bound = (range_ >> kModelBits) * prob;
    if (code_ < bound) {
      range_ = bound;
      p = static_cast<std::uint16_t>(prob + (((1u << kModelBits) - prob) >> kMoveBits));
      return 0;
    }
    range_ -= bound;
    code_ -= bound;
    p = static_cast<std::uint16_t>(prob - (prob >> kMoveBits));
    return 1;
  }

  // The same decision without branches on the bit, for literals, whose bits
  // the processor cannot guess.
  [[gnu::always_inline]] unsigned literal_bit(std::uint16_t& p) {
    normalize();
    const std::uint32_t prob = p;
    const std::uint32_t bound = (range_ >> kModelBits) * prob;
    const std::uint32_t b = code_ >= bound ? 1u : 0u;
    const std::uint32_t mask = 0u - b;
    range_ = (bound & ~mask) | ((range_ - bound) & mask);
    code_ -= bound & mask;
    const std::uint32_t up = prob + (((1u << kModelBits) - prob) >> kMoveBits);
    const std::uint32_t down = prob - (prob >> kMoveBits);
    p = static_cast<std::uint16_t>((up & ~mask) | (down & mask));
    return b;
  }

  std::uint32_t direct(unsigned count) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
      normalize();
      range_ >>= 1;
      unsigned b = 0;
      if (code_ >= range_) {
        code_ -= range_;
        b = 1;
      }
      v = (v << 1) | b;
    }
    return v;
  }

  [[gnu::always_inline]] unsigned tree(std::uint16_t* probs, unsigned bits) {
    unsigned m = 1;
    for (unsigned i = 0; i < bits; ++i) m = (m << 1) | bit(probs[m]);
    return m - (1u << bits);
  }

  unsigned tree_reverse(std::uint16_t* probs, unsigned bits) {
    unsigned m = 1;
    unsigned sym = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const unsigned b = bit(probs[m]);
      m = (m << 1) | b;
      sym |= b << i;
    }
    return sym;
  }

  [[gnu::always_inline]] unsigned length(LzmaLengthProbs& p, unsigned pos_state) {
    if (bit(p.choice) == 0) return 2 + tree(&p.low[pos_state * 8], 3);
    if (bit(p.choice2) == 0) return 2 + 8 + tree(&p.mid[pos_state * 8], 3);
    return 2 + 16 + tree(p.high.data(), 8);
  }

  // The zero-based distance of a new match (kEndMarker for the end marker).
  [[gnu::always_inline]] std::uint32_t distance(unsigned len) {
    const unsigned len_state = std::min(len - 2, 3u);
    const unsigned slot = tree(&s_.pos_slot[len_state * 64], 6);
    if (slot < 4) return slot;
    const unsigned direct_bits = (slot >> 1) - 1;
    std::uint32_t dist = (2u | (slot & 1u)) << direct_bits;
    if (slot < 14) return dist + tree_reverse(&s_.spec_pos[dist - slot], direct_bits);
    dist += direct(direct_bits - 4) << 4;
    return dist + tree_reverse(s_.align.data(), 4);
  }

  LzmaState& s_;
  LzmaRangeDecoder& rc_;
  LzmaWindow& out_;
  std::size_t limit_;  // in buffer positions
  const std::size_t dict_start_;
  std::size_t base_;   // stream position of buf_[0]
  std::size_t step_ = 0;
  std::size_t cap_ = SIZE_MAX;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint32_t range_;
  std::uint32_t code_;
  bool overrun_;
  unsigned state_;
  std::uint32_t rep_[4];
  std::size_t pos_;     // bytes decoded
  std::size_t filled_;  // the buffer's length
  std::uint8_t* buf_;
};

}  // namespace

std::expected<void, std::string> lzma_decode(LzmaState& s, LzmaRangeDecoder& rc,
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

std::expected<void, std::string> decode_lzma(std::span<const std::uint8_t> props, LzmaSource& source,
                                             std::size_t expected_len, LzmaWindow& out) {
  if (props.empty()) return std::unexpected(std::string("lzma: missing properties"));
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

std::expected<void, std::string> decode_lzma2(LzmaSource& source, std::size_t expected_len,
                                              LzmaWindow& out) {
  auto fail = [](const char* text) { return std::unexpected(std::string(text)); };
  SourceReader in(source);
  std::optional<LzmaState> st;
  std::size_t dict_start = 0;

  while (out.size() < expected_len) {
    const auto control = in.take(1);
    if (!control) return fail("lzma2: truncated");
    const std::uint8_t c = (*control)[0];
    if (c == 0x00) return {};
    if (c == 0x01 || c == 0x02) {
      if (c == 0x01) dict_start = out.size();
      const auto head = in.take(2);
      if (!head) return fail("lzma2: truncated");
      const std::size_t n = ((std::size_t{(*head)[0]} << 8) | (*head)[1]) + 1;
      const auto data = in.take(n);
      if (!data) return fail("lzma2: truncated stored chunk");
      window_append(out, data->first(std::min(n, expected_len - out.size())));
      continue;
    }
    if (c < 0x80) return fail("lzma2: bad control byte");

    const auto head = in.take(4);
    if (!head) return fail("lzma2: truncated");
    const auto& h = *head;
    const std::size_t unpacked = ((std::size_t{c & 0x1Fu} << 16) | (std::size_t{h[0]} << 8) | h[1]) + 1;
    const std::size_t packed_len = ((std::size_t{h[2]} << 8) | h[3]) + 1;
    const unsigned mode = (c >> 5) & 3u;
    if (mode == 3) dict_start = out.size();
    if (mode >= 2) {
      const auto pb = in.take(1);
      if (!pb) return fail("lzma2: truncated");
      const LzmaProps p = TRY(lzma_props_from_byte((*pb)[0]));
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
    const auto chunk = in.take(packed_len);
    if (!chunk) return fail("lzma2: truncated chunk");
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

std::expected<Bytes, std::string> lzma_decode_stream(
    std::span<const std::uint8_t> props, std::span<const std::uint8_t> packed,
    std::size_t expected_len) {
  LzmaSpanSource source(packed);
  LzmaWindow out;
  out.buf.reserve(std::min(expected_len, kReserveCap));
  TRY(decode_lzma(props, source, expected_len, out));
  return std::move(out.buf);
}

std::expected<Bytes, std::string> lzma2_decode(std::span<const std::uint8_t> packed,
                                               std::size_t expected_len) {
  LzmaSpanSource source(packed);
  LzmaWindow out;
  out.buf.reserve(std::min(expected_len, kReserveCap));
  TRY(decode_lzma2(source, expected_len, out));
  return std::move(out.buf);
}

std::expected<std::size_t, std::string> lzma_decode_to(std::span<const std::uint8_t> props,
                                                       LzmaSource& source, std::size_t expected_len,
                                                       LzmaSink& sink) {
  LzmaWindow out = sliding_window(lzma_declared_dictionary(props), expected_len, sink);
  TRY(decode_lzma(props, source, expected_len, out));
  return out.size();
}

std::expected<std::size_t, std::string> lzma2_decode_to(std::span<const std::uint8_t> props,
                                                        LzmaSource& source, std::size_t expected_len,
                                                        LzmaSink& sink) {
  LzmaWindow out = sliding_window(lzma2_declared_dictionary(props), expected_len, sink);
  TRY(decode_lzma2(source, expected_len, out));
  return out.size();
}

}  // namespace novra::assets::sbsar
