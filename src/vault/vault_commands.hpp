#pragma once
// The chip-facing commands of the artist vault. Each passes the capability
// gate with "files:library" and turns the chip's id into its vault scope
// before it does anything else, then calls the vault service of the
// managed state.

namespace novra::app {
class CommandTable;
}

namespace novra::app::vault {

void register_artist_vault_commands(CommandTable& table);

}  // namespace novra::app::vault
