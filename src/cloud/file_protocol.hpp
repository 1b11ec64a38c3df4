#pragma once
// The "novra-file" scheme of the shell: every request answered from the
// program's cloud context on the blocking pool.
#include "novra-cloud/cloud_context.hpp"
#include "shell/shell.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::cloud {

using namespace novra::cloud;

void register_file_protocol(shell::Shell& shell, AppHandle& app);

}  // namespace novra::app::cloud
