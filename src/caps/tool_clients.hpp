#pragma once
// What the media and tool installers get from the application: their HTTP
// clients and progress sent as JSON on a call's channel.
#include <expected>
#include <memory>

#include "novra-core/api_error.hpp"
#include "novra-media/tool_clients.hpp"
#include "novra-media/tool_installers.hpp"
#include "shell/ipc.hpp"

namespace novra::app::caps {

using media::CapsProgress;
using media::ClientFactory;
using media::download_verify_launch_installer;
using media::find_ffprobe;
using media::find_tool_executable;
using media::installer_http_client;
using media::media_http_client;
using media::tool_installers_dir;
using media::PinnedDownload;
using media::ProgressSend;
using media::tool_install_task;
using media::ToolInstallResult;

// A send that fails is not the sender's concern.
void caps_progress_send(const shell::Channel& channel, const CapsProgress& progress);
ProgressSend progress_on(const shell::Channel& channel);

}  // namespace novra::app::caps
