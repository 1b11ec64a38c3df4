#pragma once
// This device's identity in one catalog store ("device.json"): its id, the
// machine fingerprint it was made for, and the device clock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

struct DeviceIdentity {
  std::string deviceId;
  std::string fingerprint;
  std::int64_t hlc = 0;
  std::optional<std::string> displayName;
  bool operator==(const DeviceIdentity&) const = default;
};

[[nodiscard]] core::json::Result<DeviceIdentity> read_device_identity(core::json::ValueRef v);
void write_json(core::json::Writer& w, const DeviceIdentity& d);
[[nodiscard]] std::expected<void, StoreError> write_device_identity(const DeviceIdentity& identity, const std::filesystem::path& path);

}  // namespace novra::stores
