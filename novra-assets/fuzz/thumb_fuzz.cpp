/*
 * Makes a thumbnail twice from one fuzz input, first from a file written to scratch and then from
 * the same bytes in memory, and traps when a side is zero or above 64, an error lacks its prefix,
 * or the two outcomes differ.
 */
#include <filesystem>

#include "novra-assets/fuzz/fuzz_input.hpp"
#include "novra-assets/fuzz/fuzz_scratch.hpp"
#include "novra-assets/thumb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace novra::assets;
  const auto input = fuzz::split_input(data, size, fuzz::kImageExtensions);
  const auto path = fuzz::write_input(input.ext, input.content.data(), input.content.size());
  const auto pool = fuzz::scratch_dir() / "pool";
  auto result = asset_make_thumb(path, input.ext, "00ff", 64, pool);
  if (result && (result->width == 0 || result->height == 0 || result->width > 64 || result->height > 64))
    __builtin_trap();
  if (!result && !result.error().text.starts_with("make_thumb")) __builtin_trap();
  std::error_code ec;
  // Emptying the pool keeps files left by the first run from influencing the second.
  std::filesystem::remove_all(pool, ec);
  // The content already read gives the same answer as the file.
  auto again = asset_make_thumb(path, input.content, input.ext, "00ff", 64, pool);
  if (!fuzz::same_outcome(again, result)) __builtin_trap();
  std::filesystem::remove_all(pool, ec);
  return 0;
}
