// 128-bit SIMD, lane by lane. A v128 occupies two stack slots, low bytes in
// the lower slot. These run outside the main loop: SIMD code is rare in the
// guests we run, and a second dispatch keeps the main loop small.
#include "novra-wasm/simd.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace novra::wasm::detail {
namespace {

template <typename T>
using Lanes = std::array<T, 16 / sizeof(T)>;

template <typename T>
Lanes<T> get(const uint64_t* p) {
  Lanes<T> a;
  std::memcpy(a.data(), p, 16);
  return a;
}
template <typename T>
void put(uint64_t* p, const Lanes<T>& a) {
  std::memcpy(p, a.data(), 16);
}

template <typename T, typename F>
uint64_t* unary(uint64_t* sp, F f) {
  Lanes<T> a = get<T>(sp - 2);
  Lanes<T> r;
  for (size_t i = 0; i < a.size(); ++i) r[i] = static_cast<T>(f(a[i]));
  put(sp - 2, r);
  return sp;
}

template <typename T, typename F>
uint64_t* binary(uint64_t* sp, F f) {
  Lanes<T> b = get<T>(sp - 2);
  Lanes<T> a = get<T>(sp - 4);
  Lanes<T> r;
  for (size_t i = 0; i < a.size(); ++i) r[i] = static_cast<T>(f(a[i], b[i]));
  put(sp - 4, r);
  return sp - 2;
}

// Lane-wise comparison giving all-ones or all-zeros lanes of the same width.
template <typename T, typename F>
uint64_t* compare(uint64_t* sp, F f) {
  using M = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                    std::conditional_t<sizeof(T) == 4, int32_t, int64_t>, T>>;
  Lanes<T> b = get<T>(sp - 2);
  Lanes<T> a = get<T>(sp - 4);
  Lanes<M> r;
  for (size_t i = 0; i < a.size(); ++i) r[i] = f(a[i], b[i]) ? static_cast<M>(~M{0}) : M{0};
  put(sp - 4, r);
  return sp - 2;
}

template <typename T>
uint64_t* shift(uint64_t* sp, int kind) {
  uint32_t s = static_cast<uint32_t>(sp[-1]) & (sizeof(T) * 8 - 1);
  using S = std::make_signed_t<T>;
  using U = std::make_unsigned_t<T>;
  Lanes<U> a = get<U>(sp - 3);
  Lanes<U> r;
  for (size_t i = 0; i < a.size(); ++i) {
    if (kind == 0)
      r[i] = static_cast<U>(a[i] << s);
    else if (kind == 1)
      r[i] = static_cast<U>(static_cast<S>(a[i]) >> s);
    else
      r[i] = static_cast<U>(a[i] >> s);
  }
  put(sp - 3, r);
  return sp - 1;
}

template <typename T>
uint64_t* all_true(uint64_t* sp) {
  Lanes<T> a = get<T>(sp - 2);
  bool all = true;
  for (T v : a) all = all && v != 0;
  sp[-2] = all ? 1 : 0;
  return sp - 1;
}

template <typename T>
uint64_t* bitmask(uint64_t* sp) {
  using S = std::make_signed_t<T>;
  Lanes<S> a = get<S>(sp - 2);
  uint32_t m = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] < 0) m |= 1u << i;
  sp[-2] = m;
  return sp - 1;
}

