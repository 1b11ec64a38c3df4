#pragma once
// A window of the application's configuration as the shell opens it.
#include "shell/shell.hpp"
#include "novra-ui/app_context.hpp"

namespace novra::ui {

// The page address comes from the shell, which knows its application scheme.
shell::WindowSpec shell_window(const WindowConfig& w, const shell::Shell& shell);

}  // namespace novra::ui
