#pragma once
// The confirmation of server changes as the desktop shell shows it: a warning
// message dialog on the window thread, the asking thread waiting for the
// answer.
#include <functional>

#include "novra-deploy/deploy_state.hpp"
#include "shell/shell.hpp"

namespace novra::app::deploy {

// The shell outlives every command that may call the result. A wait ends
// without an answer once `closing` holds (the shell's loop has ended and
// will run nothing more), so that no task outlives the program's end.
novra::deploy::ConfirmDialog shell_confirm_dialog(shell::Shell& shell, std::function<bool()> closing);

}  // namespace novra::app::deploy
