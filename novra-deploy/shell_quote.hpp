#pragma once
// The one quoting rule for every value spliced into a remote shell command:
// one POSIX sh word, single-quoted, each ' written as '\''.
#include <string>
#include <string_view>

namespace novra::deploy {

std::string shell_single_quote(std::string_view text);

}  // namespace novra::deploy
