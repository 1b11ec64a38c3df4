#pragma once
// The web interface compiled into the program: one Brotli stream per file of
// the interface's build output, looked up by exact key ("/index.html",
// "/assets/main-<hash>.js"). Read-only, shared by every thread without locks.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace novra::ui {

struct EmbeddedAsset {
  std::string_view key;
  std::uint64_t offset = 0;  // into the table's blob
  std::uint64_t size = 0;    // compressed bytes
};

struct AssetView {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

class AssetTable {
 public:
  // `entries` sorted by key, byte-wise; all three outlive the table.
  AssetTable(const unsigned char* blob, std::span<const EmbeddedAsset> entries,
             std::span<const std::string_view> script_digests);

  // The file's bytes, decompressed whole into a new buffer; nothing for a key
  // that is not in the table (or whose stream is damaged).
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Every entry, compressed, in table order.
  std::vector<AssetView> iter() const;
  std::size_t size() const { return entries_.size(); }
  // Digests of the pages' inline scripts, for a content-security policy;
  // no page has digests of its own.
  std::vector<std::string_view> script_digests(std::string_view page_key) const;

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  const unsigned char* blob_;
  std::span<const EmbeddedAsset> entries_;
  std::span<const std::string_view> digests_;
};

// The table generated from the interface's build.
const AssetTable& embedded_assets();

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace novra::ui
