#pragma once
// Running test code as an unprivileged user. CI runs as root, which passes
// every permission check: a test whose meaning depends on permissions drops
// to "nobody" instead of passing vacuously.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace novra::testing {

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child that has dropped to uid/gid 65534 with no
// supplementary groups, the same as `setpriv --reuid --regid --clear-groups`.
// The child's text result comes back through a pipe; nullopt when the drop
// failed or the child died.
std::optional<std::string> run_as_nobody(const std::function<std::string()>& body);

enum class Unprivileged { not_root, passed, failed, unreachable };

// When running as root, runs the current test again in a child process of
// this program as "nobody" (with a private temporary root of its own) and
// says how it went; not_root when this process is not root, and the test
// goes on as it is.
Unprivileged rerun_as_unprivileged();

}  // namespace novra::testing
