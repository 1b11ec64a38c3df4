#pragma once
// The chip-facing knowledge commands. Every one passes the capability gate
// for "knowledge:read" first, except publishing, which asks the chip's own
// grants for "knowledge:doc". The list of documents ("caps_knowledge_docs")
// is registered with the core commands.
#include "src/command/command_table.hpp"

namespace novra::app::knowledge {

void register_knowledge_commands(CommandTable& table);

}  // namespace novra::app::knowledge
