#pragma once
// Memory blocks that a plug-in and its host pass to each other by handle.
//
// A handle is the offset of a block in an address space of the store's own,
// kept beside the guest's linear memory, so the guest can neither forge a
// block by writing its memory nor corrupt one by a stray store. Offsets
// start above zero (the handle 0 names no block) and are 8-aligned; freed
// ranges are reused first-fit and merged with free neighbours, so handles
// stay small however many blocks come and go.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins::abi {

class BlockStore {
 public:
  static constexpr uint64_t kFirstOffset = 64;
  static constexpr uint64_t kDefaultLimit = 1ull << 30;

  explicit BlockStore(uint64_t limit_bytes = kDefaultLimit) : limit_(limit_bytes) {}

  // A new zero-filled block; length 0 gives the handle 0 without a block.
  [[nodiscard]] std::expected<uint64_t, PluginError> allocate(uint64_t length);
  [[nodiscard]] std::expected<uint64_t, PluginError> allocate_with(std::span<const uint8_t> bytes);
  // Freeing the handle 0 or a handle already freed does nothing.
  void free(uint64_t handle);
  void clear();

  bool contains(uint64_t handle) const { return blocks_.contains(handle); }
  // The length of the block named by `handle`; 0 for the handle 0.
  [[nodiscard]] std::expected<uint64_t, PluginError> length(uint64_t handle) const;
  [[nodiscard]] std::expected<std::span<const uint8_t>, PluginError> bytes(uint64_t handle) const;
  [[nodiscard]] std::expected<std::span<uint8_t>, PluginError> bytes(uint64_t handle);
  // The whole block as UTF-8 text, refused when it is not well-formed.
  [[nodiscard]] std::expected<std::string_view, PluginError> text(uint64_t handle) const;

  // Byte access by address, where an address is a handle plus an offset
  // inside that block.
  [[nodiscard]] std::expected<std::span<uint8_t>, PluginError> at_address(uint64_t address, uint64_t length);

  uint64_t live_bytes() const { return live_bytes_; }
  size_t block_count() const { return blocks_.size(); }

 private:
  struct Block {
    uint64_t length = 0;  // what the owner asked for
    uint64_t span = 0;    // the address range it takes, rounded up to 8
    std::unique_ptr<uint8_t[]> data;
  };
  uint64_t take_range(uint64_t span);
  void release_range(uint64_t offset, uint64_t span);

  uint64_t limit_;
  uint64_t live_bytes_ = 0;
  uint64_t end_ = kFirstOffset;              // first offset never handed out
  std::map<uint64_t, Block> blocks_;         // by offset (= handle)
  std::map<uint64_t, uint64_t> free_;        // offset -> span, never adjacent to each other
};

}  // namespace novra::plugins::abi
