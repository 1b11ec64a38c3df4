#include "novra-plugins/frame_keys.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "novra-net/session_token.hpp"

namespace novra::plugins {

std::string FrameKeys::mint(std::string_view chip_id) {
  std::string key = net::new_session_token();
  std::lock_guard lock(mutex_);
  const auto held = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.chip_id == chip_id; });
  if (static_cast<std::size_t>(held) >= kMostPerChip) {
    entries_.erase(std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.chip_id == chip_id; }));
  }
  entries_.push_back({key, std::string(chip_id)});
  return key;
}

std::optional<std::string> FrameKeys::chip_of(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Every entry is compared in full, in constant time, so the time taken
  // tells nothing about how close a guess came.
  std::optional<std::string> found;
  for (const auto& e : entries_) {
    if (e.key.size() == key.size() && CRYPTO_memcmp(e.key.data(), key.data(), key.size()) == 0) found = e.chip_id;
  }
  return found;
}

void FrameKeys::drop_chip(std::string_view chip_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.chip_id == chip_id; });
}

}  // namespace novra::plugins
