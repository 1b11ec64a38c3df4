#pragma once
// The cloud commands of the web interface: sign-in, session, sign-out, two-
// step sign-in, database functions, company assets, chip blobs and flow
// files. All are for the main window only (none is offered to chip pages or
// the overlay). Each runs on the blocking pool; its checks come first, so bad
// input is refused before any request.
#include <memory>

#include "novra-cloud/cloud_context.hpp"
#include "platform/credential_store.hpp"
#include "src/app/app_handle.hpp"
#include "src/cloud/cloud_hooks.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::cloud {

using namespace novra::cloud;

// The cloud context of the running program: settings from AppState, the
// `cloudSessionChanged` event to every page. Start-up manages it as state.
std::shared_ptr<CloudContext> make_app_cloud_context(AppHandle& app, platform::CredentialStore& credentials,
                                                     CloudHooks hooks);

void register_cloud_commands(CommandTable& table);

}  // namespace novra::app::cloud
