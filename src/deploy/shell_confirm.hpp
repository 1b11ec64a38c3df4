#pragma once
// The confirmation of server changes as the desktop shell shows it: a warning
// message dialog on the window thread, the asking thread waiting for the
// answer.
#include "shell/shell.hpp"
#include "src/deploy/deploy_state.hpp"

namespace novra::app::deploy {

// The shell outlives every command that may call the result.
ConfirmDialog shell_confirm_dialog(shell::Shell& shell);

}  // namespace novra::app::deploy
