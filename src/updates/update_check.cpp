/*
 * Turns the stored cloud settings into a feed address, asks an updater built for that address
 * whether a newer version exists, and records the answer in the shared PendingUpdate. check_feed
 * carries the flow: address, address check, updater, feed request, then the pending entry under
 * its mutex. The download and install code also call make_updater and update_feed_address, so each
 * of them builds its own updater from the settings as they stand at that moment.
 */
#include "src/updates/update_check.hpp"

#include "novra-net/url.hpp"
#include "novra-updates/update_feed.hpp"
#include "src/app/app_state.hpp"
#include "src/cloud/cloud_hooks.hpp"
#include "novra-core/try.hpp"

namespace novra::app::updates {
namespace {

// The parser's description of what is wrong with `url`, if anything.
std::optional<std::string> url_fault(const std::string& url) {
  auto parsed = novra::net::url_parse(url, novra::net::UrlSchemes::known);
  if (!parsed) return parsed.error().message;
  if (parsed->scheme.empty()) return "no scheme";
  if (parsed->scheme != "https" && parsed->scheme != "http") return "unsupported scheme " + parsed->scheme;
  return std::nullopt;
}

}  // namespace

void write_json(core::json::Writer& w, const UpdateInfo& info) {
  w.begin_object().member("version", info.version).member("currentVersion", info.currentVersion);
  if (info.notes) w.member("notes", *info.notes);
  w.end_object();
}

std::string update_feed_address(const AppHandle& app) {
  cloud::CloudEndpointSettings settings;
  if (auto state = app.state ? app.state->get<AppState>() : nullptr) {
    // Both fields are copied under one lock, so the address and the key belong to the same state
    // of the settings. The lock is released before the endpoint is worked out.
    std::lock_guard lock(state->shared->settings.mutex);
    settings.cloudUrl = state->shared->settings.value.settings.cloudUrl;
    settings.cloudPublishableKey = state->shared->settings.value.settings.cloudPublishableKey;
  }
  return cloud::cloud_endpoint_from(settings, cloud::built_in_cloud_endpoint()).base_url + std::string(kUpdateFeedPath);
}

std::expected<novra::updates::Updater, novra::updates::UpdateError> make_updater(const AppControl& control, const std::string& feed) {
  novra::updates::UpdaterSettings settings;
  settings.endpoints = {feed};
  settings.pubkey = control.update_pubkey;
  settings.current_version = control.version;
  settings.install_dir = control.program.parent_path();
  settings.program_name = control.program.filename().string();
  settings.ca_file = control.update_ca_file;
  return novra::updates::Updater::build(std::move(settings));
}

std::expected<std::optional<UpdateInfo>, novra::updates::UpdateError> check_feed(const AppHandle& app, PendingUpdate& pending) {
  const std::string feed = update_feed_address(app);
  // A malformed address ends the check before an updater is built and leaves the pending entry as
  // it was.
  if (auto fault = url_fault(novra::updates::feed_address_for_build(feed))) return std::unexpected(novra::updates::UpdateError{"bad cloud url: " + *fault});
  auto control = app.state ? app.state->get<AppControl>() : nullptr;
  if (!control) return std::unexpected(novra::updates::UpdateError{"AppControl is not managed"});
  auto updater = TRY(make_updater(*control, feed));
  auto offered = updater.check();
  if (!offered) return std::unexpected(novra::updates::UpdateError{"update check failed: " + offered.error().message});
  if (!*offered) {
    std::lock_guard lock(pending.mutex);
    pending.pending.reset();
    return std::nullopt;
  }
  novra::updates::Update& update = **offered;
  UpdateInfo info{update.version, update.current_version, std::nullopt};
  if (update.notes && !update.notes->empty()) info.notes = update.notes;
  std::lock_guard lock(pending.mutex);
  // With 1.4.0 pending and its package held, a feed that offers 1.4.0 again changes nothing, so
  // the package survives. If it offers 1.5.0, the entry is replaced with null bytes and the next
  // download fetches anew.
  if (!pending.pending || pending.pending->version != update.version)
    pending.pending = PendingEntry{update, update.version, nullptr};
  return info;
}

}  // namespace novra::app::updates
