#pragma once
// The chip-facing media commands: probing a vault asset's file, the media
// tools' status and setup, saving a web link as a file, a video's poster.
namespace novra::app {
class CommandTable;
}

namespace novra::app::caps {

// caps_files_probe_media, caps_media_status, caps_media_setup,
// caps_media_convert, caps_files_extract_video_poster.
void register_media_commands(CommandTable& table);

}  // namespace novra::app::caps
