#pragma once
// The hardware probe. On Linux the facts come from /proc and /sys (and
// lspci and nvidia-smi where they are installed); they are gathered into the
// same intermediate document the Windows query printed (members cpu, cs,
// mem, gpu, board, bios and net with the CIM property names), and one set of
// tolerant mappers turns that document into the profile.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-device/device_profile.hpp"

namespace novra::device {

struct ProbeOptions {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
  // PATH searched for lspci and nvidia-smi; nullopt: this process's PATH.
  std::optional<std::string> search_path;
  // A child that has not finished by then is killed and treated as absent.
  std::chrono::milliseconds child_timeout{10000};
};

// Value rules over the intermediate document. A null pointer is an absent value.
std::optional<std::string> cim_text(const nlohmann::json* v);
std::optional<std::int64_t> cim_int(const nlohmann::json* v);
std::vector<nlohmann::json> cim_list(const nlohmann::json& object, const char* member);

// Steps that depend only on texts, so they are tested with recorded outputs.
DeviceProfile profile_from_cim(std::int64_t captured_at, std::string os, const nlohmann::json& doc);
bool has_physical_nvidia(const DeviceProfile& profile);
// `memory_csv`: the output of nvidia-smi --query-gpu=memory.total
// --format=csv,noheader,nounits; `banner`: the output of plain nvidia-smi.
void apply_nvidia_outputs(DeviceProfile& profile, const std::optional<std::string>& memory_csv,
                          const std::optional<std::string>& banner);

nlohmann::json gather_linux_hardware(const ProbeOptions& options);

// Never fails: what cannot be learnt stays absent.
DeviceProfile probe_device_hardware(std::int64_t captured_at, const ProbeOptions& options = {});

// Unix milliseconds, the unit of a profile's capturedAt; 0 before 1970.
std::int64_t unix_now_ms();

}  // namespace novra::device
