#pragma once
// The user settings document "settings.json".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

struct Settings {
  bool launchAtLogin = false;
  std::optional<std::string> serverUrl;
  std::optional<std::string> cloudUrl;
  // The cloud project's publishable client key; never shown or logged.
  std::optional<std::string> cloudPublishableKey;
  // The most memory (MiB) and time (ms) of one call a chip's back end gets,
  // whatever its manifest asks; left out, the program's own bounds.
  std::optional<std::uint32_t> backendMemoryMaxMb;
  std::optional<std::uint64_t> backendTimeoutMaxMs;

  bool operator==(const Settings&) const = default;
};

// The loaded settings and the file they belong to; guarded by the
// application state's settings lock.
struct SettingsStore {
  std::filesystem::path path;
  Settings settings;
};

[[nodiscard]] core::json::Result<Settings> read_settings(core::json::ValueRef v);
void write_json(core::json::Writer& w, const Settings& s);

[[nodiscard]] std::expected<void, StoreError> write_settings(const std::filesystem::path& path, const Settings& settings);
// Sets serverUrl (present even when empty) and saves; memory keeps the new
// value when the save fails.
[[nodiscard]] std::expected<void, StoreError> settings_set_server_url(SettingsStore& store, std::string url);
// Missing, unreadable or corrupt: the defaults; nothing is ever written here.
SettingsStore load_settings(const std::filesystem::path& path);

}  // namespace novra::stores
