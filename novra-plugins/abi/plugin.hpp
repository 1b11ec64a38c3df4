#pragma once
// A plug-in: one WebAssembly module instantiated with the guest system
// interface (no folders, arguments or environment), the runtime functions of
// the "novra:env" namespace (blocks, input and output, HTTP) and the host's
// own functions, called export by export with input bytes and a time limit.
//
// One call at a time: the owner serialises calls, and a call made while
// another runs (from any thread, or re-entering through a host function)
// fails at once. A host function may call into another plug-in on the same
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-plugins/abi/current_plugin.hpp"
#include "novra-plugins/abi/host_function.hpp"
#include "novra-plugins/plugin_error.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm::cache {
class ModuleCache;
}
namespace novra::wasm::wasi {
class WasiState;
}

namespace novra::plugins::abi {

inline constexpr std::string_view kImportNamespace = "novra:env";
inline constexpr uint64_t kDefaultMaxOutputBytes = 64ull << 20;

struct PluginOptions {
  // Bounds each export call; zero means no limit.
  std::chrono::milliseconds timeout{5000};
  // The chip's id, as refusals of its HTTP requests name it.
  std::string chip_id;
  // Host names the guest's HTTP requests may reach (see HttpAllowList).
  std::vector<std::string> allowed_hosts;
  // Where the studio VPN's gateway listens while it runs; the guest's HTTP
  // requests go through it then. Empty: never through the VPN.
  net::GatewayPortProvider gateway_port;
  // Receives the guest's stdout (1) and stderr (2) writes; null drops them.
  std::function<void(int stream, std::string_view bytes)> output;
  uint32_t max_memory_pages = wasm::kMaxPages;
  uint64_t max_block_bytes = BlockStore::kDefaultLimit;
  // The largest output block a call may hand back.
  uint64_t max_output_bytes = kDefaultMaxOutputBytes;
  // Where compiled modules are kept between runs; null compiles every time.
  const wasm::cache::ModuleCache* cache = nullptr;
};

class Plugin {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Plugin>, PluginError> create(std::span<const uint8_t> wasm,
                                                                    std::vector<HostFunctionDef> functions,
                                                                    PluginOptions options);
  [[nodiscard]] static std::expected<std::unique_ptr<Plugin>, PluginError> load(const std::filesystem::path& file,
                                                                  std::vector<HostFunctionDef> functions,
                                                                  PluginOptions options);
  ~Plugin();

  bool has_export(std::string_view name) const;

  // Runs `export_name` with `input`; gives its output, or the text of what
  // ended it: a trap, "time limit exceeded", a host function's failure, the
  // guest's error text or "Returned non-zero exit code: N".
  [[nodiscard]] std::expected<std::vector<uint8_t>, PluginError> call(std::string_view export_name,
                                                        std::span<const uint8_t> input);

  // Any thread: ends the running call (it fails as "interrupted") and every
  // later one; for an owner that is letting the plug-in go.
  void interrupt() { interrupted_ = true; }

 private:
  Plugin() = default;
  [[nodiscard]] std::expected<void, PluginError> finish_call(std::expected<std::vector<wasm::Value>, wasm::Error> result);

  PluginOptions options_;
  // Set while an export runs: a second call (another thread's, or one that
  // comes back in through a host function) is refused before it can touch
  // the running call's blocks and output.
  std::atomic<bool> busy_{false};
  std::atomic<bool> interrupted_{false};
  std::shared_ptr<CurrentPlugin> current_;
  std::shared_ptr<wasm::wasi::WasiState> wasi_;
  std::shared_ptr<wasm::Instance> instance_;
};

}  // namespace novra::plugins::abi
