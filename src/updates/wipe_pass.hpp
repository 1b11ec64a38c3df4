#pragma once
// One pass of the local-data wipe: web views, the App-MCP discovery entry,
// files and folders (novra-stores' wipe_local_data), the keyring, then one
// log record per report entry. A pass never stops at an error; every
// outcome lands in the report.
//
// Two scopes: the sign-out scope removes the chip and user data folders, the
// program's temporary entries and the chips' keyring entries; the full scope
// removes the whole data root, the application folders, the relay file, the
// discovery entry, every keyring entry of the program and the temporary
// entries.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-stores/wipe.hpp"
#include "platform/credential_store.hpp"
#include "shell/shell_error.hpp"

namespace novra::app::updates {

// What a pass inside the running application reaches of its web views.
struct WipeWebViews {
  std::function<std::vector<std::string>()> labels;
  // Asks the window's web view to drop all of its browsing data.
  std::function<std::expected<void, novra::shell::ShellError>(const std::string& label)> clear;
};

// The keyring entries a scope removes: for the full scope every entry of
// the program's services and the studio VPN key, for the sign-out scope
// the chips' entries only. Target names are "<account>.<service>"; an
// empty account is never ours.
bool wipe_selects_credential(std::string_view target, bool full);

// The folders of this machine, read afresh.
stores::WipeContext wipe_context_now(const std::string& identifier);

// `web_views` is null outside the running application.
stores::WipeReport run_wipe(const WipeWebViews* web_views, const std::string& identifier, bool full,
                            platform::CredentialStore& credentials);

// Drops this process's entry (and those of ended processes) from the
// discovery document; the result is ignored.
void discovery_remove_own_entry();

}  // namespace novra::app::updates
