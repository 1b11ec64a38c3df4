/*
 * Fetches the package of the pending update, or hands back the one already held. The entry is
 * copied out under the mutex, the transfer works on that copy, and the bytes are stored back
 * afterwards for later callers.
 */
#include "src/updates/update_download.hpp"

#include "src/app/build_constants.hpp"
#include "novra-log/logging.hpp"
#include "src/updates/update_check.hpp"

namespace novra::app::updates {

std::expected<DownloadedUpdate, novra::updates::UpdateError> ensure_downloaded(const AppHandle& app, PendingUpdate& pending) {
  // Taken before the mutex and held to the end: a second caller waits here, then finds the bytes
  // the first one stored and returns without a transfer.
  std::lock_guard downloading(pending.download_lock);
  std::optional<PendingEntry> entry;
  {
    std::lock_guard lock(pending.mutex);
    entry = pending.pending;
  }
  if (!entry) return std::unexpected(novra::updates::UpdateError{"no update to download"});
  if (entry->bytes) return DownloadedUpdate{entry->update, entry->version, entry->bytes};

  auto control = app.state ? app.state->get<AppControl>() : nullptr;
  if (!control) return std::unexpected(novra::updates::UpdateError{"AppControl is not managed"});
  log::log_event(log::LogLevel::info, "app_lib::app_update", "downloading " + entry->version + " from " + entry->update.url);
  auto download_failed = [&](const std::string& why) {
    return std::unexpected(novra::updates::UpdateError{"download of " + entry->version + " failed: " + why});
  };
  auto updater = make_updater(*control, update_feed_address(app));
  if (!updater) return download_failed(updater.error().message);
  std::uint64_t downloaded = 0;
  auto body = updater->download(entry->update, [&](std::size_t n, std::optional<std::uint64_t> total) {
    // `n` is the size of this chunk, while the event carries the running sum: chunks of 1000 and
    // 500 out of 4000 announce 1000, then 1500.
    downloaded += n;
    if (!app.events) return;
    std::string payload = "{\"downloaded\":" + std::to_string(downloaded) +
                          ",\"total\":" + (total ? std::to_string(*total) : std::string("null")) + "}";
    app.events->emit(kAppUpdateProgressEvent, std::move(payload));
  });
  if (!body) return download_failed(body.error().message);
  log::log_event(log::LogLevel::info, "app_lib::app_update",
            "downloaded " + entry->version + " (" + std::to_string(body->size()) + " bytes, signature ok)");
  auto bytes = std::make_shared<const std::string>(std::move(*body));
  {
    std::lock_guard lock(pending.mutex);
    // A check may have dropped or replaced the entry during the transfer. If 1.4.0 was fetched and
    // 1.5.0 is pending now, the new entry's bytes stay null, and this caller still gets 1.4.0.
    if (pending.pending && pending.pending->version == entry->version) pending.pending->bytes = bytes;
  }
  return DownloadedUpdate{entry->update, entry->version, bytes};
}

}  // namespace novra::app::updates
