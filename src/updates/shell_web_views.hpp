#pragma once
// The wipe's reach into the window shell's web views: their labels and the
// clearing of each one's browsing data, carried to the window thread.
#include "shell/shell.hpp"
#include "src/updates/wipe_pass.hpp"

namespace novra::app::updates {

// For a shell that shows windows of its own; the shell must outlive the
// returned functions' last call.
WipeWebViews shell_web_views(shell::Shell& shell);

}  // namespace novra::app::updates
