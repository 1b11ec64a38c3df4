// Runs one export of a freestanding module under novra-wasm and prints its
// i32 result and the time the call took, for compare.sh.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "novra-wasm/runtime.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: {} MODULE.wasm EXPORT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  auto module = novra::wasm::decode_module(bytes);
  if (!module) {
    fmt::print(stderr, "{}: {}\n", argv[1], module.error().message);
    return 1;
  }
  auto inst = novra::wasm::instantiate(*module, {});
  if (!inst) {
    fmt::print(stderr, "{}: {}\n", argv[1], inst.error().message);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  auto r = (*inst)->call(argv[2], {});
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    fmt::print(stderr, "{}: {}\n", argv[2], r.error().message);
    return 1;
  }
  fmt::print("{} {:.6f}\n", static_cast<uint32_t>((*r)[0].as_i32()), took);
  return 0;
}
