#pragma once
// Keys that let a chip's framed page load the files of its bound folders.
// Every chip frame has the same opaque origin and may change its own
// address, so a request from a frame says nothing about its chip. The
// trusted page asks for a key for the chip of each frame it makes and hands
// it over on that frame's own channel; a request that shows the key is that
// chip's. Keys live in memory for the program's run and go with the chip
// (removed or disabled).
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novra::plugins {

class FrameKeys {
 public:
  // Frames of one chip that may hold a key at once; the oldest key goes
  // when another is made.
  static constexpr std::size_t kMostPerChip = 64;

  // A new key for the chip: 64 random hexadecimal digits.
  std::string mint(std::string_view chip_id);
  // The chip the key was made for; none for a key never made or dropped.
  std::optional<std::string> chip_of(std::string_view key) const;
  void drop_chip(std::string_view chip_id);

 private:
  struct Entry {
    std::string key;
    std::string chip_id;
  };
  mutable std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace novra::plugins
