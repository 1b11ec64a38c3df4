/*
 * Runs one WASI command module with the process's standard streams. The module is decoded directly
 * or through the cache, instantiated against the WASI imports, and entered at `_start`. The runner
 * and the imports share one WasiState, which carries an exit request out of the guest; it is read
 * after the call and before the call's own error is judged.
 */
#include "novra-wasm/cli/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "novra-wasm/cache/module_cache.hpp"
#include "novra-wasm/runtime.hpp"
#include "novra-wasm/wasi/wasi_imports.hpp"

namespace novra::wasm::cli {
namespace {

constexpr int kTrapStatus = 134;
constexpr uint64_t kCacheCap = 1ull << 30;

void write_fully(int fd, std::string_view bytes) {
  // write may accept only part of the data, so the loop goes on with the rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed reader; the guest's writes go nowhere
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

wasi::Filetype filetype_of(int fd) {
  // Terminals are tested first, since the mode checks below would report them as unknown; a pipe
  // does end up as unknown.
  if (::isatty(fd)) return wasi::Filetype::character_device;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return wasi::Filetype::unknown;
  if (S_ISREG(st.st_mode)) return wasi::Filetype::regular_file;
  if (S_ISSOCK(st.st_mode)) return wasi::Filetype::socket_stream;
  return wasi::Filetype::unknown;
}

int usage() {
  std::fputs("usage: novra-wasm run [--cache DIR] MODULE.wasm [ARGS...]\n", stderr);
  return 2;
}

}  // namespace

int run_command(std::span<const std::string> args) {
  std::optional<std::string> cache_dir;
  size_t i = 0;
  // The option is recognised only in first place; a `--cache` after the module path belongs to the
  // guest.
  if (i < args.size() && args[i] == "--cache") {
    if (i + 1 >= args.size()) return usage();
    cache_dir = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return usage();
  const std::string& path = args[i];

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fputs(fmt::format("novra-wasm: cannot read '{}'\n", path).c_str(), stderr);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // A placeholder, since the type needs a value or an error; both branches replace it.
  std::expected<Module, Error> module = std::unexpected(Error{});
  if (cache_dir) {
    cache::ModuleCache cache(*cache_dir, kCacheCap);
    module = cache.load_or_compile(bytes);
  } else {
    module = decode_module(bytes);
  }
  if (!module) {
    std::fputs(fmt::format("novra-wasm: {}: {}\n", path, module.error().message).c_str(), stderr);
    return 1;
  }

  wasi::WasiConfig config;
  // The module path becomes the guest's first argument: with `--cache d m.wasm x`, i is 2 and the
  // guest gets {"m.wasm", "x"}.
  config.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  config.output = [](int stream, std::string_view data) { write_fully(stream == 2 ? 2 : 1, data); };
  config.input = [](std::span<uint8_t> buffer) -> std::expected<size_t, wasi::Errno> {
    for (;;) {
      ssize_t n = ::read(0, buffer.data(), buffer.size());
      // Zero means end of input and is passed on as a successful empty read.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(errno == EAGAIN ? wasi::Errno::again : wasi::Errno::io);
    }
  };
  config.stdio_types = {filetype_of(0), filetype_of(1), filetype_of(2)};
  auto state = std::make_shared<wasi::WasiState>(std::move(config));

  Imports imports;
  wasi::add_wasi_imports(imports, state);
  auto instance = instantiate(*module, imports);
  if (!instance) {
    std::fputs(fmt::format("novra-wasm: {}: {}\n", path, instance.error().message).c_str(), stderr);
    return 1;
  }
  if (!(*instance)->module().export_func_type("_start")) {
    std::fputs(fmt::format("novra-wasm: {}: not a command module (no _start export)\n", path).c_str(), stderr);
    return 1;
  }
  auto result = (*instance)->call("_start", std::span<const Value>());
  auto stop = state->take_stop();
  // An exit request wins over an error from the call. Only the low byte survives, so exit code 300
  // gives status 44.
  if (stop && stop->kind == wasi::Stop::Kind::exit) return static_cast<int>(stop->exit_code & 0xff);
  if (!result) {
    std::fputs(fmt::format("novra-wasm: {}: {}\n", path, result.error().message).c_str(), stderr);
    return kTrapStatus;
  }
  return 0;
}

int run_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run_command(args);
}

}  // namespace novra::wasm::cli
