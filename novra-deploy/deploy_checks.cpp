/*
 * Gates a server command before it acts, in three separate steps. The admin test asks the
 * signed-in team server for the user's role, the lookup reads the target list from disk again, and
 * the key test turns a target into the SshTarget that ssh runs take. Nothing is cached here, so a
 * role or list that changed since the last command counts at once.
 */
#include "novra-deploy/deploy_checks.hpp"

#include <system_error>

#include "novra-core/ids.hpp"
#include "novra-core/json_read.hpp"
#include "novra-deploy/deploy_files.hpp"

namespace novra::deploy {
namespace json = core::json;

std::expected<void, core::ApiError> deploy_admin_check(const DeployState& deploy) {
  // Calling an empty std::function throws, so a missing hook is answered as "not signed in"
  // instead.
  if (!deploy.team_session || !deploy.http_client) return std::unexpected(core::error_not_signed_in_team_server());
  const TeamServerSession session = TRY(deploy.team_session());
  const net::HttpClient client = TRY(deploy.http_client(10));
  net::HttpRequest request;
  request.url = core::trim_trailing_slashes(session.base_url) + "/v1/me";
  request.headers.emplace_back("Authorization", "Bearer " + session.token);
  auto unconfirmed = [](std::string_view why) {
    return std::unexpected(core::api_error_io("couldn't confirm your admin role: " + std::string(why)));
  };
  auto reply = client.send(request);
  if (!reply) return unconfirmed(reply.error().message);
  if (reply->status >= 400) return unconfirmed("the server answered " + std::to_string(reply->status));
  auto doc = json::parse(reply->body);
  if (!doc) return unconfirmed(doc.error().text());
  const json::ValueRef root = doc->root();
  if (root.kind() == json::Kind::Object) {
    for (json::ValueRef value : root.children())
      if (value.key() == "role") {
        if (value.kind() == json::Kind::String && value.as_string() == "admin") return {};
        // The first "role" member decides. A later duplicate can't grant the role, and a missing
        // one or a body that is no object ends in the same refusal.
        break;
      }
  }
  return std::unexpected(core::api_error_permission_denied("Server Update is for server admins."));
}

std::expected<DeployTarget, core::ApiError> deploy_target_find(const DeployState& deploy, std::string_view id) {
  // The loaded list is a temporary, but binding its member in the range-for keeps it alive for the
  // whole loop; the match is returned as a copy.
  for (auto& target : deploy_targets_load(deploy.warn).targets)
    if (target.id == id) return target;
  return std::unexpected(core::api_error_invalid_argument("That server isn't in the list any more."));
}

std::expected<SshTarget, core::ApiError> deploy_key_required(const DeployTarget& target) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(deploy_key_path(), ec))
    return std::unexpected(core::api_error_invalid_argument("Create Novra's SSH key first (Connect)."));
  return SshTarget{target.sshHost, target.sshUser, deploy_key_path(), deploy_known_hosts_path(), target.sshPort};
}

}  // namespace novra::deploy
