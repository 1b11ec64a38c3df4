/*
 * Hands out zero-filled blocks under numeric handles and finds them again by handle or by an
 * address inside them. Offsets are pure bookkeeping: take_range and release_range manage the
 * numbers, while the bytes of each block sit in a heap allocation of their own. blocks_, free_,
 * live_bytes_ and end_ have to change together, as allocate and free do. Spans and views given out
 * point into a block and dangle once it is freed or the store cleared.
 */
#include "novra-plugins/abi/block_store.hpp"

#include <cstring>
#include <new>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"

namespace novra::plugins::abi {
namespace {

std::string no_block(uint64_t handle) { return fmt::format("memory handle {} names no block", handle); }

}  // namespace

// Takes the front of the lowest free range that is large enough and puts the remainder back: with
// 64 -> 32 free, a span of 8 returns 64 and leaves 72 -> 24. If none fits, end_ moves up.
uint64_t BlockStore::take_range(uint64_t span) {
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < span) continue;
    uint64_t offset = it->first;
    uint64_t rest = it->second - span;
    free_.erase(it);
    if (rest > 0) free_.emplace(offset + span, rest);
    return offset;
  }
  uint64_t offset = end_;
  end_ += span;
  return offset;
}

// Joins the range with its neighbours above and below. With 64 -> 8 and 80 -> 8 free, releasing 8
// at 72 gives first 72 -> 16, then 64 -> 24; if end_ is 88, it drops to 64 and nothing is entered.
void BlockStore::release_range(uint64_t offset, uint64_t span) {
  auto next = free_.lower_bound(offset);
  if (next != free_.end() && offset + span == next->first) {
    span += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      span += prev->second;
      free_.erase(prev);
    }
  }
  if (offset + span == end_) {
    end_ = offset;  // a free range at the top goes back to the unused space
    return;
  }
  free_.emplace(offset, span);
}

std::expected<uint64_t, PluginError> BlockStore::allocate(uint64_t length) {
  if (length == 0) return 0;
  // Compared by subtraction because live_bytes_ + length could wrap around; the first test keeps
  // limit_ - length from doing so.
  if (length > limit_ || live_bytes_ > limit_ - length)
    return std::unexpected(PluginError{fmt::format("cannot allocate a block of {} bytes: the plug-in's blocks would pass {} bytes",
                                       length, limit_)});
  // Rounds up to a multiple of 8, which keeps later offsets aligned: 13 + 7 is 20, and clearing
  // the low three bits gives 16.
  uint64_t span = (length + 7) & ~uint64_t{7};
  Block block{length, span, nullptr};
  // Memory comes before the range and the counters, so a failed allocation leaves the store
  // unchanged.
  block.data.reset(new (std::nothrow) uint8_t[length]());
  if (!block.data) return std::unexpected(PluginError{fmt::format("cannot allocate a block of {} bytes", length)});
  uint64_t offset = take_range(span);
  live_bytes_ += length;
  blocks_.emplace(offset, std::move(block));
  return offset;
}

std::expected<uint64_t, PluginError> BlockStore::allocate_with(std::span<const uint8_t> bytes) {
  auto handle = allocate(bytes.size());
  // Handle 0 has no entry in blocks_, so at() below would throw for it.
  if (!handle || *handle == 0) return handle;
  std::memcpy(blocks_.at(*handle).data.get(), bytes.data(), bytes.size());
  return handle;
}

void BlockStore::free(uint64_t handle) {
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return;
  live_bytes_ -= it->second.length;
  uint64_t span = it->second.span;
  blocks_.erase(it);
  release_range(handle, span);
}

// Numbering starts over at kFirstOffset, so a handle kept from before may later name a different
// block.
void BlockStore::clear() {
  blocks_.clear();
  free_.clear();
  live_bytes_ = 0;
  end_ = kFirstOffset;
}

std::expected<uint64_t, PluginError> BlockStore::length(uint64_t handle) const {
  if (handle == 0) return 0;
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return std::unexpected(PluginError{no_block(handle)});
  return it->second.length;
}

std::expected<std::span<const uint8_t>, PluginError> BlockStore::bytes(uint64_t handle) const {
  if (handle == 0) return std::span<const uint8_t>();
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return std::unexpected(PluginError{no_block(handle)});
  return std::span<const uint8_t>(it->second.data.get(), it->second.length);
}

std::expected<std::span<uint8_t>, PluginError> BlockStore::bytes(uint64_t handle) {
  if (handle == 0) return std::span<uint8_t>();
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return std::unexpected(PluginError{no_block(handle)});
  return std::span<uint8_t>(it->second.data.get(), it->second.length);
}

std::expected<std::string_view, PluginError> BlockStore::text(uint64_t handle) const {
  auto b = TRY(bytes(handle));
  std::string_view t(reinterpret_cast<const char*>(b.data()), b.size());
  if (!core::valid_utf8(t)) return std::unexpected(PluginError{fmt::format("memory block {} is not valid UTF-8", handle)});
  return t;
}

std::expected<std::span<uint8_t>, PluginError> BlockStore::at_address(uint64_t address, uint64_t length) {
  // upper_bound finds the first block that starts after the address, so only the one before it can
  // contain it. With 13 bytes at 64, address 70 is offset 6 and leaves 7 bytes to access.
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return std::unexpected(PluginError{fmt::format("address {} is outside every memory block", address)});
  --it;
  uint64_t offset = address - it->first;
  const Block& b = it->second;
  // The padding between length and span is out of bounds; an offset equal to the length passes
  // only for an access of 0 bytes.
  if (offset > b.length || length > b.length - offset)
    return std::unexpected(PluginError{fmt::format("access of {} bytes at address {} is outside memory block {} of {} bytes",
                                       length, address, it->first, b.length)});
  return std::span<uint8_t>(b.data.get() + offset, length);
}

}  // namespace novra::plugins::abi
