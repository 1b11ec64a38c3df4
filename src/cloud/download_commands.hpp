#pragma once
// The download commands of the web interface: a stream URL of a stored file,
// a file saved or opened (the save dialog and the opener of the desktop),
// and the cancel of a running download.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "novra-cloud/download_to_file.hpp"
#include "shell/ipc.hpp"
#include "shell/shell_error.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::cloud {

using namespace novra::cloud;

// The native save dialog, supplied by start-up as managed state: the chosen
// path, none when the user cancelled, or the text of a failure to get the
// answer at all.
struct SaveFileDialog {
  std::function<std::expected<std::optional<std::filesystem::path>, novra::shell::ShellError>(
      const std::string& proposed_name, const std::optional<std::filesystem::path>& start_folder)>
      show;
};

// The dialog (none: not available) and the program's opener.
DownloadDesktop download_desktop(AppHandle& app, const SaveFileDialog* dialog);
// Progress messages to the calling page's channel.
DownloadProgress channel_progress(shell::Channel channel);

// cloud_file_stream_url, cloud_download_to_file and cloud_download_cancel.
void register_cloud_download_commands(CommandTable& table);

}  // namespace novra::app::cloud
