/*
 * Registers the command that downloads one file from a chip's server file store and answers with
 * its path and byte count. Dispatch decodes the arguments, then download_server_file picks the
 * target, checks the names and builds one fetch request. The blocking fetch runs behind a wrapper
 * that turns exceptions into errors, and TRY ends the command at the first step that fails.
 */
#include "src/caps/server_files_commands.hpp"

#include <exception>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-cloud/downloads_folder.hpp"
#include "novra-ingest/server_files_fetch.hpp"
#include "src/caps/server_files_target.hpp"
#include "novra-cloud/file_names.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"

namespace novra::app::caps {
namespace {

using ingest::cloud_plugin_file_fetch;
using ingest::FetchedFile;
using ingest::PluginFileFetch;

using core::ApiError;
namespace json = core::json;

struct DownloadServerFileOpts {
  std::optional<std::string> member;
  std::optional<std::int64_t> v;
  std::optional<bool> toDownloads;
  std::optional<std::string> fileName;
};

// A new option needs its name in kFields as well as a read below, so the two must change together.
json::Result<DownloadServerFileOpts> read_download_opts(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"member", "v", "toDownloads", "fileName"};
  json::Record r = TRY(json::Record::open(v, "DownloadServerFileOpts", kFields));
  DownloadServerFileOpts o;
  o.member = TRY(r.optional<std::string>("member"));
  o.v = TRY(r.optional<std::int64_t>("v"));
  o.toDownloads = TRY(r.optional<bool>("toDownloads"));
  o.fileName = TRY(r.optional<std::string>("fileName"));
  return o;
}

// Absent text and text of white space alone both give nullopt: "  a.pdf " becomes "a.pdf", while "
// " becomes nothing.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = core::unicode_trim(*text);
  if (t.empty()) return std::nullopt;
  // The view points into the caller's string, so the result is a copy that can outlive it.
  return std::string(t);
}


// The blocking job; a job that throws ends as internal.
std::expected<FetchedFile, ApiError> server_file_download(const HttpClients& http, const PluginFileFetch& request, cloud::CloudContext* cloud) {
  try {
    return cloud_plugin_file_fetch(http, request, cloud);
  } catch (const std::exception& e) {
    return std::unexpected(core::api_error_internal(e.what()));
  } catch (...) {
    return std::unexpected(core::api_error_internal("the download job ended abnormally"));
  }
}

CommandResult download_server_file(CommandCall& c) {
  // The managed state may be missing altogether, so it is tested before the lookup; the second
  // lookup further down relies on this check.
  std::shared_ptr<AppState> state = c.app().state ? c.app().state->get<AppState>() : nullptr;
  if (!state) return novra::fail(core::api_error_internal("application state is not managed"));
  const std::string& plugin_id = c.get<std::string>("pluginId");
  const std::string& collection = c.get<std::string>("coll");
  const std::string& file_id = c.get<std::string>("fileId");
  // This comes before the name checks, so a chip that fails the gate gets that error whatever
  // names it sent.
  auto target = TRY(server_files_target(c.app(), *state, plugin_id, c.opt<std::string>("cloudOrg")));
  TRY(cloud::validate_file_name(collection, "collection"));
  TRY(cloud::validate_file_name(file_id, "fileId"));
  DownloadServerFileOpts opts;
  if (const auto* given = c.find<DownloadServerFileOpts>("opts")) opts = *given;

  PluginFileFetch request{opts.v, std::move(target), plugin_id, collection, file_id,
                          trimmed(opts.member), trimmed(opts.fileName), std::nullopt};
  if (opts.toDownloads == true) request.dest_dir = cloud::downloads_folder();
  // The shared_ptr is held until the return, which keeps the raw pointer valid for the whole
  // download.
  std::shared_ptr<cloud::CloudContext> cloud_context = c.app().state->get<cloud::CloudContext>();
  auto fetched = TRY(server_file_download(http_of(c.app()), request, cloud_context.get()));
  nlohmann::ordered_json answer = {{"path", fetched.path}, {"bytes", fetched.size}};
  return Reply::json_text(answer.dump());
}

}  // namespace

void register_server_files_commands(CommandTable& table) {
  // opts and cloudOrg may be left out, which is why the body reads them with find and opt instead
  // of get.
  table.add(CommandDef{.name = "caps_files_download_server_file",
                       .args = {{"pluginId", ArgKind::text},
                                {"coll", ArgKind::text},
                                {"fileId", ArgKind::text},
                                {"opts", ArgKind::object, true, decode_with(read_download_opts)},
                                {"cloudOrg", ArgKind::text, true}},
                       .runs = Runs::async_blocking,
                       .body = download_server_file});
}

}  // namespace novra::app::caps
