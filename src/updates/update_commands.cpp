/*
 * Runs the check, download and install steps as commands and turns their outcomes into replies,
 * failure texts and log lines. The handlers share one PendingUpdate, which a check fills, a
 * download completes with the package and an install reads. Install needs no earlier command:
 * install_now checks the feed itself when nothing is pending, then goes through ensure_downloaded,
 * which fetches the package if it is not held yet.
 */
#include "src/updates/update_commands.hpp"

#include "novra-log/logging.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/updates/build_pick.hpp"
#include "src/updates/update_check.hpp"
#include "src/updates/update_download.hpp"
#include "novra-core/try.hpp"

namespace novra::app::updates {
namespace {

constexpr std::string_view kLogTarget = "app_lib::app_update";

// Logs a failure under `label` and hands the result back unchanged, so a handler can wrap a call
// and still answer the bare error text without the label.
template <typename T>
std::expected<T, novra::updates::UpdateError> log_failure(std::string_view label,
                                                          std::expected<T, novra::updates::UpdateError> result) {
  if (!result) log::log_event(log::LogLevel::error, kLogTarget, std::string(label) + ": " + result.error().message);
  return result;
}

CommandResult app_update_check(CommandCall& c) {
  auto pending = c.state<PendingUpdate>();
  auto checked = check_feed(c.app(), *pending);
  if (!checked) {
    log::log_event(log::LogLevel::warn, kLogTarget, checked.error().message);
    return std::unexpected(Failure::message(checked.error().message));
  }
  // Having no newer version is a success with a null answer, which keeps it apart from a failed
  // check, answered with an error text.
  if (!*checked) {
    log::log_event(log::LogLevel::debug, kLogTarget, "up to date");
    return Reply::null();
  }
  log::log_event(log::LogLevel::info, kLogTarget,
            "update available: " + (*checked)->currentVersion + " -> " + (*checked)->version);
  return reply_json(**checked);
}

CommandResult app_update_download(CommandCall& c) {
  auto pending = c.state<PendingUpdate>();
  const auto downloaded = log_failure("app update download", ensure_downloaded(c.app(), *pending));
  if (!downloaded) return std::unexpected(Failure::message(downloaded.error().message));
  return Reply::null();
}

std::expected<void, novra::updates::UpdateError> install_now(const AppHandle& app, PendingUpdate& pending) {
  bool has_entry;
  {
    // The lock covers only this look. check_feed and ensure_downloaded lock the same non-recursive
    // mutex, so holding it across those calls would deadlock.
    std::lock_guard lock(pending.mutex);
    has_entry = pending.pending.has_value();
  }
  if (!has_entry) {
    log::log_event(log::LogLevel::info, kLogTarget, "install pressed with nothing pending; re-checking the feed");
    auto checked = TRY(check_feed(app, pending));
    // TRY has already unwrapped the outer result. What can be empty here is the optional inside
    // it: the feed answered but offers nothing newer.
    if (!checked) return std::unexpected(novra::updates::UpdateError{"no newer version is available"});
  }
  auto downloaded = TRY(ensure_downloaded(app, pending));
  auto control = app.state->get<AppControl>();
  if (!control) return std::unexpected(novra::updates::UpdateError{"AppControl is not managed"});
  log::log_event(log::LogLevel::info, kLogTarget, "installing " + downloaded.version);
  auto updater = make_updater(*control, update_feed_address(app));
  if (!updater)
    return std::unexpected(novra::updates::UpdateError{"install of " + downloaded.version + " failed: " + updater.error().message});
  // The pointer and size only view the string. `downloaded` keeps its shared reference until
  // install returns, even if a check replaces the pending entry meanwhile.
  const auto* data = reinterpret_cast<const std::uint8_t*>(downloaded.bytes->data());
  if (auto installed = updater->install({data, downloaded.bytes->size()}); !installed)
    return std::unexpected(novra::updates::UpdateError{"install of " + downloaded.version + " failed: " + installed.error().message});
  return {};
}

CommandResult app_update_install_restart(CommandCall& c) {
  auto pending = c.state<PendingUpdate>();
  const auto installed = log_failure("app update install", install_now(c.app(), *pending));
  if (!installed) return std::unexpected(Failure::message(installed.error().message));
  log::log_event(log::LogLevel::info, kLogTarget, "installed; restarting");
  if (auto control = c.app().state->get<AppControl>()) control->request_restart();
  return Reply::no_answer();
}

}  // namespace

void register_update_commands(CommandTable& table) {
  table.add(CommandDef{.name = "app_update_check",
                       .args = {{"serverUrl", ArgKind::text, true}},
                       .state = state_of<PendingUpdate>("PendingUpdate"),
                       .runs = Runs::async,
                       .body = app_update_check});
  table.add(CommandDef{.name = "app_update_download",
                       .state = state_of<PendingUpdate>("PendingUpdate"),
                       .runs = Runs::async,
                       .body = app_update_download});
  // On success the handler asks for the restart and returns no_answer. A failure returns its text
  // before the restart is requested.
  table.add(CommandDef{.name = "app_update_install_restart",
                       .state = state_of<PendingUpdate>("PendingUpdate"),
                       .runs = Runs::async,
                       .answers = Answers::restart_on_success,
                       .body = app_update_install_restart});
  register_build_pick_commands(table);
}

}  // namespace novra::app::updates
