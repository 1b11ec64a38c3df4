#pragma once
// The update check: the feed address follows the cloud address of the
// settings, the updater is built for exactly that address, and the pending
// entry is kept current (replaced for another version, kept with its
// package for the same one, dropped when nothing newer is offered).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/json_write.hpp"
#include "novra-updates/update_error.hpp"
#include "src/app/app_handle.hpp"
#include "src/updates/app_control.hpp"
#include "src/updates/update_state.hpp"

namespace novra::app::updates {

inline constexpr std::string_view kUpdateFeedPath =
    "/storage/v1/object/public/downloads/updates/stable/{{target}}-{{arch}}/latest.json";

struct UpdateInfo {
  std::string version;
  std::string currentVersion;
  std::optional<std::string> notes;  // left out when empty
};
void write_json(core::json::Writer& w, const UpdateInfo& info);

// The cloud base address of the settings (or the build's), then the feed path.
std::string update_feed_address(const AppHandle& app);

// The updater for `feed`, or its own description of why there is none.
[[nodiscard]] std::expected<novra::updates::Updater, novra::updates::UpdateError> make_updater(const AppControl& control,
                                                                               const std::string& feed);

// Nothing when no newer version is offered; errors are the texts the commands answer.
[[nodiscard]] std::expected<std::optional<UpdateInfo>, novra::updates::UpdateError> check_feed(const AppHandle& app,
                                                                               PendingUpdate& pending);

}  // namespace novra::app::updates
