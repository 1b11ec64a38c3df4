/*
 * Talks to the team server about one chip file: one call streams a bundle to the file's address,
 * the other sets that file's access mode. Both build the address from the same parts, take a
 * client with a time limit suited to the job and send the token as a bearer header. A status from
 * 200 to 299 is success, and other statuses become an API error made from the status and the reply
 * body.
 */
#include "novra-ingest/team_server_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "novra-ingest/transfer_names.hpp"
#include "novra-ingest/stream_post.hpp"
#include "novra-cloud/file_names.hpp"
#include "platform/unique_fd.hpp"

namespace novra::ingest {
namespace {

using core::ApiError;

// Clamped before narrowing, so an out-of-range status cannot wrap round into a plausible one:
// 65736 becomes 65535, where a bare cast would give 200.
std::uint16_t status16(long status) { return static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L)); }

}  // namespace

std::expected<nlohmann::json, ApiError> server_file_upload(const TimedClientMaker& clients, const TeamServerAccess& session,
                                                           std::string_view plugin_id, std::string_view collection,
                                                           std::string_view file_id, std::string_view name,
                                                           std::string_view note,
                                                           const std::filesystem::path& bundle) {
  std::string url = TRY(cloud::plugin_file_url(session.baseUrl, plugin_id, collection, file_id));
  platform::UniqueFd fd(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::api_error_io(std::strerror(errno)));
  struct stat st {};
  // The size is taken from the open descriptor, not the path, so it belongs to the same file that
  // is sent even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(core::api_error_io(std::strerror(errno)));
  if (st.st_size == 0)
    return std::unexpected(core::api_error_internal("empty bundle archive"));
  net::HttpClient client = TRY(clients(kServerTransferSeconds));
  net::HttpHeaders headers = {
      {"Authorization", "Bearer " + session.token},
      {"Content-Type", "application/octet-stream"},
      {"x-novra-name", sanitize_header_text(name, 200)},
      {"x-novra-note", sanitize_header_text(note, 500)},
  };
  // Only the client's configuration is used; the request goes through the streaming path, as the
  // client's own send would need the bundle in memory.
  auto reply = post_file_streamed(client.config(), url, headers, fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!reply) return std::unexpected(core::api_error_io("upload send: " + reply.error().text));
  if (reply->status >= 200 && reply->status <= 299) {
    // A success status with a body that is not JSON is still reported as an error, although the
    // server may already have stored the file.
    try {
      return nlohmann::json::parse(reply->body);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(core::api_error_internal(std::string("upload response: ") + e.what()));
    }
  }
  return std::unexpected(cloud::team_server_error_from_response(status16(reply->status), reply->body, "upload"));
}

std::expected<void, ApiError> server_file_set_team_acl(const TimedClientMaker& clients, const TeamServerAccess& session, std::string_view plugin_id,
                                                       std::string_view collection, std::string_view file_id) {
  std::string url = TRY(cloud::plugin_file_url(session.baseUrl, plugin_id, collection, file_id)) + "/acl";
  net::HttpClient client = TRY(clients(kServerAclSeconds));
  net::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + session.token}, {"Content-Type", "application/json"}};
  request.body = R"({"mode":"team"})";
  auto reply = client.send(request);
  if (!reply) return std::unexpected(core::api_error_io("acl send: " + reply.error().message));
  // The reply body is ignored on success; the status alone decides.
  if (reply->status >= 200 && reply->status <= 299) return {};
  return std::unexpected(cloud::team_server_error_from_response(status16(reply->status), reply->body, "set acl"));
}

}  // namespace novra::ingest
