/*
 * Describes a machine in plain value types nested under DeviceProfile, with the functions that
 * read and write them as JSON and a store that pairs a profile with its file. An empty optional
 * stands for a fact that isn't known, and an empty vector for a list with nothing in it. Equality
 * compares field by field and includes capturedAt, so two captures of an unchanged machine at
 * different times aren't equal.
 */
#pragma once
// What this machine is: the device profile and its document
// "device-profile.json" under the data root.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::device {

// The order is the index into the word table in device_profile.cpp, used for reading and writing.
// A new value needs a word at the same position.
enum class GpuVendor { nvidia, amd, intel, other };
// Tied to its own word table by position in the same way.
enum class NetKind { wifi, ethernet, other };

struct CpuInfo {
  std::string name;
  std::optional<std::int64_t> coresPhysical;
  std::optional<std::int64_t> coresLogical;
  bool operator==(const CpuInfo&) const = default;
};

struct MemoryModule {
  std::int64_t capacityBytes = 0;
  std::optional<std::int64_t> speedMhz;
  std::optional<std::string> manufacturer;
  bool operator==(const MemoryModule&) const = default;
};

struct MemoryInfo {
  // Stands on its own and isn't the sum of the modules: the Linux probe sets it while leaving the
  // list empty.
  std::int64_t totalBytes = 0;
  std::vector<MemoryModule> modules;
  bool operator==(const MemoryInfo&) const = default;
};

struct GpuInfo {
  std::string name;
  GpuVendor vendor = GpuVendor::other;
  std::optional<std::string> driverVersion;
  // The probe sets this when the device id starts with PCI\, and only such GPUs take part in the
  // NVIDIA steps.
  bool isReal = false;
  // In bytes. The probe fills it from nvidia-smi, so it stays empty for other vendors.
  std::optional<std::int64_t> vramBytes;
  bool operator==(const GpuInfo&) const = default;
};

struct BoardInfo {
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> biosVersion;
  bool operator==(const BoardInfo&) const = default;
};

struct NetAdapter {
  std::string name;
  NetKind kind = NetKind::other;
  std::optional<std::string> mac;
  bool operator==(const NetAdapter&) const = default;
};

struct DeviceProfile {
  std::int64_t capturedAt = 0;
  std::string os;
  std::optional<std::string> hostname;
  std::optional<CpuInfo> cpu;
  std::optional<MemoryInfo> memory;
  std::vector<GpuInfo> gpus;
  std::optional<BoardInfo> motherboard;
  std::vector<NetAdapter> network;
  std::optional<std::string> cudaVersion;
  bool operator==(const DeviceProfile&) const = default;
};

// The one JSON form: the stored document (pretty) and command answers (compact).
[[nodiscard]] core::json::Result<DeviceProfile> read_device_profile(core::json::ValueRef v);
void write_json(core::json::Writer& w, const DeviceProfile& p);
void write_json(core::json::Writer& w, const CpuInfo& c);
void write_json(core::json::Writer& w, const MemoryInfo& m);
void write_json(core::json::Writer& w, const MemoryModule& m);
void write_json(core::json::Writer& w, const GpuInfo& g);
void write_json(core::json::Writer& w, const BoardInfo& b);
void write_json(core::json::Writer& w, const NetAdapter& n);

// Keeps the path next to the profile, so write_device_profile needs no location from its caller.
// The profile is empty when loading yielded none.
struct DeviceProfileStore {
  std::optional<DeviceProfile> profile;
  std::filesystem::path path;
};

DeviceProfileStore load_device_profile(std::filesystem::path path);
// The store keeps the new profile even when the write fails.
[[nodiscard]] std::expected<void, stores::StoreError> write_device_profile(DeviceProfileStore& store, DeviceProfile profile);

}  // namespace novra::device
