#pragma once
// The public view of the settings: the patch of update_settings, the answer
// of get_settings and update_settings, and what settingsChanged and the
// snapshot carry. The cloud address and key are never part of it.
#include <optional>
#include <string>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/settings.hpp"

namespace novra::app {

struct SettingsPatch {
  std::optional<bool> launchAtLogin;
  std::optional<std::string> serverUrl;

  bool operator==(const SettingsPatch&) const = default;
};

// Other members are ignored; missing or null means unset.
[[nodiscard]] core::json::Result<SettingsPatch> read_settings_patch(core::json::ValueRef v);
// {"launchAtLogin"?, "serverUrl"?}; {} when both are unset.
void write_json(core::json::Writer& w, const SettingsPatch& p);

// launchAtLogin always set; serverUrl as stored.
SettingsPatch settings_view(const stores::Settings& s);

}  // namespace novra::app
