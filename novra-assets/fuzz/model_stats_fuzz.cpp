/*
 * Fuzzes the model counter: each input is written to a scratch file, counted from the path and
 * again from memory, and a trap marks a broken promise.
 */
#include "novra-assets/fuzz/fuzz_input.hpp"
#include "novra-assets/fuzz/fuzz_scratch.hpp"
#include "novra-assets/model_stats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace novra::assets;
  const auto input = fuzz::split_input(data, size, fuzz::kModelExtensions);
  const auto path = fuzz::write_input(input.ext, input.content.data(), input.content.size());
  auto result = asset_model_stats(path, input.ext);
  // A success must carry both counts, and a failure must open with its step's name.
  if (result && (!result->triCount || !result->meshCount)) __builtin_trap();
  if (!result && !result.error().text.starts_with("model_stats: ")) __builtin_trap();
  // The content already read gives the same answer as the file.
  auto again =
      asset_model_stats(path, input.content, input.ext);
  if (!fuzz::same_outcome(again, result)) __builtin_trap();
  return 0;
}
