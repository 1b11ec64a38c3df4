/*
 * Builds a plug-in from module bytes and runs its exports. Creation checks the host functions,
 * obtains the module, registers the system, runtime and host imports, instantiates, and runs
 * _initialize if the module has one. Each call then resets the per-call state, runs one export,
 * and reduces a return code, a guest exit or a trap to either success or a single error text. The
 * import closures share one CurrentPlugin with the Plugin, which is how input, deadline, output
 * and error text pass between the caller and the guest's host calls.
 */
#include "novra-plugins/abi/plugin.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "novra-wasm/cache/module_cache.hpp"
#include "novra-plugins/abi/runtime_functions.hpp"
#include "novra-wasm/wasi/wasi_imports.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"

namespace novra::plugins::abi {
namespace {

// Gives a fixed point in time rather than a duration, so all steps that receive it draw on one
// budget. Zero or a negative timeout gives no deadline.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return std::nullopt;
  return std::chrono::steady_clock::now() + timeout;
}

std::string non_zero_text(int64_t code) { return fmt::format("Returned non-zero exit code: {}", code); }

// Host functions are registered in the same namespace as the runtime's own, so a name must be
// unique across both sets. An empty body is refused here because calling an empty std::function
// would throw in the middle of a guest call.
std::expected<void, PluginError> check_functions(const std::vector<HostFunctionDef>& functions) {
  std::set<std::string, std::less<>> seen;
  for (const auto& f : functions) {
    if (f.name.empty()) return std::unexpected(PluginError{"a host function has no name"});
    if (!f.fn) return std::unexpected(PluginError{fmt::format("host function '{}' has no body", f.name)});
    if (is_runtime_function(f.name))
      return std::unexpected(PluginError{fmt::format("host function name '{}' is taken by the runtime", f.name)});
    if (!seen.insert(f.name).second)
      return std::unexpected(PluginError{fmt::format("host function '{}' is registered twice", f.name)});
  }
  return {};
}

void add_host_function(wasm::Imports& imports, const std::shared_ptr<CurrentPlugin>& current, HostFunctionDef def) {
  wasm::FuncType type;
  type.params.assign(def.param_count, wasm::ValType::I64);
  type.results.assign(def.result_count, wasm::ValType::I64);
  // The closure below shares ownership of the definition, which keeps the function and its
  // user_data alive for as long as the import exists. The counts in `type` are read before this
  // move.
  auto shared = std::make_shared<HostFunctionDef>(std::move(def));
  imports.add_function(
      std::string(kImportNamespace), shared->name, std::move(type),
      [current, shared](wasm::HostCall& call, std::span<const wasm::Value> args,
                        std::span<wasm::Value> results) -> std::expected<void, wasm::Error> {
        current->enter_host_call(call.memory);
        // Host functions take a handful of values; the heap is only for unusual ones.
        std::array<uint64_t, 16> small_params{}, small_results{};
        std::vector<uint64_t> big_params, big_results;
        std::span<uint64_t> params = small_params;
        std::span<uint64_t> out = small_results;
        // Sixteen values still fit the array; with seventeen, this side alone moves to its vector.
        if (args.size() > small_params.size()) {
          big_params.resize(args.size());
          params = big_params;
        }
        if (results.size() > small_results.size()) {
          big_results.resize(results.size());
          out = big_results;
        }
        // Trimmed so that the host function sees exactly the declared counts. The storage starts
        // zeroed, so a result the function leaves alone reaches the guest as 0.
        params = params.first(args.size());
        out = out.first(results.size());
        for (size_t i = 0; i < args.size(); ++i) params[i] = args[i].bits;
        auto r = shared->fn(*current, shared->user_data.get(), params, out);
        // On failure the results are not copied back; only the error text travels on, and
        // finish_call() later hands it to the caller.
        if (!r) return std::unexpected(wasm::Error{wasm::ErrorKind::HostError, std::move(r).error().text});
        for (size_t i = 0; i < results.size(); ++i) results[i] = wasm::Value::i64(static_cast<int64_t>(out[i]));
        return {};
      });
}

}  // namespace

Plugin::~Plugin() = default;

std::expected<std::unique_ptr<Plugin>, PluginError> Plugin::load(const std::filesystem::path& file,
                                                                 std::vector<HostFunctionDef> functions,
                                                                 PluginOptions options) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(PluginError{fmt::format("cannot read module '{}'", file.string())});
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(PluginError{fmt::format("cannot read module '{}'", file.string())});
  return create(bytes, std::move(functions), std::move(options));
}

