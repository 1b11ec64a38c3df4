/*
 * Turns the bytes at p_ into strings, numbers and literals for a caller that has already picked
 * the token type from its first byte. Each function advances p_ past what it accepts; on failure
 * it records a message with a count of bytes read, normally including the offending one, and p_ is
 * not rewound. Strings without escapes come out as views of the text, and only an escape causes a
 * copy into the caller's buffer. No function here skips white space or checks what follows its
 * token.
 */
#include "novra-core/json_lexer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "novra-core/text.hpp"

namespace novra::core::json {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight bytes of a string that need no look of their own: no quote, no
// backslash, no control character and nothing outside ASCII.
bool plain_ascii(const char* p) {
  // Tests all eight bytes at once, with each byte's top bit as its flag. A quote XORed with 0x22
  // gives 0, and 0 minus 1 borrows and sets the top bit; likewise 0x1F minus 0x20 gives 0xFF,
  // while a space gives 0. A borrow can also flag the next byte, but only when a real hit exists
  // below it, so the answer for the whole word stays right. `w` itself flags bytes from 0x80 up.
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  return ((has_zero(w ^ (0x22 * kOnes)) | has_zero(w ^ (0x5C * kOnes)) | below_space | w) & kHigh) == 0;
}

}  // namespace

bool Lexer::parse_string(std::string_view& out, std::string& buf) {
  // p_ is at the opening quote.
  ++p_;
  const std::size_t start = p_;
  // Fast path: no escapes.
  while (p_ < n_) {
    while (n_ - p_ >= 8 && plain_ascii(s_ + p_)) p_ += 8;
    // The eight-byte steps may have ended exactly at the end of the text, so this must come before
    // the next byte is read.
    if (p_ >= n_) break;
    auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      out = std::string_view(s_ + start, p_ - start);
      ++p_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail(p_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      ++p_;
      continue;
    }
    // The length is 0 for a malformed sequence, and the remaining text is passed so that one cut
    // off at the end can be detected.
    std::size_t len = utf8_sequence_length(std::string_view(s_ + p_, n_ - p_));
    if (len == 0) return fail(p_ + 1, "invalid unicode code point");
    p_ += len;
  }
  if (p_ >= n_) return fail_eof("EOF while parsing a string");

  // Reached only at a backslash: what was read so far is copied, and decoding goes on in `buf`.
  // The result then views `buf` and lasts until the buffer is next changed.
  buf.assign(s_ + start, p_ - start);
  while (true) {
    if (p_ >= n_) return fail_eof("EOF while parsing a string");
    auto c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      ++p_;
      break;
    }
    if (c < 0x20) return fail(p_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t len = utf8_sequence_length(std::string_view(s_ + p_, n_ - p_));
      if (len == 0) return fail(p_ + 1, "invalid unicode code point");
      buf.append(s_ + p_, len);
      p_ += len;
      continue;
    }
    if (c != '\\') {
      buf.push_back(static_cast<char>(c));
      ++p_;
      continue;
    }
    ++p_;
    if (p_ >= n_) return fail_eof("EOF while parsing a string");
    // Steps past the escape letter at once, so the failure in the default case counts it among the
    // bytes read.
    char e = s_[p_++];
    switch (e) {
      case '"': buf.push_back('"'); break;
      case '\\': buf.push_back('\\'); break;
      case '/': buf.push_back('/'); break;
      case 'b': buf.push_back('\b'); break;
      case 'f': buf.push_back('\f'); break;
      case 'n': buf.push_back('\n'); break;
      case 'r': buf.push_back('\r'); break;
      case 't': buf.push_back('\t'); break;
      case 'u': {
        auto read_hex = [&](std::uint32_t& v) {
          if (n_ - p_ < 4) {
            p_ = n_;
            return fail_eof("EOF while parsing a string");
          }
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(s_[p_]);
            // Advanced before the check, so that the reported place includes the bad digit.
            ++p_;
            if (h < 0) return fail(p_, "invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp;
        if (!read_hex(cp)) return false;
        // A low surrogate is valid only as the second half of a pair, which is read below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (n_ - p_ < 2 || s_[p_] != '\\' || s_[p_ + 1] != 'u')
            return fail(std::min(p_ + 1, n_), "unexpected end of hex escape");
          p_ += 2;
          std::uint32_t low;
          if (!read_hex(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        core::append_utf8(buf, static_cast<char32_t>(cp));
        break;
      }
      default:
        return fail(p_, "invalid escape");
    }
  }
  out = buf;
  return true;
}

bool Lexer::parse_number(Number& out) {
  const std::size_t start = p_;
  bool negative = false;
  // Reads without a bounds check, so the caller must have seen a first byte here.
  if (s_[p_] == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= n_) return fail_eof("EOF while parsing a value");
  if (s_[p_] == '0') {
    ++p_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
    if (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') return fail(p_ + 1, "invalid number");
  } else if (s_[p_] >= '1' && s_[p_] <= '9') {
    while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
  } else {
    return fail(p_ + 1, "invalid number");
  }
  bool is_float = false;
  if (p_ < n_ && s_[p_] == '.') {
    is_float = true;
    ++p_;
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] < '0' || s_[p_] > '9') return fail(p_ + 1, "invalid number");
    while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
  }
  if (p_ < n_ && (s_[p_] == 'e' || s_[p_] == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] < '0' || s_[p_] > '9') return fail(p_ + 1, "invalid number");
    while (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
  }
  const char* first = s_ + start;
  const char* last = s_ + p_;
  // An integer too large for its type falls through to the double below: 18446744073709551615 is
  // still UInt, but 18446744073709551616 becomes Float.
  if (!is_float) {
    if (negative) {
      std::int64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out.kind = Number::Kind::Int;
        out.i = v;
        return true;
      }
    } else {
      std::uint64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
          out.kind = Number::Kind::Int;
          out.i = static_cast<std::int64_t>(v);
        } else {
          out.kind = Number::Kind::UInt;
          out.u = v;
        }
        return true;
      }
    }
  }
  double d;
  auto [ptr, ec] = std::from_chars(first, last, d);
  // from_chars reports overflow and underflow with the same code, so the exponent's sign decides:
  // "1e-400" reads as 0, "-1e-400" as -0.0, and "1e400" fails.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    bool tiny = false;
    for (const char* q = first; q < last; ++q)
      if (*q == 'e' || *q == 'E') tiny = q + 1 < last && q[1] == '-';
    if (!tiny) return fail(p_, "number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return fail(p_, "invalid number");
  }
  out.kind = Number::Kind::Float;
  out.d = d;
  return true;
}

bool Lexer::parse_literal(const char* word, std::size_t len) {
  // p_ moves along with i, so a mismatch leaves it on the wrong byte. After "nullx" it succeeds
  // with p_ at the "x", which is left to the caller's next step.
  for (std::size_t i = 0; i < len; ++i, ++p_) {
    if (p_ >= n_) return fail_eof("EOF while parsing a value");
    if (s_[p_] != word[i]) return fail(p_ + 1, "expected ident");
  }
  return true;
}

}  // namespace novra::core::json
