#pragma once
// The plug-in host: loads a chip's back end on its first call, keeps the
// instance, runs its exports one call at a time under the chip's time limit,
// and drops an instance whose call failed.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "novra-caps/message_bus.hpp"
#include "novra-net/fetch.hpp"
#include "novra-plugins/host_services.hpp"
#include "novra-plugins/plugin_log.hpp"
#include "novra-plugins/registry.hpp"

namespace novra::plugins::abi {
class Plugin;
}
namespace novra::wasm::cache {
class ModuleCache;
}

namespace novra::plugins {

struct PluginHostError {
  enum class Kind { NoLogicModule, NotExported, InstantiateFailed, CallFailed };
  Kind kind;
  std::string text;  // the export name or the runtime's message
};
std::string fmt_plugin_host_error(const PluginHostError& error);

inline constexpr std::uint64_t kDefaultTimeoutMs = 5000;
// The longest time limit a chip may ask for; `timeoutMs` of 0 (no limit) and
// anything longer run under this one.
inline constexpr std::uint64_t kMaxTimeoutMs = 10 * 60 * 1000;
inline constexpr std::uint32_t kDefaultMemoryMaxMb = 512;
inline constexpr std::string_view kReentrantCall = "cannot make reentrant calls into plugin";

// The limits an instance of this chip runs under: the time limit (5000 ms
// without `timeoutMs`, never none and never above kMaxTimeoutMs), the HTTP hosts named by "http:" entries of the `wasm`
// capabilities (never by `grants`) and the memory ceiling in pages. The
// same memory ceiling bounds the blocks the chip holds on the host side, and
// its output block is at most that or 64 MiB, whichever is less.
struct InstanceLimits {
  std::chrono::milliseconds timeout{kDefaultTimeoutMs};
  std::vector<std::string> allowed_hosts;
  std::uint32_t max_memory_pages = 0;
  std::uint64_t max_block_bytes = 0;
  std::uint64_t max_output_bytes = 0;
};
InstanceLimits instance_limits(const PluginManifest& manifest);

class PluginHost {
 public:
  // `gateway_port` says where the studio VPN's gateway listens while it
  // runs: the back ends' HTTP requests go through it then. `log` takes the
  // chips' log lines.
  PluginHost(std::filesystem::path data_dir, std::shared_ptr<HostServices> services,
             net::GatewayPortProvider gateway_port = {}, PluginLogSink log = {});
  ~PluginHost();

  [[nodiscard]] std::expected<std::vector<std::uint8_t>, PluginHostError> call(const InstalledPlugin& chip, std::string_view export_name,
                                                                 std::span<const std::uint8_t> input);
  // Both stop a call that runs in a dropped instance (it fails as
  // interrupted) and fail the calls that waited for it.
  void unload(std::string_view chip_id);
  void retain(const std::set<std::string>& keep);

  const std::shared_ptr<caps::MessageBus>& bus() const { return bus_; }
  bool loaded(std::string_view chip_id) const;

 private:
  struct Instance;
  enum class Turn { ours, cycle, failed, stopped };
  [[nodiscard]] std::expected<std::shared_ptr<Instance>, PluginHostError> build(const InstalledPlugin& chip);
  // Waits for the instance's turn; fails at once when waiting would close a
  // cycle of calls (A asks B, B asks A, on one thread or across threads),
  // and without the turn when the instance failed or was let go meanwhile.
  Turn acquire(const std::shared_ptr<Instance>& instance);
  void release(const std::shared_ptr<Instance>& instance);
  // Takes the instances out of use (`failed`, or stopped by their owner)
  // and wakes the calls that wait for them.
  void retire(const std::vector<std::shared_ptr<Instance>>& instances, Turn why);

  std::filesystem::path data_dir_;
  std::shared_ptr<HostServices> services_;
  net::GatewayPortProvider gateway_port_;
  PluginLogSink log_;
  std::shared_ptr<caps::MessageBus> bus_;
  std::unique_ptr<wasm::cache::ModuleCache> cache_;

  mutable std::mutex map_mutex_;  // guards instances_
  std::map<std::string, std::shared_ptr<Instance>, std::less<>> instances_;

  std::mutex turns_mutex_;  // guards the owners of instances and waiting_
  std::condition_variable turns_changed_;
  std::map<std::thread::id, Instance*> waiting_;
};

}  // namespace novra::plugins
