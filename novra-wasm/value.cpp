/*
 * Turns value types and function signatures into readable text, with the signature overload
 * calling the single-type overload for each entry.
 */
#include "novra-wasm/value.hpp"

namespace novra::wasm {

const char* to_string(ValType t) {
  switch (t) {
    case ValType::I32: return "i32";
    case ValType::I64: return "i64";
    case ValType::F32: return "f32";
    case ValType::F64: return "f64";
    case ValType::V128: return "v128";
    case ValType::FuncRef: return "funcref";
    case ValType::ExternRef: return "externref";
  }
  // Reached only by a ValType holding a byte outside the enumerators, which a cast can produce.
  return "?";
}

std::string to_string(const FuncType& t) {
  std::string s = "(";
  for (size_t i = 0; i < t.params.size(); ++i) {
    // The separator goes before every entry but the first, so (i32, i64) -> () comes out for two
    // parameters and no results.
    if (i) s += ", ";
    s += to_string(t.params[i]);
  }
  s += ") -> (";
  for (size_t i = 0; i < t.results.size(); ++i) {
    if (i) s += ", ";
    s += to_string(t.results[i]);
  }
  return s + ")";
}

}  // namespace novra::wasm