template <typename T>
T sat(int64_t v) {
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Narrow the lanes of a then b (signed wide lanes W) into saturated N lanes.
template <typename W, typename N>
uint64_t* narrow(uint64_t* sp) {
  Lanes<W> b = get<W>(sp - 2);
  Lanes<W> a = get<W>(sp - 4);
  Lanes<N> r;
  size_t n = a.size();
  for (size_t i = 0; i < n; ++i) {
    r[i] = sat<N>(a[i]);
    r[n + i] = sat<N>(b[i]);
  }
  put(sp - 4, r);
  return sp - 2;
}

// Widen half the lanes of N into W (high selects the upper half).
template <typename N, typename W>
uint64_t* extend(uint64_t* sp, bool high) {
  Lanes<N> a = get<N>(sp - 2);
  Lanes<W> r;
  size_t off = high ? r.size() : 0;
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<W>(a[off + i]);
  put(sp - 2, r);
  return sp;
}

template <typename N, typename W>
uint64_t* extmul(uint64_t* sp, bool high) {
  Lanes<N> b = get<N>(sp - 2);
  Lanes<N> a = get<N>(sp - 4);
  Lanes<W> r;
  size_t off = high ? r.size() : 0;
  using U = std::make_unsigned_t<W>;
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<W>(static_cast<U>(static_cast<W>(a[off + i])) * static_cast<U>(static_cast<W>(b[off + i])));
  put(sp - 4, r);
  return sp - 2;
}

template <typename N, typename W>
uint64_t* extadd_pairwise(uint64_t* sp) {
  Lanes<N> a = get<N>(sp - 2);
  Lanes<W> r;
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<W>(static_cast<W>(a[2 * i]) + static_cast<W>(a[2 * i + 1]));
  put(sp - 2, r);
  return sp;
}

template <typename F>
F fmin_w(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <typename F>
F fmax_w(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
template <typename F, typename Fn>
F round_w(F x, Fn fn) {
  if (std::isnan(x)) return x + x;
  return fn(x);
}

template <typename I, typename F>
I trunc_sat(F x) {
  if (std::isnan(x)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * static_cast<F>(2);
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

template <typename T>
uint64_t* splat(uint64_t* sp) {
  T v;
  std::memcpy(&v, &sp[-1], sizeof(T));
  Lanes<T> r;
  r.fill(v);
  put(sp - 1, r);
  return sp + 1;
}

// Extract lane `lane` as type T, widened to the slot the way R says.
template <typename T, typename R>
uint64_t* extract(uint64_t* sp, uint32_t lane) {
  Lanes<T> a = get<T>(sp - 2);
  R v = static_cast<R>(a[lane]);
  uint64_t slot = 0;
  std::memcpy(&slot, &v, sizeof(R));
  sp[-2] = slot;
  return sp - 1;
}

template <typename T>
uint64_t* replace(uint64_t* sp, uint32_t lane) {
  T v;
  std::memcpy(&v, &sp[-1], sizeof(T));
  Lanes<T> a = get<T>(sp - 3);
  a[lane] = v;
  put(sp - 3, a);
  return sp - 1;
}

}  // namespace

uint64_t* simd_exec(const Instr* pc, uint64_t* sp) {
  using i8 = int8_t;
  using u8 = uint8_t;
  using i16 = int16_t;
  using u16 = uint16_t;
  using i32 = int32_t;
  using u32 = uint32_t;
  using i64 = int64_t;
  using u64 = uint64_t;
  const uint32_t lane = static_cast<uint32_t>(pc->b);
  switch (pc->a) {
    case 13: {  // i8x16.shuffle
      Lanes<u8> b = get<u8>(sp - 2);
      Lanes<u8> a = get<u8>(sp - 4);
      const auto* idx = reinterpret_cast<const uint8_t*>(pc + 1);
      Lanes<u8> r;
      for (int i = 0; i < 16; ++i) r[i] = idx[i] < 16 ? a[idx[i]] : b[idx[i] - 16];
      put(sp - 4, r);
      return sp - 2;
    }
    case 14: {  // i8x16.swizzle
      Lanes<u8> b = get<u8>(sp - 2);
      Lanes<u8> a = get<u8>(sp - 4);
      Lanes<u8> r;
      for (int i = 0; i < 16; ++i) r[i] = b[i] < 16 ? a[b[i]] : 0;
      put(sp - 4, r);
      return sp - 2;
    }
    case 15: return splat<u8>(sp);
    case 16: return splat<u16>(sp);
    case 17: return splat<u32>(sp);
    case 18: return splat<u64>(sp);
    case 19: return splat<u32>(sp);
    case 20: return splat<u64>(sp);
    case 21: return extract<i8, u32>(sp, lane);  // int8 to u32 sign-extends
    case 22: return extract<u8, u32>(sp, lane);
    case 23: return replace<u8>(sp, lane);
    case 24: return extract<i16, u32>(sp, lane);
    case 25: return extract<u16, u32>(sp, lane);
    case 26: return replace<u16>(sp, lane);
    case 27: return extract<u32, u32>(sp, lane);
    case 28: return replace<u32>(sp, lane);
    case 29: return extract<u64, u64>(sp, lane);
    case 30: return replace<u64>(sp, lane);
    case 31: return extract<u32, u32>(sp, lane);
    case 32: return replace<u32>(sp, lane);
    case 33: return extract<u64, u64>(sp, lane);
    case 34: return replace<u64>(sp, lane);

    case 35: return compare<i8>(sp, [](i8 a, i8 b) { return a == b; });
    case 36: return compare<i8>(sp, [](i8 a, i8 b) { return a != b; });
    case 37: return compare<i8>(sp, [](i8 a, i8 b) { return a < b; });
    case 38: return compare<u8>(sp, [](u8 a, u8 b) { return a < b; });
    case 39: return compare<i8>(sp, [](i8 a, i8 b) { return a > b; });
    case 40: return compare<u8>(sp, [](u8 a, u8 b) { return a > b; });
    case 41: return compare<i8>(sp, [](i8 a, i8 b) { return a <= b; });
    case 42: return compare<u8>(sp, [](u8 a, u8 b) { return a <= b; });
    case 43: return compare<i8>(sp, [](i8 a, i8 b) { return a >= b; });
    case 44: return compare<u8>(sp, [](u8 a, u8 b) { return a >= b; });
    case 45: return compare<i16>(sp, [](i16 a, i16 b) { return a == b; });
    case 46: return compare<i16>(sp, [](i16 a, i16 b) { return a != b; });
    case 47: return compare<i16>(sp, [](i16 a, i16 b) { return a < b; });
    case 48: return compare<u16>(sp, [](u16 a, u16 b) { return a < b; });
    case 49: return compare<i16>(sp, [](i16 a, i16 b) { return a > b; });
    case 50: return compare<u16>(sp, [](u16 a, u16 b) { return a > b; });
    case 51: return compare<i16>(sp, [](i16 a, i16 b) { return a <= b; });
    case 52: return compare<u16>(sp, [](u16 a, u16 b) { return a <= b; });
    case 53: return compare<i16>(sp, [](i16 a, i16 b) { return a >= b; });
    case 54: return compare<u16>(sp, [](u16 a, u16 b) { return a >= b; });
    case 55: return compare<i32>(sp, [](i32 a, i32 b) { return a == b; });
    case 56: return compare<i32>(sp, [](i32 a, i32 b) { return a != b; });
    case 57: return compare<i32>(sp, [](i32 a, i32 b) { return a < b; });
    case 58: return compare<u32>(sp, [](u32 a, u32 b) { return a < b; });
    case 59: return compare<i32>(sp, [](i32 a, i32 b) { return a > b; });
    case 60: return compare<u32>(sp, [](u32 a, u32 b) { return a > b; });
    case 61: return compare<i32>(sp, [](i32 a, i32 b) { return a <= b; });
    case 62: return compare<u32>(sp, [](u32 a, u32 b) { return a <= b; });
    case 63: return compare<i32>(sp, [](i32 a, i32 b) { return a >= b; });
    case 64: return compare<u32>(sp, [](u32 a, u32 b) { return a >= b; });
    case 65: return compare<float>(sp, [](float a, float b) { return a == b; });
    case 66: return compare<float>(sp, [](float a, float b) { return a != b; });
    case 67: return compare<float>(sp, [](float a, float b) { return a < b; });
    case 68: return compare<float>(sp, [](float a, float b) { return a > b; });
    case 69: return compare<float>(sp, [](float a, float b) { return a <= b; });
    case 70: return compare<float>(sp, [](float a, float b) { return a >= b; });
    case 71: return compare<double>(sp, [](double a, double b) { return a == b; });
    case 72: return compare<double>(sp, [](double a, double b) { return a != b; });
    case 73: return compare<double>(sp, [](double a, double b) { return a < b; });
    case 74: return compare<double>(sp, [](double a, double b) { return a > b; });
    case 75: return compare<double>(sp, [](double a, double b) { return a <= b; });
    case 76: return compare<double>(sp, [](double a, double b) { return a >= b; });

    case 77: return unary<u64>(sp, [](u64 a) { return ~a; });
    case 78: return binary<u64>(sp, [](u64 a, u64 b) { return a & b; });
    case 79: return binary<u64>(sp, [](u64 a, u64 b) { return a & ~b; });
    case 80: return binary<u64>(sp, [](u64 a, u64 b) { return a | b; });
    case 81: return binary<u64>(sp, [](u64 a, u64 b) { return a ^ b; });
    case 82: {  // v128.bitselect
      Lanes<u64> c = get<u64>(sp - 2);
      Lanes<u64> b = get<u64>(sp - 4);
      Lanes<u64> a = get<u64>(sp - 6);
      Lanes<u64> r;
      for (int i = 0; i < 2; ++i) r[i] = (a[i] & c[i]) | (b[i] & ~c[i]);
      put(sp - 6, r);
      return sp - 4;
    }
    case 83:
      sp[-2] = (sp[-2] | sp[-1]) != 0 ? 1 : 0;
      return sp - 1;

    case 94: {  // f32x4.demote_f64x2_zero
      Lanes<double> a = get<double>(sp - 2);
      Lanes<float> r{static_cast<float>(a[0]), static_cast<float>(a[1]), 0.0f, 0.0f};
      put(sp - 2, r);
      return sp;
    }
    case 95: {  // f64x2.promote_low_f32x4
      Lanes<float> a = get<float>(sp - 2);
      Lanes<double> r{static_cast<double>(a[0]), static_cast<double>(a[1])};
      put(sp - 2, r);
      return sp;
    }
    case 96: return unary<i8>(sp, [](i8 a) { return static_cast<u8>(a < 0 ? -a : a); });
    case 97: return unary<u8>(sp, [](u8 a) { return static_cast<u8>(0 - a); });
    case 98: return unary<u8>(sp, [](u8 a) { return std::popcount(a); });
    case 99: return all_true<u8>(sp);
    case 100: return bitmask<u8>(sp);
    case 101: return narrow<i16, i8>(sp);
    case 102: return narrow<i16, u8>(sp);
    case 103: return unary<float>(sp, [](float a) { return round_w(a, [](float v) { return std::ceil(v); }); });
    case 104: return unary<float>(sp, [](float a) { return round_w(a, [](float v) { return std::floor(v); }); });
    case 105: return unary<float>(sp, [](float a) { return round_w(a, [](float v) { return std::trunc(v); }); });
    case 106: return unary<float>(sp, [](float a) { return round_w(a, [](float v) { return std::nearbyint(v); }); });
    case 107: return shift<u8>(sp, 0);
    case 108: return shift<u8>(sp, 1);
    case 109: return shift<u8>(sp, 2);
    case 110: return binary<u8>(sp, [](u8 a, u8 b) { return a + b; });
    case 111: return binary<i8>(sp, [](i8 a, i8 b) { return sat<i8>(a + b); });
    case 112: return binary<u8>(sp, [](u8 a, u8 b) { return sat<u8>(a + b); });
    case 113: return binary<u8>(sp, [](u8 a, u8 b) { return a - b; });
    case 114: return binary<i8>(sp, [](i8 a, i8 b) { return sat<i8>(a - b); });
    case 115: return binary<u8>(sp, [](u8 a, u8 b) { return sat<u8>(a - b); });
    case 116: return unary<double>(sp, [](double a) { return round_w(a, [](double v) { return std::ceil(v); }); });
    case 117: return unary<double>(sp, [](double a) { return round_w(a, [](double v) { return std::floor(v); }); });
    case 118: return binary<i8>(sp, [](i8 a, i8 b) { return a < b ? a : b; });
    case 119: return binary<u8>(sp, [](u8 a, u8 b) { return a < b ? a : b; });
    case 120: return binary<i8>(sp, [](i8 a, i8 b) { return a > b ? a : b; });
    case 121: return binary<u8>(sp, [](u8 a, u8 b) { return a > b ? a : b; });
    case 122: return unary<double>(sp, [](double a) { return round_w(a, [](double v) { return std::trunc(v); }); });
    case 123: return binary<u8>(sp, [](u8 a, u8 b) { return (a + b + 1) >> 1; });
    case 124: return extadd_pairwise<i8, i16>(sp);
    case 125: return extadd_pairwise<u8, u16>(sp);
    case 126: return extadd_pairwise<i16, i32>(sp);
    case 127: return extadd_pairwise<u16, u32>(sp);

    case 128: return unary<i16>(sp, [](i16 a) { return static_cast<u16>(a < 0 ? -a : a); });
    case 129: return unary<u16>(sp, [](u16 a) { return static_cast<u16>(0 - a); });
    case 130: return binary<i16>(sp, [](i16 a, i16 b) { return sat<i16>((static_cast<int32_t>(a) * b + 0x4000) >> 15); });
    case 131: return all_true<u16>(sp);
    case 132: return bitmask<u16>(sp);
    case 133: return narrow<i32, i16>(sp);
    case 134: return narrow<i32, u16>(sp);
    case 135: return extend<i8, i16>(sp, false);
    case 136: return extend<i8, i16>(sp, true);
    case 137: return extend<u8, u16>(sp, false);
    case 138: return extend<u8, u16>(sp, true);
    case 139: return shift<u16>(sp, 0);
    case 140: return shift<u16>(sp, 1);
    case 141: return shift<u16>(sp, 2);
    case 142: return binary<u16>(sp, [](u16 a, u16 b) { return a + b; });
    case 143: return binary<i16>(sp, [](i16 a, i16 b) { return sat<i16>(a + b); });
    case 144: return binary<u16>(sp, [](u16 a, u16 b) { return sat<u16>(a + b); });
    case 145: return binary<u16>(sp, [](u16 a, u16 b) { return a - b; });
    case 146: return binary<i16>(sp, [](i16 a, i16 b) { return sat<i16>(a - b); });
    case 147: return binary<u16>(sp, [](u16 a, u16 b) { return sat<u16>(a - b); });
    case 148: return unary<double>(sp, [](double a) { return round_w(a, [](double v) { return std::nearbyint(v); }); });
    case 149: return binary<u16>(sp, [](u16 a, u16 b) { return static_cast<u32>(a) * b; });
    case 150: return binary<i16>(sp, [](i16 a, i16 b) { return a < b ? a : b; });
    case 151: return binary<u16>(sp, [](u16 a, u16 b) { return a < b ? a : b; });
    case 152: return binary<i16>(sp, [](i16 a, i16 b) { return a > b ? a : b; });
    case 153: return binary<u16>(sp, [](u16 a, u16 b) { return a > b ? a : b; });
    case 155: return binary<u16>(sp, [](u16 a, u16 b) { return (a + b + 1) >> 1; });
    case 156: return extmul<i8, i16>(sp, false);
    case 157: return extmul<i8, i16>(sp, true);
    case 158: return extmul<u8, u16>(sp, false);
    case 159: return extmul<u8, u16>(sp, true);

    case 160: return unary<i32>(sp, [](i32 a) { return static_cast<i32>(a < 0 ? 0u - static_cast<u32>(a) : static_cast<u32>(a)); });
    case 161: return unary<u32>(sp, [](u32 a) { return 0u - a; });
    case 163: return all_true<u32>(sp);
    case 164: return bitmask<u32>(sp);
    case 167: return extend<i16, i32>(sp, false);
    case 168: return extend<i16, i32>(sp, true);
    case 169: return extend<u16, u32>(sp, false);
    case 170: return extend<u16, u32>(sp, true);
    case 171: return shift<u32>(sp, 0);
    case 172: return shift<u32>(sp, 1);
    case 173: return shift<u32>(sp, 2);
    case 174: return binary<u32>(sp, [](u32 a, u32 b) { return a + b; });
    case 177: return binary<u32>(sp, [](u32 a, u32 b) { return a - b; });
    case 181: return binary<u32>(sp, [](u32 a, u32 b) { return a * b; });
    case 182: return binary<i32>(sp, [](i32 a, i32 b) { return a < b ? a : b; });
    case 183: return binary<u32>(sp, [](u32 a, u32 b) { return a < b ? a : b; });
    case 184: return binary<i32>(sp, [](i32 a, i32 b) { return a > b ? a : b; });
    case 185: return binary<u32>(sp, [](u32 a, u32 b) { return a > b ? a : b; });
    case 186: {  // i32x4.dot_i16x8_s
      Lanes<i16> b = get<i16>(sp - 2);
      Lanes<i16> a = get<i16>(sp - 4);
      Lanes<u32> r;
      for (int i = 0; i < 4; ++i)
        r[i] = static_cast<u32>(static_cast<i32>(a[2 * i]) * b[2 * i]) +
               static_cast<u32>(static_cast<i32>(a[2 * i + 1]) * b[2 * i + 1]);
      put(sp - 4, r);
      return sp - 2;
    }
    case 188: return extmul<i16, i32>(sp, false);
    case 189: return extmul<i16, i32>(sp, true);
    case 190: return extmul<u16, u32>(sp, false);
    case 191: return extmul<u16, u32>(sp, true);

    case 192: return unary<i64>(sp, [](i64 a) { return static_cast<i64>(a < 0 ? 0ull - static_cast<u64>(a) : static_cast<u64>(a)); });
    case 193: return unary<u64>(sp, [](u64 a) { return 0ull - a; });
    case 195: return all_true<u64>(sp);
    case 196: return bitmask<u64>(sp);
    case 199: return extend<i32, i64>(sp, false);
    case 200: return extend<i32, i64>(sp, true);
    case 201: return extend<u32, u64>(sp, false);
    case 202: return extend<u32, u64>(sp, true);
    case 203: return shift<u64>(sp, 0);
    case 204: return shift<u64>(sp, 1);
    case 205: return shift<u64>(sp, 2);
    case 206: return binary<u64>(sp, [](u64 a, u64 b) { return a + b; });
    case 209: return binary<u64>(sp, [](u64 a, u64 b) { return a - b; });
    case 213: return binary<u64>(sp, [](u64 a, u64 b) { return a * b; });
    case 214: return compare<i64>(sp, [](i64 a, i64 b) { return a == b; });
    case 215: return compare<i64>(sp, [](i64 a, i64 b) { return a != b; });
    case 216: return compare<i64>(sp, [](i64 a, i64 b) { return a < b; });
    case 217: return compare<i64>(sp, [](i64 a, i64 b) { return a > b; });
    case 218: return compare<i64>(sp, [](i64 a, i64 b) { return a <= b; });
    case 219: return compare<i64>(sp, [](i64 a, i64 b) { return a >= b; });
    case 220: return extmul<i32, i64>(sp, false);
    case 221: return extmul<i32, i64>(sp, true);
    case 222: return extmul<u32, u64>(sp, false);
    case 223: return extmul<u32, u64>(sp, true);

    case 224: return unary<u32>(sp, [](u32 a) { return a & 0x7FFFFFFFu; });
    case 225: return unary<u32>(sp, [](u32 a) { return a ^ 0x80000000u; });
    case 227: return unary<float>(sp, [](float a) { return std::sqrt(a); });
    case 228: return binary<float>(sp, [](float a, float b) { return a + b; });
    case 229: return binary<float>(sp, [](float a, float b) { return a - b; });
    case 230: return binary<float>(sp, [](float a, float b) { return a * b; });
    case 231: return binary<float>(sp, [](float a, float b) { return a / b; });
    case 232: return binary<float>(sp, [](float a, float b) { return fmin_w(a, b); });
    case 233: return binary<float>(sp, [](float a, float b) { return fmax_w(a, b); });
    case 234: return binary<float>(sp, [](float a, float b) { return b < a ? b : a; });
    case 235: return binary<float>(sp, [](float a, float b) { return a < b ? b : a; });
    case 236: return unary<u64>(sp, [](u64 a) { return a & 0x7FFFFFFFFFFFFFFFull; });
    case 237: return unary<u64>(sp, [](u64 a) { return a ^ 0x8000000000000000ull; });
    case 239: return unary<double>(sp, [](double a) { return std::sqrt(a); });
    case 240: return binary<double>(sp, [](double a, double b) { return a + b; });
    case 241: return binary<double>(sp, [](double a, double b) { return a - b; });
    case 242: return binary<double>(sp, [](double a, double b) { return a * b; });
    case 243: return binary<double>(sp, [](double a, double b) { return a / b; });
    case 244: return binary<double>(sp, [](double a, double b) { return fmin_w(a, b); });
    case 245: return binary<double>(sp, [](double a, double b) { return fmax_w(a, b); });
    case 246: return binary<double>(sp, [](double a, double b) { return b < a ? b : a; });
    case 247: return binary<double>(sp, [](double a, double b) { return a < b ? b : a; });
    case 248: {
      Lanes<float> a = get<float>(sp - 2);
      Lanes<i32> r;
      for (int i = 0; i < 4; ++i) r[i] = trunc_sat<i32>(a[i]);
      put(sp - 2, r);
      return sp;
    }
    case 249: {
      Lanes<float> a = get<float>(sp - 2);
      Lanes<u32> r;
      for (int i = 0; i < 4; ++i) r[i] = trunc_sat<u32>(a[i]);
      put(sp - 2, r);
      return sp;
    }
    case 250: {
      Lanes<i32> a = get<i32>(sp - 2);
      Lanes<float> r;
      for (int i = 0; i < 4; ++i) r[i] = static_cast<float>(a[i]);
      put(sp - 2, r);
      return sp;
    }
    case 251: {
      Lanes<u32> a = get<u32>(sp - 2);
      Lanes<float> r;
      for (int i = 0; i < 4; ++i) r[i] = static_cast<float>(a[i]);
      put(sp - 2, r);
      return sp;
    }
    case 252: {
      Lanes<double> a = get<double>(sp - 2);
      Lanes<i32> r{trunc_sat<i32>(a[0]), trunc_sat<i32>(a[1]), 0, 0};
      put(sp - 2, r);
      return sp;
    }
    case 253: {
      Lanes<double> a = get<double>(sp - 2);
      Lanes<u32> r{trunc_sat<u32>(a[0]), trunc_sat<u32>(a[1]), 0, 0};
      put(sp - 2, r);
      return sp;
    }
    case 254: {
      Lanes<i32> a = get<i32>(sp - 2);
      Lanes<double> r{static_cast<double>(a[0]), static_cast<double>(a[1])};
      put(sp - 2, r);
      return sp;
    }
    case 255: {
      Lanes<u32> a = get<u32>(sp - 2);
      Lanes<double> r{static_cast<double>(a[0]), static_cast<double>(a[1])};
      put(sp - 2, r);
      return sp;
    }
  }
  // The validator admits only the sub-opcodes handled above.
  __builtin_trap();
}

uint64_t* simd_mem(const Instr* pc, uint64_t* sp, uint8_t* mem, uint64_t mem_size) {
  const uint32_t sub = pc->a;
  const uint64_t offset = static_cast<uint32_t>(pc->b);
  const uint32_t lane = static_cast<uint32_t>(pc->b >> 32);
  auto in_bounds = [&](uint64_t ea, uint64_t n) { return ea + n <= mem_size; };

  if (sub == 11 || (sub >= 84 && sub <= 91)) {
    // Forms with a v128 operand above the address.
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(sp[-3])) + offset;
    uint8_t v[16];
    std::memcpy(v, sp - 2, 16);
    if (sub == 11) {
      if (!in_bounds(ea, 16)) return nullptr;
      std::memcpy(mem + ea, v, 16);
      return sp - 3;
    }
    static constexpr uint8_t kWidth[] = {1, 2, 4, 8};
    uint32_t w = kWidth[(sub - 84) % 4];
    if (!in_bounds(ea, w)) return nullptr;
    if (sub >= 88) {
      std::memcpy(mem + ea, v + lane * w, w);
      return sp - 3;
    }
    std::memcpy(v + lane * w, mem + ea, w);
    std::memcpy(sp - 3, v, 16);
    return sp - 1;
  }

  uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(sp[-1])) + offset;
  uint8_t r[16] = {};
  auto widen = [&](auto narrow_tag, auto wide_tag) -> bool {
    using N = decltype(narrow_tag);
    using W = decltype(wide_tag);
    if (!in_bounds(ea, 8)) return false;
    Lanes<W> out;
    for (size_t i = 0; i < out.size(); ++i) {
      N v;
      std::memcpy(&v, mem + ea + i * sizeof(N), sizeof(N));
      out[i] = static_cast<W>(v);
    }
    std::memcpy(r, out.data(), 16);
    return true;
  };
  auto splat_n = [&](uint32_t w) -> bool {
    if (!in_bounds(ea, w)) return false;
    for (uint32_t i = 0; i < 16; i += w) std::memcpy(r + i, mem + ea, w);
    return true;
  };
  bool ok = false;
  switch (sub) {
    case 0:
      ok = in_bounds(ea, 16);
      if (ok) std::memcpy(r, mem + ea, 16);
      break;
    case 1: ok = widen(int8_t{}, int16_t{}); break;
    case 2: ok = widen(uint8_t{}, uint16_t{}); break;
    case 3: ok = widen(int16_t{}, int32_t{}); break;
    case 4: ok = widen(uint16_t{}, uint32_t{}); break;
    case 5: ok = widen(int32_t{}, int64_t{}); break;
    case 6: ok = widen(uint32_t{}, uint64_t{}); break;
    case 7: ok = splat_n(1); break;
    case 8: ok = splat_n(2); break;
    case 9: ok = splat_n(4); break;
    case 10: ok = splat_n(8); break;
    case 92:
      ok = in_bounds(ea, 4);
      if (ok) std::memcpy(r, mem + ea, 4);
      break;
    case 93:
      ok = in_bounds(ea, 8);
      if (ok) std::memcpy(r, mem + ea, 8);
      break;
    default:
      __builtin_trap();
  }
  if (!ok) return nullptr;
  std::memcpy(sp - 1, r, 16);
  return sp + 1;
}

}  // namespace novra::wasm::detail
