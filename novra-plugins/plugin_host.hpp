#pragma once
// The plug-in host: loads a chip's back end on its first call, keeps the
// instance, runs its exports one call at a time under the chip's time limit,
// and drops an instance whose call failed. Calls into a busy chip wait in
// that chip's line, a bounded one; a submitted call waits there without
// holding a thread, so one chip's queue never starves the others.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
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
  enum class Kind { NoLogicModule, NotExported, InstantiateFailed, CallFailed, Busy };
  Kind kind;
  std::string text;  // the export name, the runtime's message, or the busy chip's id
};
std::string fmt_plugin_host_error(const PluginHostError& error);

inline constexpr std::uint64_t kDefaultTimeoutMs = 5000;
inline constexpr std::uint32_t kDefaultMemoryMaxMb = 512;
inline constexpr std::string_view kReentrantCall = "cannot make reentrant calls into plugin";

// What the program allows a back end whatever its manifest asks: the longest
// time limit of one call (`timeoutMs` of 0, no limit, runs under it too), the
// most memory, and how many calls may wait for one chip while its call runs.
struct HostBounds {
  static constexpr std::uint64_t kTimeoutMaxMs = 60 * 1000;
  static constexpr std::uint32_t kMemoryMaxMb = 1024;
  static constexpr std::size_t kQueuedCallsMax = 32;
  std::uint64_t timeout_max_ms = kTimeoutMaxMs;
  std::uint32_t memory_max_mb = kMemoryMaxMb;
  std::size_t queued_calls_max = kQueuedCallsMax;
};

// The limits an instance of this chip runs under: the time limit (5000 ms
// without `timeoutMs`, never none and never above the bound), the HTTP hosts
// named by "http:" entries of the `wasm` capabilities (never by `grants`)
// and the memory ceiling in pages (512 MiB without `memoryMaxMb`, never above
// the bound). The same memory ceiling bounds the blocks the chip holds on the
// host side, and its output block is at most that or 64 MiB, whichever is less.
struct InstanceLimits {
  std::chrono::milliseconds timeout{kDefaultTimeoutMs};
  std::vector<std::string> allowed_hosts;
  std::uint32_t max_memory_pages = 0;
  std::uint64_t max_block_bytes = 0;
  std::uint64_t max_output_bytes = 0;
};
InstanceLimits instance_limits(const PluginManifest& manifest, const HostBounds& bounds = {});

using CallOutcome = std::expected<std::vector<std::uint8_t>, PluginHostError>;
// Told once, on whatever thread the call ended on.
using CallDone = std::function<void(CallOutcome)>;
// Runs work that may block (a chip's call) on a thread of the program's
// blocking pool.
using BlockingRunner = std::function<void(std::function<void()>)>;

class PluginHost {
 public:
  // `gateway_port` says where the studio VPN's gateway listens while it
  // runs: the back ends' HTTP requests go through it then. `log` takes the
  // chips' log lines. `run_blocking` runs the calls of submit(); without it
  // they run on the submitting thread.
  PluginHost(std::filesystem::path data_dir, std::shared_ptr<HostServices> services,
             net::GatewayPortProvider gateway_port = {}, PluginLogSink log = {}, HostBounds bounds = {},
             BlockingRunner run_blocking = {});
  // stop(), then waits for the calls handed to the runner to end.
  ~PluginHost();

  // Runs the export on this thread, waiting while another call into the chip
  // runs (a back end asking another chip waits so, holding its own thread).
  // A wait that reaches `wait_until`, the end of the asking back end's own
  // call, gives up its place in line and fails as a call past its time limit.
  [[nodiscard]] CallOutcome call(const InstalledPlugin& chip, std::string_view export_name,
                                 std::span<const std::uint8_t> input,
                                 std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);
  // The same without holding a thread while it waits: the call joins the
  // chip's line and runs through the runner when its turn comes; `done`
  // hears the outcome. Past the bound of waiting calls it fails at once as
  // busy.
  void submit(const InstalledPlugin& chip, std::string export_name, std::vector<std::uint8_t> input, CallDone done);

  // Both stop a call that runs in a dropped instance (it fails as
  // interrupted) and fail the calls that waited for it.
  void unload(std::string_view chip_id);
  void retain(const std::set<std::string>& keep);
  // For the program's end: fails every waiting call, stops the running ones,
  // and fails every later call at once.
  void stop();

  const std::shared_ptr<caps::MessageBus>& bus() const { return bus_; }
  const HostBounds& bounds() const { return bounds_; }
  bool loaded(std::string_view chip_id) const;
  // Calls waiting for the chip's running call.
  std::size_t waiting(std::string_view chip_id) const;

 private:
  struct Instance;
  struct Waiter;
  struct Lane;
  struct Pending;

  [[nodiscard]] std::expected<std::shared_ptr<Instance>, PluginHostError> build(const InstalledPlugin& chip);
  // Waits on this thread for the chip's turn; fails at once when waiting
  // would close a cycle of calls (A asks B, B asks A, on one thread or
  // across threads) or when too many calls wait already, and without the
  // turn once the chip is let go, the host stops or `wait_until` passes.
  [[nodiscard]] std::expected<void, PluginHostError> acquire(const std::string& chip_id,
                                                             std::optional<std::chrono::steady_clock::time_point> wait_until);
  bool closes_cycle(std::string_view chip_id, std::thread::id me) const;  // under turns_mutex_
  // Hands the chip's turn to the next call in its line.
  void release(const std::string& chip_id);
  // With the chip's turn held: the export in the chip's instance, built first
  // when there is none, and dropped when the call fails.
  [[nodiscard]] CallOutcome run_turn(const InstalledPlugin& chip, std::string_view export_name,
                                     std::span<const std::uint8_t> input);
  // A submitted call given the turn, to the runner.
  void hand(std::shared_ptr<Pending> pending);
  void run_pending(const std::shared_ptr<Pending>& pending);
  void end_handed();
  // Under turns_mutex_: empties the chip's line; the submitted calls taken
  // out are to be failed once the lock is let go.
  std::vector<std::shared_ptr<Pending>> drop_line(std::string_view chip_id, const PluginHostError& why);
  // Fails the chips' waiting calls and stops the dropped instances' calls.
  void let_go(const std::vector<std::string>& chip_ids, std::vector<std::shared_ptr<Instance>> instances,
              const PluginHostError& why);

  std::filesystem::path data_dir_;
  std::shared_ptr<HostServices> services_;
  net::GatewayPortProvider gateway_port_;
  PluginLogSink log_;
  const HostBounds bounds_;
  BlockingRunner run_blocking_;
  std::shared_ptr<caps::MessageBus> bus_;
  std::unique_ptr<wasm::cache::ModuleCache> cache_;

  mutable std::mutex map_mutex_;  // guards instances_ and halted_
  std::map<std::string, std::shared_ptr<Instance>, std::less<>> instances_;
  bool halted_ = false;  // stop() has stopped every instance: none is built after

  // Guards lanes_, waiting_on_, stopped_, handed_ and what the waiting calls
  // keep of their state; never held with map_mutex_.
  mutable std::mutex turns_mutex_;
  std::condition_variable turns_changed_;
  std::map<std::string, Lane, std::less<>> lanes_;  // chips with a call running or about to
  std::map<std::thread::id, std::string> waiting_on_;  // threads waiting for a chip's turn
  bool stopped_ = false;
  std::size_t handed_ = 0;  // calls given to the runner and not yet ended or dropped
};

}  // namespace novra::plugins
