#pragma once
// A bounds-checked window onto a guest's linear memory, valid for the length
// of one host call (the guest cannot grow its memory while the host runs).
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace novra::wasm {

class GuestMemory {
 public:
  GuestMemory() = default;
  explicit GuestMemory(std::span<uint8_t> bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }

  // Computed in 64 bits so that address + length never wraps.
  bool contains(uint64_t address, uint64_t length) const {
    return address <= bytes_.size() && length <= bytes_.size() - address;
  }

  std::optional<std::span<uint8_t>> range(uint64_t address, uint64_t length) const {
    if (!contains(address, length)) return std::nullopt;
    return bytes_.subspan(address, length);
  }

  std::optional<std::string_view> text(uint64_t address, uint64_t length) const {
    auto r = range(address, length);
    if (!r) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(r->data()), r->size());
  }

  template <typename T>
  std::optional<T> load(uint64_t address) const {
    if (!contains(address, sizeof(T))) return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + address, sizeof(T));  // guest memory is little-endian, as is the host
    return value;
  }

  template <typename T>
  bool store(uint64_t address, T value) const {
    if (!contains(address, sizeof(T))) return false;
    std::memcpy(bytes_.data() + address, &value, sizeof(T));
    return true;
  }

  bool write(uint64_t address, std::span<const uint8_t> data) const {
    if (!contains(address, data.size())) return false;
    if (!data.empty()) std::memcpy(bytes_.data() + address, data.data(), data.size());
    return true;
  }

 private:
  std::span<uint8_t> bytes_;
};

}  // namespace novra::wasm
