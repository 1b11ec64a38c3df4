#pragma once
// Compiled modules kept on disk between runs, one file per module and
// runtime build, so that a module is decoded and validated once.
//
// Entries are named by a hash of the runtime's build id and the module's
// SHA-256, written whole to a temporary file in the same folder, synced and
// renamed into place, so a reader never sees half an entry. A file that
// fails any check is a miss and is removed. When the folder passes its size
// cap the least recently used entries go first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "novra-wasm/cache/cache_entry.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm::cache {

inline constexpr std::string_view kEntryExtension = ".nwcache";

class ModuleCache {
 public:
  ModuleCache(std::filesystem::path folder, uint64_t max_bytes);

  // The runtime's build id: its version text together with a fingerprint of
  // what its serialiser writes, so that a change of the compiled form never
  // reads an old entry.
  static const Digest& build_id();

  std::optional<Module> load(std::span<const uint8_t> wasm) const;
  // Fails as Io when the folder or the entry cannot be written.
  [[nodiscard]] std::expected<void, Error> store(std::span<const uint8_t> wasm, const Module& module) const;
  // A hit, or a fresh decode that is then stored (a failing store still
  // gives the module).
  [[nodiscard]] std::expected<Module, Error> load_or_compile(std::span<const uint8_t> wasm) const;

  std::filesystem::path entry_path(std::span<const uint8_t> wasm) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path path_for(const EntryKey& key) const;
  void evict(const std::filesystem::path& keep) const;

  std::filesystem::path folder_;
  uint64_t max_bytes_;
};

}  // namespace novra::wasm::cache
