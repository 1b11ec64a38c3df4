#pragma once
// What the media and tool installers get from the application: their HTTP
// clients (the large-transfer time-outs and their own user agents) and
// progress sent as JSON on a call's channel.
#include <expected>
#include <memory>

#include "novra-core/api_error.hpp"
#include "novra-media/tool_installers.hpp"
#include "shell/ipc.hpp"
#include "src/app/http_client.hpp"

namespace novra::app::caps {

using media::CapsProgress;
using media::ClientFactory;
using media::download_verify_launch_installer;
using media::find_ffprobe;
using media::find_tool_executable;
using media::tool_installers_dir;
using media::PinnedDownload;
using media::ProgressSend;
using media::tool_install_task;
using media::ToolInstallResult;

// Clients of `http` with user agent "Novra-Tools/1.0".
ClientFactory installer_http_client(std::shared_ptr<const HttpClients> http);
// Clients of `http` with user agent "Novra-Media/1.0".
ClientFactory media_http_client(std::shared_ptr<const HttpClients> http);

// A send that fails is not the sender's concern.
void caps_progress_send(const shell::Channel& channel, const CapsProgress& progress);
ProgressSend progress_on(const shell::Channel& channel);

}  // namespace novra::app::caps
