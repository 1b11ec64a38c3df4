#pragma once
// Value types and typed values of the WebAssembly runtime.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace novra::wasm {

// The byte values are the binary encoding of each type.
enum class ValType : uint8_t {
  I32 = 0x7F,
  I64 = 0x7E,
  F32 = 0x7D,
  F64 = 0x7C,
  V128 = 0x7B,
  FuncRef = 0x70,
  ExternRef = 0x6F,
};

const char* to_string(ValType t);
inline bool is_ref(ValType t) { return t == ValType::FuncRef || t == ValType::ExternRef; }

struct V128 {
  uint8_t bytes[16] = {};
  bool operator==(const V128& o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
};

class Function;

// A typed value. Numbers are kept as their bit patterns so that NaN payloads
// survive a round trip. A null reference has `ref_null` set; an externref
// otherwise carries the host's 64-bit payload (any value but UINT64_MAX), a
// funcref names a function that stays valid while the instance that owns it
// is alive.
struct Value {
  ValType type = ValType::I32;
  uint64_t bits = 0;  // i32 (zero-extended), i64, f32, f64 bits; externref payload; Function* for funcref
  V128 v128{};
  bool ref_null = false;

  static Value i32(int32_t v) { return {ValType::I32, static_cast<uint32_t>(v), {}, false}; }
  static Value i64(int64_t v) { return {ValType::I64, static_cast<uint64_t>(v), {}, false}; }
  static Value f32(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return {ValType::F32, b, {}, false};
  }
  static Value f64(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return {ValType::F64, b, {}, false};
  }
  static Value f32_bits(uint32_t b) { return {ValType::F32, b, {}, false}; }
  static Value f64_bits(uint64_t b) { return {ValType::F64, b, {}, false}; }
  static Value vec(const V128& v) { return {ValType::V128, 0, v, false}; }
  static Value null_ref(ValType t) { return {t, 0, {}, true}; }
  static Value externref(uint64_t payload) { return {ValType::ExternRef, payload, {}, false}; }
  static Value funcref(const Function* f) {
    return {ValType::FuncRef, reinterpret_cast<uintptr_t>(f), {}, f == nullptr};
  }

  int32_t as_i32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
  float as_f32() const {
    uint32_t b = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
  double as_f64() const {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  const Function* as_funcref() const { return ref_null ? nullptr : reinterpret_cast<const Function*>(bits); }
};

// Parameters and results of a function.
struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

std::string to_string(const FuncType& t);

struct Limits {
  uint64_t min = 0;
  bool has_max = false;
  uint64_t max = 0;
};

struct TableType {
  ValType elem = ValType::FuncRef;
  Limits limits;
};

struct MemoryType {
  Limits limits;  // in 64 KiB pages
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mut = false;
};

}  // namespace novra::wasm
