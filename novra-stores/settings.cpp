/*
 * Holds the JSON form of the settings and their load and save. load_settings keeps the values
 * together with their path in a SettingsStore, and settings_set_server_url changes that copy and
 * writes the whole record back to the same path. A field has to be read and written under the same
 * name, or its value is lost between a save and the next load.
 */
#include "novra-stores/settings.hpp"

#include "novra-stores/document.hpp"

namespace novra::stores {
namespace json = core::json;

json::Result<Settings> read_settings(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"launchAtLogin", "serverUrl", "cloudUrl", "cloudPublishableKey",
                                                 "backendMemoryMaxMb", "backendTimeoutMaxMs"};
  auto r = TRY(json::Record::open(v, "Settings", kFields));
  Settings s;
  // Absent reads as false here, while the fields below stay empty, which keeps "not set" apart
  // from a stored zero or empty text.
  s.launchAtLogin = TRY(r.or_default<bool>("launchAtLogin", false));
  s.serverUrl = TRY(r.optional<std::string>("serverUrl"));
  s.cloudUrl = TRY(r.optional<std::string>("cloudUrl"));
  s.cloudPublishableKey = TRY(r.optional<std::string>("cloudPublishableKey"));
  s.backendMemoryMaxMb = TRY(r.optional<std::uint32_t>("backendMemoryMaxMb"));
  s.backendTimeoutMaxMs = TRY(r.optional<std::uint64_t>("backendTimeoutMaxMs"));
  return s;
}

void write_json(json::Writer& w, const Settings& s) {
  w.begin_object()
      .member("launchAtLogin", s.launchAtLogin)
      .member_opt("serverUrl", s.serverUrl)
      .member_opt("cloudUrl", s.cloudUrl)
      .member_opt("cloudPublishableKey", s.cloudPublishableKey)
      .member_opt("backendMemoryMaxMb", s.backendMemoryMaxMb)
      .member_opt("backendTimeoutMaxMs", s.backendTimeoutMaxMs)
      .end_object();
}

std::expected<void, StoreError> write_settings(const std::filesystem::path& path, const Settings& settings) {
  return write_document(path, settings);
}

std::expected<void, StoreError> settings_set_server_url(SettingsStore& store, std::string url) {
  store.settings.serverUrl = std::move(url);
  return write_settings(store.path, store.settings);
}

SettingsStore load_settings(const std::filesystem::path& path) {
  auto loaded = load_document(path, read_settings);
  // Without a loaded value the defaults are used; unlike load_modules_file, nothing is written
  // back here.
  return SettingsStore{path, loaded.value.value_or(Settings{})};
}

}  // namespace novra::stores
