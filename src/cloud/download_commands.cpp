#include "src/cloud/download_commands.hpp"

#include <exception>

#include <fmt/format.h>

#include "novra-cloud/stream_urls.hpp"
#include "src/app/opener.hpp"
#include "novra-core/path_text.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"

namespace novra::app::cloud {

DownloadDesktop download_desktop(AppHandle& app, const SaveFileDialog* dialog) {
  DownloadDesktop desktop;
  if (dialog && dialog->show)
    desktop.ask_save_path = [show = dialog->show](const std::string& name,
                                                  const std::optional<std::filesystem::path>& start)
        -> std::expected<std::optional<std::filesystem::path>, core::ApiError> {
      auto chosen = show(name, start);
      if (!chosen) return std::unexpected(core::api_error_internal(chosen.error().text, std::nullopt));
      return *chosen;
    };
  if (app.opener)
    desktop.open = [opener = app.opener](const std::filesystem::path& path) -> std::expected<void, core::ApiError> {
      auto opened = opener->open_path(path);
      if (!opened) return std::unexpected(core::api_error_internal(fmt::format("open: {}", opened.error().text)));
      return {};
    };
  return desktop;
}

DownloadProgress channel_progress(shell::Channel channel) {
  return [channel = std::move(channel)](std::string json_text) { channel.send(std::move(json_text)); };
}

void register_cloud_download_commands(CommandTable& table) {
  table.add(CommandDef{.name = "cloud_file_stream_url",
                       .args = {{"orgId", ArgKind::text},
                                {"bucket", ArgKind::text},
                                {"path", ArgKind::text},
                                {"sha256", ArgKind::text},
                                {"size", ArgKind::number},
                                {"mime", ArgKind::text}},
                       .runs = Runs::async,
                       .body = [](CommandCall& c) -> CommandResult {
                         std::shared_ptr<CloudContext> cloud =
                             c.app().state ? c.app().state->get<CloudContext>() : nullptr;
                         if (!cloud) return std::unexpected(Failure(core::api_error_internal("cloud task: no cloud context")));
                         auto url = cloud_file_stream_url(
                             *cloud, StreamFileArgs{c.get<std::string>("orgId"), c.get<std::string>("bucket"),
                                                    c.get<std::string>("path"), c.get<std::string>("sha256"),
                                                    c.get<std::uint64_t>("size"), c.get<std::string>("mime")});
                         if (!url) return std::unexpected(Failure(url.error()));
                         return reply_json(*url);
                       }});
  table.add(CommandDef{.name = "cloud_download_cancel",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::sync,
                       .body = [](CommandCall& c) -> CommandResult {
                         if (auto cloud = c.app().state ? c.app().state->get<CloudContext>() : nullptr)
                           cloud->download_claims().cancel(c.get<std::string>("id"));
                         return Reply::null();
                       }});
  table.add(CommandDef{
      .name = "cloud_download_to_file",
      .args = {{"id", ArgKind::text},
               {"orgId", ArgKind::text},
               {"bucket", ArgKind::text},
               {"path", ArgKind::text},
               {"sha256", ArgKind::text},
               {"size", ArgKind::number},
               {"name", ArgKind::text},
               {"open", ArgKind::boolean},
               {"ask", ArgKind::boolean, true},
               {"onProgress", ArgKind::channel}},
      .runs = Runs::async_blocking,
      .body = [](CommandCall& c) -> CommandResult {
        try {
          auto file = stored_file_check(c.get<std::string>("orgId"), c.get<std::string>("bucket"),
                                        c.get<std::string>("path"), c.get<std::string>("sha256"),
                                        c.get<std::uint64_t>("size"));
          if (!file) return std::unexpected(Failure(file.error()));
          std::shared_ptr<CloudContext> cloud = c.app().state ? c.app().state->get<CloudContext>() : nullptr;
          if (!cloud) return std::unexpected(Failure(core::api_error_internal("cloud task: no cloud context")));
          std::shared_ptr<SaveFileDialog> dialog = c.app().state->get<SaveFileDialog>();
          DownloadToFileRequest request{c.get<std::string>("id"), std::move(*file),      c.get<std::string>("name"),
                                        c.get<bool>("open"),      c.opt<bool>("ask"),     channel_progress(c.get<shell::Channel>("onProgress"))};
          auto done = cloud_download_to_file_task(*cloud, download_desktop(c.app(), dialog.get()),
                                                  default_download_places(), std::move(request));
          if (!done) return std::unexpected(Failure(done.error()));
          if (!*done) return Reply::null();
          return reply_json(core::path_text(**done));
        } catch (const std::exception& e) {
          return std::unexpected(Failure(core::api_error_internal(std::string("cloud task: ") + e.what())));
        }
      }});
}

}  // namespace novra::app::cloud
