#include "novra-plugins/plugin_host.hpp"

#include <fmt/format.h>

#include "novra-caps/file_roots.hpp"
#include "novra-plugins/host_functions.hpp"
#include "novra-plugins/plugin_log.hpp"
#include "novra-wasm/cache/module_cache.hpp"
#include "novra-plugins/abi/plugin.hpp"
#include "novra-core/try.hpp"

namespace novra::plugins {

struct PluginHost::Instance {
  std::string chip_id;
  std::unique_ptr<plugins::abi::Plugin> plugin;
  std::optional<std::thread::id> owner;  // guarded by turns_mutex_
  // ours while in use; failed or stopped once dropped. Guarded by turns_mutex_.
  Turn state = Turn::ours;
};

namespace {
constexpr std::uint64_t kModuleCacheBytes = 256ull << 20;
constexpr std::uint32_t kPagesPerMb = 16;  // 64 KiB pages
}  // namespace

std::string fmt_plugin_host_error(const PluginHostError& e) {
  switch (e.kind) {
    case PluginHostError::Kind::NoLogicModule: return "plugin has no WASM logic module";
    case PluginHostError::Kind::NotExported: return fmt::format("'{}' is not an exported plugin function", e.text);
    case PluginHostError::Kind::InstantiateFailed: return "instantiate failed: " + e.text;
    case PluginHostError::Kind::CallFailed: return "plugin call failed: " + e.text;
  }
  return e.text;
}

PluginHost::PluginHost(std::filesystem::path data_dir, std::shared_ptr<HostServices> services,
                       net::GatewayPortProvider gateway_port, PluginLogSink log)
    : data_dir_(std::move(data_dir)),
      services_(std::move(services)),
      gateway_port_(std::move(gateway_port)),
      log_(std::move(log)),
      bus_(std::make_shared<caps::MessageBus>()),
      // "~" never appears in a chip id, so no chip folder can be this one.
      cache_(std::make_unique<wasm::cache::ModuleCache>(data_dir_ / "~wasm-cache", kModuleCacheBytes)) {}

PluginHost::~PluginHost() = default;

bool PluginHost::loaded(std::string_view chip_id) const {
  std::lock_guard lock(map_mutex_);
  return instances_.find(chip_id) != instances_.end();
}

InstanceLimits instance_limits(const PluginManifest& m) {
  InstanceLimits limits;
  std::optional<std::uint32_t> memory_mb;
  if (m.wasm) {
    std::uint64_t timeout_ms = m.wasm->timeoutMs.value_or(kDefaultTimeoutMs);
    if (timeout_ms == 0 || timeout_ms > kMaxTimeoutMs) timeout_ms = kMaxTimeoutMs;
    limits.timeout = std::chrono::milliseconds(timeout_ms);
    for (const std::string& cap : m.wasm->capabilities)
      if (cap.size() >= 5 && cap.starts_with("http:")) limits.allowed_hosts.push_back(cap.substr(5));
    memory_mb = m.wasm->memoryMaxMb;
  }
  const std::uint64_t pages = static_cast<std::uint64_t>(memory_mb.value_or(kDefaultMemoryMaxMb)) * kPagesPerMb;
  limits.max_memory_pages = static_cast<std::uint32_t>(std::min<std::uint64_t>(pages, wasm::kMaxPages));
  const std::uint64_t memory_bytes = static_cast<std::uint64_t>(memory_mb.value_or(kDefaultMemoryMaxMb)) << 20;
  limits.max_block_bytes = std::min(memory_bytes, abi::BlockStore::kDefaultLimit);
  limits.max_output_bytes = std::min(memory_bytes, abi::kDefaultMaxOutputBytes);
  return limits;
}

std::expected<std::shared_ptr<PluginHost::Instance>, PluginHostError> PluginHost::build(const InstalledPlugin& chip) {
  const PluginManifest& m = *chip.manifest;
  auto module = plugin_logic_module(chip.dir, m);
  if (!module) return std::unexpected(PluginHostError{PluginHostError::Kind::NoLogicModule, {}});

  InstanceLimits limits = instance_limits(m);
  plugins::abi::PluginOptions options;
  options.timeout = limits.timeout;
  options.chip_id = chip.id;
  options.allowed_hosts = std::move(limits.allowed_hosts);
  options.gateway_port = gateway_port_;
  options.max_memory_pages = limits.max_memory_pages;
  options.max_block_bytes = limits.max_block_bytes;
  options.max_output_bytes = limits.max_output_bytes;
  options.cache = cache_.get();
  options.output = [id = chip.id, log = log_](int, std::string_view bytes) {
    std::string_view text = bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) plugin_log(log, fmt::format("[{}] {}", id, text));
  };

  HostContext context;
  context.chip_id = chip.id;
  context.data_dir = data_dir_;
  context.blob_dir = data_dir_ / "blobs";
  context.grants = plugin_effective_grants(m);
  context.bus = bus_;
  context.services = services_;
  context.log = log_;
  std::vector<std::string> declared;
  if (m.capabilities)
    for (const auto& root : m.capabilities->fsRoots) declared.push_back(root.alias);
  if (services_)
    for (const auto& [alias, folder] : services_->resolve_root(chip.id))
      if (std::find(declared.begin(), declared.end(), alias) != declared.end())
        (void)caps::fs_roots_bind(context.roots, alias, folder);

