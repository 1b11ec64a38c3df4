#include "src/app/settings_patch.hpp"

namespace novra::app {

namespace json = core::json;

json::Result<SettingsPatch> read_settings_patch(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"launchAtLogin", "serverUrl"};
  auto r = TRY(json::Record::open(v, "SettingsPatch", kFields));
  SettingsPatch p;
  p.launchAtLogin = TRY(r.optional<bool>("launchAtLogin"));
  p.serverUrl = TRY(r.optional<std::string>("serverUrl"));
  return p;
}

void write_json(json::Writer& w, const SettingsPatch& p) {
  w.begin_object().member_opt("launchAtLogin", p.launchAtLogin).member_opt("serverUrl", p.serverUrl).end_object();
}

SettingsPatch settings_view(const stores::Settings& s) { return SettingsPatch{s.launchAtLogin, s.serverUrl}; }

}  // namespace novra::app
