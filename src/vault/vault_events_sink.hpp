#pragma once
// The vault's events as the program tells them: storeChanged and
// taskProgress engine events to the pages, warnings to the log.
#include "novra-vault/vault_events.hpp"
#include "shell/ipc.hpp"
#include "src/app/engine_event.hpp"

namespace novra::app::vault {

TaskProgress task_progress_of(const ::novra::vault::ScanProgress& progress);

class VaultEventsToPages final : public ::novra::vault::VaultEvents {
 public:
  // None: the events go nowhere, the warnings still to the log.
  explicit VaultEventsToPages(shell::EventSink* pages) : pages_(pages) {}

  void store_changed(std::uint64_t revision) override;
  void scan_progress(const ::novra::vault::ScanProgress& progress) override;
  void warning(std::string_view message) override;

 private:
  shell::EventSink* pages_;
};

}  // namespace novra::app::vault