std::expected<std::unique_ptr<Plugin>, PluginError> Plugin::create(std::span<const uint8_t> wasm,
                                                                   std::vector<HostFunctionDef> functions,
                                                                   PluginOptions options) {
  // Comes before compilation, so a bad function list costs no compile time.
  TRY(check_functions(functions));

  auto module = options.cache ? options.cache->load_or_compile(wasm) : wasm::decode_module(wasm);
  if (!module) return std::unexpected(PluginError{module.error().message});

  std::unique_ptr<Plugin> p(new Plugin());
  p->current_ = std::make_shared<CurrentPlugin>(
      options.max_block_bytes, HttpAccess{options.chip_id, HttpAllowList(options.allowed_hosts), options.gateway_port},
      options.max_output_bytes);
  wasm::wasi::WasiConfig wasi_config;
  wasi_config.output = options.output;
  p->wasi_ = std::make_shared<wasm::wasi::WasiState>(std::move(wasi_config));

  wasm::Imports imports;
  wasm::wasi::add_wasi_imports(imports, p->wasi_);
  add_runtime_functions(imports, p->current_);
  for (auto& f : functions) add_host_function(imports, p->current_, std::move(f));

  wasm::InstanceOptions instance_options;
  instance_options.max_memory_pages = options.max_memory_pages;
  wasm::CallOptions start;
  start.deadline = deadline_after(options.timeout);
  // The module may run guest code while it is instantiated, and that code can already call the
  // imports, so the per-call state has to exist by now. The input is empty at this stage.
  p->current_->begin_call({}, start.deadline);
  auto instance = wasm::instantiate(*module, imports, instance_options, start);
  if (!instance) return std::unexpected(PluginError{instance.error().message});
  p->instance_ = std::move(*instance);
  // Moved only here because the lines above still read the limits, the timeout and the cache from
  // `options`.
  p->options_ = std::move(options);

  // A reactor module sets up its C library in _initialize, once, before any other export.
  if (p->has_export("_initialize")) {
    // Uses the same `start` as instantiation, so both together must fit into one timeout: with
    // 5000 ms, an instantiation of 4000 ms leaves 1000 ms.
    auto r = p->instance_->call("_initialize", std::span<const wasm::Value>(), start);
    TRY(p->finish_call(std::move(r)));
  }
  return p;
}

bool Plugin::has_export(std::string_view name) const {
  return instance_ && instance_->module().export_func_type(name).has_value();
}

// Settles which outcome wins. A guest exit surfaces as a failed result, yet exit code 0 is
// success. A non-zero exit or return code gives the guest's own error text if it set one,
// otherwise the code: exit 3 without a text gives "Returned non-zero exit code: 3". Any other
// failure keeps the engine's message, even if the guest had set a text.
std::expected<void, PluginError> Plugin::finish_call(std::expected<std::vector<wasm::Value>, wasm::Error> result) {
  auto stop = wasi_->take_stop();
  if (!result) {
    if (stop && stop->kind == wasm::wasi::Stop::Kind::exit) {
      if (stop->exit_code == 0) return {};
      if (current_->error()) return std::unexpected(PluginError{*current_->error()});
      return std::unexpected(PluginError{non_zero_text(stop->exit_code)});
    }
    return std::unexpected(PluginError{std::move(result).error().message});
  }
  // An export without a result counts as code 0. With code 0 an error text the guest has set is
  // ignored, so setting one does not fail the call by itself.
  int64_t code = result->empty() ? 0 : result->front().as_i32();
  if (code == 0) return {};
  if (current_->error()) return std::unexpected(PluginError{*current_->error()});
  return std::unexpected(PluginError{non_zero_text(code)});
}

std::expected<std::vector<uint8_t>, PluginError> Plugin::call(std::string_view export_name,
                                                              std::span<const uint8_t> input) {
  auto type = instance_->module().export_func_type(export_name);
  if (!type) return std::unexpected(PluginError{fmt::format("function '{}' is not exported by the plug-in", export_name)});
  // Accepted shapes are () -> () and () -> i32; an i64 result or any parameter is refused, since
  // input and output travel through blocks instead.
  bool returns_code = type->results.size() == 1 && type->results[0] == wasm::ValType::I32;
  if (!type->params.empty() || !(type->results.empty() || returns_code))
    return std::unexpected(PluginError{
        fmt::format("export '{}' must take no parameters and return an i32 or nothing, not {}", export_name,
                    to_string(*type))});

  // Reads the old value and sets the flag in one step, so of two threads arriving together only
  // one sees false and goes on.
  if (busy_.exchange(true)) return std::unexpected(PluginError{"the plug-in is already running a call"});
  // Clears the flag on every way out. It is created only after the exchange succeeded, so a
  // refused call cannot clear the flag of the call that is still running.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{busy_};

  wasm::CallOptions options;
  options.deadline = deadline_after(options_.timeout);
  // The engine gets the flag's address, not its value, so an interrupt() from another thread is
  // seen while the export runs. Nothing here resets the flag, which is why later calls fail too.
  options.interrupt = &interrupted_;
  current_->begin_call(input, options.deadline);
  (void)wasi_->take_stop();
  auto r = instance_->call(export_name, std::span<const wasm::Value>(), options);
  auto ok = finish_call(std::move(r));
  // Done on success and failure alike, so no pointer to the guest's memory is kept between calls.
  current_->enter_host_call(nullptr);
  if (!ok) return novra::fail(ok.error());
  // Handing the output over is part of the call's time.
  if (options.deadline && std::chrono::steady_clock::now() > *options.deadline)
    return std::unexpected(PluginError{std::string(kTimeLimitExceeded)});
  return current_->take_output();
}

}  // namespace novra::plugins::abi
