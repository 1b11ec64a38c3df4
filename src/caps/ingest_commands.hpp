#pragma once
// The chip-facing ingest commands and the upload of a vault asset to the
// chip's file store.
namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// caps_ingest_start, _list, _resume, _cancel, _retry, _ack, _remove and
// caps_files_upload_asset_to_server. AppState (and, for cloud uploads, the
// cloud context) are looked up from managed state on each call.
void register_ingest_commands(CommandTable& table);

}  // namespace novra::app::caps