  auto plugin = plugins::abi::Plugin::load(*module, make_host_functions(context), std::move(options));
  if (!plugin) return std::unexpected(PluginHostError{PluginHostError::Kind::InstantiateFailed, plugin.error().text});
  auto instance = std::make_shared<Instance>();
  instance->chip_id = chip.id;
  instance->plugin = std::move(*plugin);
  return instance;
}

PluginHost::Turn PluginHost::acquire(const std::shared_ptr<Instance>& instance) {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(turns_mutex_);
  while (instance->owner && instance->state == Turn::ours) {
    // Follow who holds what we wait for: reaching this thread again means
    // the wait could never end.
    std::optional<std::thread::id> holder = instance->owner;
    for (std::size_t hops = 0; holder && hops <= waiting_.size(); ++hops) {
      if (*holder == me) return Turn::cycle;
      auto next = waiting_.find(*holder);
      if (next == waiting_.end()) break;
      holder = next->second->owner;
    }
    waiting_[me] = instance.get();
    turns_changed_.wait(lock);
    waiting_.erase(me);
  }
  if (instance->state != Turn::ours) return instance->state;
  instance->owner = me;
  return Turn::ours;
}

void PluginHost::retire(const std::vector<std::shared_ptr<Instance>>& instances, Turn why) {
  {
    std::lock_guard lock(turns_mutex_);
    // A stopped instance stays stopped when its interrupted call then fails.
    for (const auto& instance : instances)
      if (instance->state == Turn::ours) instance->state = why;
  }
  if (why == Turn::stopped)
    for (const auto& instance : instances) instance->plugin->interrupt();
  turns_changed_.notify_all();
}

void PluginHost::release(const std::shared_ptr<Instance>& instance) {
  {
    std::lock_guard lock(turns_mutex_);
    instance->owner.reset();
  }
  turns_changed_.notify_all();
}

std::expected<std::vector<std::uint8_t>, PluginHostError> PluginHost::call(const InstalledPlugin& chip,
                                                                           std::string_view export_name,
                                                                           std::span<const std::uint8_t> input) {
  const bool declared = chip.manifest && chip.manifest->wasm &&
                        std::find(chip.manifest->wasm->exports.begin(), chip.manifest->wasm->exports.end(), export_name) !=
                            chip.manifest->wasm->exports.end();
  if (!declared) return std::unexpected(PluginHostError{PluginHostError::Kind::NotExported, std::string(export_name)});

  // A call that waited for an instance whose call failed runs in the fresh
  // instance that replaces it.
  for (;;) {
    std::shared_ptr<Instance> instance;
    {
      std::lock_guard lock(map_mutex_);
      auto it = instances_.find(chip.id);
      if (it == instances_.end()) {
        auto built = TRY(build(chip));
        it = instances_.emplace(chip.id, std::move(built)).first;
      }
      instance = it->second;
    }

    switch (acquire(instance)) {
      case Turn::ours: break;
      case Turn::cycle: return std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, std::string(kReentrantCall)});
      case Turn::failed: continue;
      case Turn::stopped: return std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, "the plug-in was stopped"});
    }
    auto result = instance->plugin->call(export_name, input);
    if (!result) {
      // Only the instance that failed leaves the map: a newer one built
      // meanwhile by another caller stays.
      {
        std::lock_guard lock(map_mutex_);
        auto it = instances_.find(chip.id);
        if (it != instances_.end() && it->second == instance) instances_.erase(it);
      }
      retire({instance}, Turn::failed);
    }
    release(instance);
    if (result) return std::move(*result);
    return std::unexpected(PluginHostError{PluginHostError::Kind::CallFailed, result.error().text});
  }
}

void PluginHost::unload(std::string_view chip_id) {
  std::vector<std::shared_ptr<Instance>> dropped;
  {
    std::lock_guard lock(map_mutex_);
    auto it = instances_.find(chip_id);
    if (it != instances_.end()) {
      dropped.push_back(std::move(it->second));
      instances_.erase(it);
    }
  }
  retire(dropped, Turn::stopped);
  bus_->forget_plugin(chip_id);
}

void PluginHost::retain(const std::set<std::string>& keep) {
  std::vector<std::string> dropped;
  std::vector<std::shared_ptr<Instance>> stopped;
  {
    std::lock_guard lock(map_mutex_);
    for (auto it = instances_.begin(); it != instances_.end();) {
      if (keep.contains(it->first)) {
        ++it;
        continue;
      }
      dropped.push_back(it->first);
      stopped.push_back(std::move(it->second));
      it = instances_.erase(it);
    }
  }
  retire(stopped, Turn::stopped);
  for (const auto& id : dropped) bus_->forget_plugin(id);
}

}  // namespace novra::plugins
