#pragma once
// The chip-facing Substance commands: availability, describe, cook and
// cancel.
#include <filesystem>
#include <functional>

namespace novra::app {
class CommandTable;
}

namespace novra::app::substance {

struct SubstanceHooks {
  // Opens a folder of large-cook maps to the web interface.
  std::function<void(const std::filesystem::path&)> allow_folder;
};

// caps_substance_available, caps_substance_describe, caps_substance_cook,
// caps_substance_cancel.
void register_substance_commands(CommandTable& table, SubstanceHooks hooks);

}  // namespace novra::app::substance
