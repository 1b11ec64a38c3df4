#pragma once
// Reading a call's declared arguments, first failure wins. The failure texts
// are the ones every page knows:
//   invalid args `<key>` for command `<command>`: <reason>
// where the reason is "command <command> missing required key <key>", "command
// <command> expected a value for key <key> but the IPC call used a bytes
// payload", or the JSON reader's message for a value of the wrong kind.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/text_error.hpp"
#include "shell/ipc.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_def.hpp"

namespace novra::app {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// "state not managed for field `<key>` on command `<command>`. ..."
std::string state_not_managed_text(std::string_view key, std::string_view command);

// The values of `args`, in order, or the failure text of the first that
// cannot be read.
[[nodiscard]] std::expected<std::vector<ArgValue>, core::TextError> read_command_args(std::string_view command,
                                                                    std::span<const ArgSpec> args,
                                                                    const shell::IpcRequest& request);

}  // namespace novra::app
