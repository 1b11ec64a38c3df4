#pragma once
// Test guests: .wat files under tests/guests, built to .wasm by wat2wasm.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "novra-wasm/runtime.hpp"

namespace novra::wasm::testing {

inline std::vector<uint8_t> guest_bytes(const std::string& name) {
  std::ifstream in(std::filesystem::path(NOVRA_WASM_GUEST_DIR) / (name + ".wasm"), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline Module guest_module(const std::string& name) {
  auto m = decode_module(guest_bytes(name));
  if (!m) throw std::runtime_error("guest " + name + ": " + m.error().message);
  return *m;
}

}  // namespace novra::wasm::testing
