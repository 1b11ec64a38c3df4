// The program a test kills part way through a scan: it scans one folder,
// with thumbnails, into the data folder that NOVRA_DATA_DIR names, as the
// vault's service does, and writes a line to standard output at each batch
// the scan announces and "done" when the scan has finished. With --hold, the
// scan stops for good at its first batch, once that batch is written, so
// that a kill lands there.
//
//   vault-scan-kill-child [--hold] <folder>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "novra-stores/paths.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"

namespace {
using namespace novra;

void say(std::string_view line) {
  // Unbuffered: the test acts on each line as it comes.
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

struct Events final : vault::VaultEvents {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool hold = false;
  void store_changed(std::uint64_t) override {
    say("batch\n");
    while (hold) ::pause();
  }
  void scan_progress(const vault::ScanProgress& p) override {
    if (p.phase != vault::ScanPhase::done && p.phase != vault::ScanPhase::failed) return;
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  }
  void warning(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const bool hold = argc == 3 && std::string_view(argv[1]) == "--hold";
  if (argc != 2 && !hold) {
    std::fprintf(stderr, "usage: vault-scan-kill-child [--hold] <folder>\n");
    return 2;
  }
  const char* folder = argv[argc - 1];
  platform::Runtime runtime;
  auto events = std::make_shared<Events>();
  events->hold = hold;
  {
    vault::VaultService service(vault::VaultDeps{
        .scopes = std::make_shared<vault::VaultScopes>(vault::open_scope_store(stores::artistvault_dir())),
        .events = events,
        .runtime = runtime,
        .hooks = {.watch_roots = [](const std::string&) {}, .start_sync = [](const std::string&) {}}});
    service.store(vault::kMainVaultScope)->value.roots = {{"root", folder, "content", 1, std::nullopt}};
    if (!vault::vault_scan_request(service, vault::kMainVaultScope, std::nullopt, false)) return 1;
    std::unique_lock lock(events->mutex);
    events->finished.wait(lock, [&] { return events->done; });
  }
  runtime.shutdown();
  say("done\n");
  return 0;
}
