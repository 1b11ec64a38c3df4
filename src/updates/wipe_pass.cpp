/*
 * Performs one wipe pass and gathers what happened in a single WipeReport. run_wipe fixes the
 * order: web views, the discovery entry if the scope is full, local files, then credentials, and
 * finally the log. Each step adds its own notes and failures and lets the next one run, so one
 * failure does not end the pass. The full flag widens both the files handed to wipe_local_data and
 * the credentials that wipe_selects_credential accepts.
 */
#include "src/updates/wipe_pass.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "novra-mcp/discovery.hpp"
#include "novra-stores/paths.hpp"
#include "platform/known_folders.hpp"
#include "novra-log/logging.hpp"

namespace novra::app::updates {
namespace {

constexpr std::string_view kLogTarget = "app_lib::wipe";
constexpr std::string_view kServicePrefix = ".com.pellam.quillmarsh/";
// Extends kServicePrefix, so every target the narrower scope selects is also selected by the full
// one. Keep the two in step.
constexpr std::string_view kChipServicePrefix = ".com.pellam.quillmarsh/plugin/";
constexpr std::string_view kTunnelTarget = "Novra/tunnel";

void clear_web_views(const WipeWebViews& views, stores::WipeReport& report) {
  if (!views.labels || !views.clear) return;
  for (const auto& label : views.labels()) {
    if (auto cleared = views.clear(label); cleared) report.notes.push_back("webview storage cleared (" + label + ")");
    else report.failed.push_back("webview " + label + ": " + cleared.error().text);
  }
}

// The entry is reported removed only once the document no longer holds it.
void remove_discovery_entry(const stores::WipeContext& context, stores::WipeReport& report) {
  const std::filesystem::path doc = stores::discovery_path();
  struct stat st;
  if (::stat(doc.c_str(), &st) != 0) {
    // A missing document, or a missing directory on the way to it, means there is no entry left to
    // remove, so it counts as success.
    if (errno == ENOENT || errno == ENOTDIR) report.notes.push_back("App-MCP discovery entry removed");
    else report.failed.push_back("App-MCP discovery: " + doc.string() + ": " + std::strerror(errno));
  } else if (auto removed = novra::mcp::discovery_remove_entry(doc, static_cast<std::uint32_t>(::getpid())); !removed) {
    report.failed.push_back("App-MCP discovery: " + removed.error().text);
  } else {
    bool gone_error = false;
    // With no entries left the document itself goes, along with its lock file. ENOENT from unlink
    // is accepted, as the file is gone either way.
    if (novra::mcp::discovery_read(doc).entries.empty()) {
      if (::unlink(doc.c_str()) != 0 && errno != ENOENT) {
        report.failed.push_back("App-MCP discovery: " + doc.string() + ": " + std::strerror(errno));
        gone_error = true;
      }
      (void)::unlink(novra::mcp::discovery_lock_path(doc).c_str());
    }
    // After a failed unlink neither note is written, so the report does not list the entry as both
    // failed and removed.
    if (!gone_error) {
      if (::lstat(doc.c_str(), &st) == 0) report.notes.push_back("App-MCP discovery file kept (another live Novra uses it)");
      else report.notes.push_back("App-MCP discovery entry removed");
    }
  }
  // rmdir removes only an empty directory, so a folder that still holds something stays, and the
  // ignored result is no failure. With an overridden data root the machine-wide folder is left
  // alone.
  if (!context.data_root_override) (void)::rmdir((context.program_data / "Novra").c_str());
}

void remove_credentials(platform::CredentialStore& store, bool full, stores::WipeReport& report) {
  auto listed = store.list("");
  if (!listed) {
    if (listed.error().kind == platform::CredentialErrorKind::no_entry) return;
    report.failed.push_back("credential manager: listing credentials failed: " + listed.error().message);
    return;
  }
  for (const auto& entry : *listed) {
    if (!wipe_selects_credential(entry.target, full)) continue;
    auto removed = store.remove(entry.target);
    // A credential that vanished between listing and removal is reported as removed, since the
    // wanted state is reached.
    if (removed || removed.error().kind == platform::CredentialErrorKind::no_entry)
      report.notes.push_back("credential manager: removed " + entry.target);
    else  // a failure, so that the wipe after exit tries it again
      report.failed.push_back("credential manager: " + entry.target + ": " + removed.error().message);
  }
}

void log_report(const stores::WipeReport& r) {
  for (const auto& e : r.removed) log::log_event(log::LogLevel::info, kLogTarget, "removed " + e);
  for (const auto& e : r.notes) log::log_event(log::LogLevel::info, kLogTarget, e);
  for (const auto& e : r.failed) log::log_event(log::LogLevel::warn, kLogTarget, "could not remove " + e);
  for (const auto& e : r.refused) log::log_event(log::LogLevel::error, kLogTarget, "REFUSED (outside Novra's dirs) " + e);
}

}  // namespace

bool wipe_selects_credential(std::string_view target, bool full) {
  if (full && target == kTunnelTarget) return true;
  // Something must stand before the prefix. A target made of "ab", kServicePrefix and "main"
  // matches at 2 and is selected by the full scope only; with kChipServicePrefix in the middle
  // both scopes select it. A target that starts with the prefix matches at 0 and is left alone.
  const auto at = target.find(full ? kServicePrefix : kChipServicePrefix);
  return at != std::string_view::npos && at >= 1;
}

stores::WipeContext wipe_context_now(const std::string& identifier) {
  stores::WipeContext c;
  c.identifier = identifier;
  // Later fallbacks build on earlier ones, so the order matters. With no home and no other folder
  // known, roaming, local and config all become /nonexistent-home/.local/share and cache becomes
  // /nonexistent-home/.cache, which keeps these paths absolute instead of relative to the working
  // directory.
  c.home = platform::home_dir().value_or("/nonexistent-home");
  c.roaming = platform::roaming_app_data().value_or(c.home / ".local/share");
  c.local = platform::local_app_data().value_or(c.roaming);
  c.config = platform::xdg_config_home().value_or(c.roaming);
  c.cache = platform::xdg_cache_home().value_or(c.home / ".cache");
  c.temp = platform::temp_dir();
  c.data_root = stores::data_root();
  c.program_data = platform::machine_wide_data();
  c.data_root_override = stores::data_root_overridden();
  return c;
}

stores::WipeReport run_wipe(const WipeWebViews* web_views, const std::string& identifier, bool full,
                            platform::CredentialStore& credentials) {
  const stores::WipeContext context = wipe_context_now(identifier);
  stores::WipeReport report;
  if (web_views) clear_web_views(*web_views, report);
  if (full) remove_discovery_entry(context, report);
  stores::merge_wipe_reports(report, stores::wipe_local_data(context, full));
  // With an overridden data root the credential store is neither listed nor changed, whatever the
  // scope; the note tells the reader of the report why.
  if (context.data_root_override)
    report.notes.push_back("keychain skipped: NOVRA_DATA_DIR is set (the keychain is shared with the real install)");
  else
    remove_credentials(credentials, full, report);
  log_report(report);
  return report;
}

void discovery_remove_own_entry() {
  (void)novra::mcp::discovery_remove_entry(stores::discovery_path(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace novra::app::updates
