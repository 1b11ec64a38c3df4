/*
 * Finds embedded files by binary search over sorted entries and unpacks their Brotli streams on
 * request. The table holds views of the blob, the entries and the digests and copies none of them;
 * each successful get decodes anew into a buffer that the caller owns.
 */
#include "novra-ui/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace novra::ui {

AssetTable::AssetTable(const unsigned char* blob, std::span<const EmbeddedAsset> entries,
                       std::span<const std::string_view> script_digests)
    : blob_(blob), entries_(entries), digests_(script_digests) {}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Relies on the entries being sorted by key; an entry out of order could be missed although it
  // is present.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  // The search yields the first key not less than the wanted one, which may be a neighbour, so
  // equality is checked.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decode(std::span(blob_ + e->offset, e->size));
}

std::vector<AssetView> AssetTable::iter() const {
  std::vector<AssetView> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back({e.key, std::span(blob_ + e.offset, e.size)});
  return out;
}

std::vector<std::string_view> AssetTable::script_digests(std::string_view) const {
  std::vector<std::string_view> out;
  for (auto d : digests_) {
    if (!d.empty()) out.push_back(d);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  // Output is collected in pieces of up to 64 KiB, as the unpacked size is not known beforehand.
  std::uint8_t buffer[1 << 16];
  for (;;) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, because the last call can deliver bytes along with
    // success.
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // trailing bytes: not one whole stream
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the stream ends early
  }
}

}  // namespace novra::ui
