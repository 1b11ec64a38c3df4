#pragma once
// A bounds-checked cursor over the bytes of a binary module. Failures throw
// DecodeFailure, which the decoder turns into an Error at its edge.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "novra-core/text.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm::detail {

struct DecodeFailure {
  ErrorKind kind;
  std::string message;
};

[[noreturn]] inline void malformed(std::string msg) { throw DecodeFailure{ErrorKind::Malformed, std::move(msg)}; }
[[noreturn]] inline void invalid(std::string msg) { throw DecodeFailure{ErrorKind::Invalid, std::move(msg)}; }

class Reader {
 public:
  Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool at_end() const { return p_ == end_; }
  const uint8_t* pos() const { return p_; }

  uint8_t u8() {
    if (p_ == end_) malformed("unexpected end");
    return *p_++;
  }
  uint8_t peek() const {
    if (p_ == end_) malformed("unexpected end");
    return *p_;
  }
  uint32_t u32() { return static_cast<uint32_t>(uleb(32)); }
  uint64_t u64() { return uleb(64); }
  int32_t s32() { return static_cast<int32_t>(sleb(32)); }
  int64_t s64() { return sleb(64); }
  int64_t s33() { return sleb(33); }

  uint32_t fixed32() {
    need(4);
    uint32_t v;
    std::memcpy(&v, p_, 4);
    p_ += 4;
    return v;
  }
  uint64_t fixed64() {
    need(8);
    uint64_t v;
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }
  void bytes(void* out, size_t n) {
    need(n);
    std::memcpy(out, p_, n);
    p_ += n;
  }
  const uint8_t* skip(size_t n) {
    need(n);
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  // A vector count, bounded by the bytes left: every element takes at least
  // `min_elem_bytes` bytes, so a larger count cannot be honest.
  uint32_t count(size_t min_elem_bytes = 1) {
    uint32_t n = u32();
    if (min_elem_bytes > 0 && n > remaining() / min_elem_bytes) malformed("unexpected end of section or function");
    return n;
  }
  std::string name() {
    uint32_t n = u32();
    if (n > remaining()) malformed("unexpected end");
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    if (!core::valid_utf8(s)) malformed("malformed UTF-8 encoding");
    return s;
  }

 private:
  void need(size_t n) const {
    if (remaining() < n) malformed("unexpected end");
  }
  uint64_t uleb(int bits) {
    uint64_t result = 0;
    int shift = 0;
    for (;;) {
      if (p_ == end_) malformed("unexpected end");
      uint8_t b = *p_++;
      if (shift + 7 >= bits && shift < bits) {
        // Last permitted byte: no continuation and no bits past the width.
        int used = bits - shift;
        if (b & 0x80) malformed("integer representation too long");
        if (used < 7 && (b >> used) != 0) malformed("integer too large");
        return result | (static_cast<uint64_t>(b) << shift);
      }
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) return result;
    }
  }
  int64_t sleb(int bits) {
    uint64_t result = 0;
    int shift = 0;
    for (;;) {
      if (p_ == end_) malformed("unexpected end");
      uint8_t b = *p_++;
      if (shift + 7 >= bits) {
        int used = bits - shift;  // 1..7 value bits in this byte
        if (b & 0x80) malformed("integer representation too long");
        // The unused bits must repeat the sign bit.
        int sign = (b >> (used - 1)) & 1;
        uint8_t rest = static_cast<uint8_t>((b & 0x7F) >> used);
        uint8_t expect = sign ? static_cast<uint8_t>(0x7F >> used) : 0;
        if (rest != expect) malformed("integer too large");
        result |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
        if (shift < 64 && sign) result |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(result);
      }
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        if (shift < 64 && (b & 0x40)) result |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(result);
      }
    }
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace novra::wasm::detail
