#pragma once
// The compiled application configuration is built on a thread of its own
// with an 8 MiB stack; start-up waits for it.
#include <functional>
#include <optional>

#include "novra-ui/app_context.hpp"

namespace novra::app::startup {

inline constexpr std::size_t kConfigStackBytes = 8388608;

// Stops the program with "unable to create thread with 8MiB stack" when the
// thread cannot be made; a failure while building writes one line to
// standard error and gives nothing (the program then ends with
// kContextFailedCode).
inline constexpr int kContextFailedCode = 101;
std::optional<ui::AppContext> build_app_context_on_large_stack(const std::function<ui::AppContext()>& build = ui::build_app_context);

}  // namespace novra::app::startup
