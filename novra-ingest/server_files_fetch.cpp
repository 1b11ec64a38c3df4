/*
 * Fetches a chip's stored file from a team server, a company server or the cloud, and hands back
 * the whole bundle or one member of it. In each case the bundle is first downloaded to a temp
 * file; then fetch_whole passes on or moves that file, or fetch_member extracts from it. With a
 * destination folder the result is placed there, without one it stays in a temp location that the
 * caller takes over. Who removes the temp bundle depends on the branch, so the cleanup in
 * cloud_plugin_file_fetch must match what the helpers return.
 */
#include "novra-ingest/server_files_fetch.hpp"

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-ingest/bundle_extract.hpp"
#include "novra-ingest/cloud_chip_files.hpp"
#include "novra-ingest/transfer_names.hpp"
#include "novra-ingest/team_server_upload.hpp"
#include "novra-cloud/file_names.hpp"
#include "novra-cloud/file_transfer.hpp"

namespace novra::ingest {
namespace {

using core::ApiError;
namespace fs = std::filesystem;

// Needs request.member to be set, since it is dereferenced without a test. The bundle is only read
// here; removing it is left to the caller.
std::expected<FetchedFile, ApiError> fetch_member(const fs::path& bundle, const PluginFileFetch& request) {
  const std::string& member = *request.member;
  std::string out_name = sanitize_download_name(request.file_name.value_or(member), "member");
  // The lookup ignores folders and letter case: "docs/Pinout.PDF" is searched as "pinout.pdf".
  std::string key = core::ascii_lower(last_path_segment(core::unicode_trim(member)));
  std::optional<fs::path> member_dir;
  fs::path fixed_target;
  if (request.dest_dir) {
    TRY(make_transfer_folder(*request.dest_dir));
  } else {
    // Without a destination the member gets a temp folder of its own, so it can keep its readable
    // name there.
    member_dir = TRY(temp_transfer_path("member", ""));
    TRY(make_transfer_folder(*member_dir));
    fixed_target = *member_dir / out_name;
  }
  // A name of blanks only trims to an empty key and is refused here. The folder exists by then, so
  // this error takes the cleanup below as well.
  auto extracted = key.empty() ? std::unexpected(core::api_error_invalid_argument("empty member name"))
                               : bundle_extract_member(bundle, member, key, out_name, request.dest_dir, fixed_target);
  if (!extracted) {
    // Only the temp folder made above is removed; a destination folder given by the request stays,
    // even if this call created it.
    if (member_dir) {
      std::error_code ignored;
      fs::remove_all(*member_dir, ignored);
    }
    return novra::fail(std::move(extracted).error());
  }
  return FetchedFile{core::utf8_lossy(extracted->path.string()), extracted->size};
}

std::expected<FetchedFile, ApiError> fetch_whole(const fs::path& temp, const PluginFileFetch& request) {
  std::error_code ec;
  // The size is read before the move, because afterwards nothing is left at the temp path.
  std::uint64_t size = fs::file_size(temp, ec);
  if (ec) return std::unexpected(core::api_error_io(ec.message()));
  if (!request.dest_dir) return FetchedFile{core::utf8_lossy(temp.string()), size};
  TRY(make_transfer_folder(*request.dest_dir));
  std::string name = sanitize_download_name(request.file_name.value_or(request.file_id + ".tar.gz"), "download.tar.gz");
  fs::path placed = TRY(place_in_folder(temp, *request.dest_dir, name));
  return FetchedFile{core::utf8_lossy(placed.string()), size};
}

}  // namespace


// On success the temp file belongs to the caller, who has to remove or move it. After a failed
// transfer or a status outside 2xx it is removed here.
std::expected<fs::path, ApiError> team_server_file_to_temp(const net::HttpClients& http, const TeamServerSession& session,
                                                           const std::string& plugin_id, const std::string& collection,
                                                           const std::string& file_id,
                                                           std::optional<std::int64_t> version) {
  std::string url = TRY(cloud::plugin_file_url(session.baseUrl, plugin_id, collection, file_id));
  // Version 7 adds "?v=7"; without a version the query is left out.
  if (version) url += fmt::format("?v={}", *version);
  net::HttpClient client = TRY(http.timeout(kServerTransferSeconds));
  fs::path temp = TRY(temp_transfer_path("download", ".tar.gz"));
  auto got = cloud::download_to_temp_hashed(temp, [&](const cloud::BodySink& sink)
                                                      -> std::expected<net::HttpResponse, ApiError> {
    // Tells a failure before the first body byte, reported with "download send: ", from one in the
    // middle of the body, whose message is passed on bare.
    bool body_started = false;
    net::HttpRequest r;
    r.url = url;
    r.headers = {{"Authorization", "Bearer " + session.token}};
    r.on_response = sink.on_response;
    r.on_body = [&](std::string_view bytes) {
      body_started = true;
      return sink.on_body(bytes);
    };
    auto reply = client.send(r);
    // A body that breaks off is named by the caller ("download body: ...").
    if (!reply && body_started) return std::unexpected(core::api_error_io(reply.error().message));
    if (!reply) return std::unexpected(core::api_error_io("download send: " + reply.error().message));
    return std::move(*reply);
  });
  if (!got) {
    remove_quietly(temp);
    ApiError e = std::move(got).error();
    return std::unexpected(std::move(e));
  }
  if (got->status < 200 || got->status > 299) {
    remove_quietly(temp);
    return std::unexpected(cloud::team_server_error_from_response(got->status, got->error_body, "download"));
  }
  return temp;
}

std::expected<FetchedFile, ApiError> cloud_plugin_file_fetch(const net::HttpClients& http, const PluginFileFetch& request, cloud::CloudContext* cloud) {
  fs::path temp;
  // A null session means the cloud target, which is why std::get below cannot throw. A further
  // kind of target would have to be handled here first.
  if (const TeamServerSession* session = target_session(request.target)) {
    temp = TRY(team_server_file_to_temp(http, *session, request.plugin_id, request.collection, request.file_id, request.version));
  } else {
    // The cloud pointer may be null for the two server targets; it is needed in this branch only.
    if (!cloud) return std::unexpected(core::api_error_internal("the cloud service is not running"));
    const auto& org = std::get<CloudTarget>(request.target).company_id;
    temp = TRY(temp_transfer_path("download", ".tar.gz"));
    TRY(cloud_plugin_file_to_temp(*cloud, {org, request.plugin_id, request.collection, request.file_id},
                                  request.version, temp));
  }
  if (!request.member) {
    auto whole = fetch_whole(temp, request);
    // Removed on failure only: without a destination folder the temp file is itself the result.
    if (!whole) remove_quietly(temp);
    return whole;
  }
  auto extracted = fetch_member(temp, request);
  // The bundle was just the source of the member, so it goes whether or not the extraction worked.
  remove_quietly(temp);
  return extracted;
}

}  // namespace novra::ingest
