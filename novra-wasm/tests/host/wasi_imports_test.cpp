/*
 * Checks the WASI functions as imports of real modules. One test links a guest that imports them
 * by the dozen, and the other runs a small hand-assembled module that exits. Both decode a module,
 * fill an Imports through add_wasi_imports and instantiate; the WasiState is shared with those
 * imports, so the test can still ask it why a call ended.
 */
#include "novra-wasm/wasi/wasi_imports.hpp"

#include <gtest/gtest.h>

#include <set>

#include "novra-wasm/tests/host/guest_paths.hpp"
#include "novra-wasm/wasi/wasi_functions.hpp"

namespace novra::wasm::wasi {
namespace {

TEST(WasiImports, EveryFunctionTheCLibraryDeclaresLinksWithItsType) {
  auto module = decode_module(testing::read_bytes(testing::guest_path("wasi_all.wasm")));
  ASSERT_TRUE(module) << module.error().message;
  std::set<std::string> imported;
  for (const auto& i : module->imports())
    if (i.module == module_name) imported.insert(i.name);
  EXPECT_EQ(imported.size(), 45u);

  Imports imports;
  add_wasi_imports(imports, std::make_shared<WasiState>(WasiConfig{}));
  // Linking compares each import's type with the function offered, so success here is the type
  // check itself.
  auto instance = instantiate(*module, imports);
  ASSERT_TRUE(instance) << instance.error().message;
}

TEST(WasiImports, ProcExitEndsTheCallAndLeavesItsCode) {
  // (func (export "run") (call $proc_exit (i32.const 9)) unreachable)
  const std::vector<uint8_t> wasm = {
      0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x08, 0x02, 0x60, 0x01, 0x7f, 0x00, 0x60, 0x00, 0x00,
      0x02, 0x24, 0x01, 0x16, 'w', 'a', 's', 'i', '_', 's', 'n', 'a', 'p', 's', 'h', 'o', 't', '_', 'p', 'r', 'e',
      'v', 'i', 'e', 'w', '1', 0x09, 'p', 'r', 'o', 'c', '_', 'e', 'x', 'i', 't', 0x00, 0x00,
      0x03, 0x02, 0x01, 0x01,
      0x07, 0x07, 0x01, 0x03, 'r', 'u', 'n', 0x00, 0x01,
      0x0a, 0x09, 0x01, 0x07, 0x00, 0x41, 0x09, 0x10, 0x00, 0x00, 0x0b,
  };
  auto module = decode_module(wasm);
  ASSERT_TRUE(module) << module.error().message;
  auto state = std::make_shared<WasiState>(WasiConfig{});
  Imports imports;
  add_wasi_imports(imports, state);
  auto instance = instantiate(*module, imports);
  ASSERT_TRUE(instance) << instance.error().message;
  auto r = (*instance)->call("run", std::span<const Value>());
  ASSERT_FALSE(r) << "the unreachable after proc_exit never runs";
  // The failed call carries only a fixed text; the exit code 9 has to be fetched from the state.
  EXPECT_EQ(r.error().message, exit_failure_text);
  auto stop = state->take_stop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, Stop::Kind::exit);
  EXPECT_EQ(stop->exit_code, 9u);
  // Taking the stop clears it, so an old exit cannot be mistaken for the outcome of a later call.
  EXPECT_FALSE(state->take_stop());
}

}  // namespace
}  // namespace novra::wasm::wasi
