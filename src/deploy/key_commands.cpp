/*
 * Manages the SSH key used for deployment and the recorded keys of server hosts. Apart from
 * reading the public key, the commands first pass an admin check, and the host commands also
 * resolve their target through admin_target. Those that create, forget or trust a key then hold
 * deploy_files_lock while they do so. Failures leave through failed, and host key results through
 * host_key_reply.
 */
#include "src/deploy/key_commands.hpp"

#include <mutex>

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-deploy/deploy_checks.hpp"
#include "novra-deploy/deploy_files.hpp"
#include "novra-deploy/host_keys.hpp"
#include "novra-deploy/ssh_key.hpp"
#include "src/deploy/app_deploy.hpp"

namespace novra::app::deploy {

using namespace ::novra::deploy;
namespace {

// Passes on the error of a result of any value type. Call it only with a result that holds an
// error, since error() is read without a test.
template <typename T>
CommandResult failed(const std::expected<T, core::ApiError>& r) {
  return std::unexpected(Failure(r.error()));
}

// Shared by the host-key and trust commands, so both answer with the same four members.
CommandResult host_key_reply(const HostKeyCheck& check) {
  nlohmann::json j = {{"host", check.host},
                      {"keyType", check.offered.type},
                      {"fingerprint", check.offered.fingerprint},
                      {"known", check.known}};
  return Reply::json_text(j.dump());
}

CommandResult server_deploy_public_key(CommandCall&) {
  auto key = deploy_read_public_key();
  // Any failure to read the key is answered with null, so the page cannot tell a missing key from
  // an unreadable one.
  if (!key) return Reply::null();
  return reply_json(*key);
}

CommandResult server_deploy_create_key(CommandCall& c) {
  auto state = deploy_state_of(c.app());
  if (!state) return failed(state);
  if (auto admin = deploy_admin_check(**state); !admin) return failed(admin);
  // Taken after the admin check and held until the return, so two calls cannot both be creating
  // the key.
  std::lock_guard lock(deploy_files_lock());
  auto key = deploy_ensure_key();
  if (!key) return failed(key);
  return reply_json(*key);
}

// The admin and target tests of the host commands.
std::expected<DeployTarget, core::ApiError> admin_target(CommandCall& c) {
  // The state comes first because both later steps need it, and the admin check precedes the
  // lookup: a user who fails it does not learn whether the id exists.
  const std::shared_ptr<DeployState> state = TRY(deploy_state_of(c.app()));
  TRY(deploy_admin_check(*state));
  return deploy_target_find(*state, c.get<std::string>("id"));
}

CommandResult server_deploy_forget_host(CommandCall& c) {
  auto target = admin_target(c);
  if (!target) return failed(target);
  std::lock_guard lock(deploy_files_lock());
  if (auto forgot = host_key_forget(*target); !forgot) return failed(forgot);
  return Reply::null();
}

CommandResult server_deploy_host_key(CommandCall& c) {
  auto target = admin_target(c);
  if (!target) return failed(target);
  // Fetched without the files lock, unlike forgetting and trusting, so a slow host does not hold
  // up the commands that need it.
  auto check = host_key_fetch(*target);
  if (!check) return failed(check);
  return host_key_reply(*check);
}

CommandResult server_deploy_trust_host(CommandCall& c) {
  auto target = admin_target(c);
  if (!target) return failed(target);
  std::lock_guard lock(deploy_files_lock());
  // Passes along the fingerprint from the arguments, the one the user confirmed, together with the
  // target. The reply is built from the check this call returns, not from an earlier fetch.
  auto check = host_key_trust(*target, c.get<std::string>("fingerprint"));
  if (!check) return failed(check);
  return host_key_reply(*check);
}

}  // namespace

// Reading the public key is registered as sync; the other four run as async_blocking, as they may
// wait for the files lock or a host.
void register_key_commands(CommandTable& table) {
  table.add(CommandDef{.name = "server_deploy_public_key", .runs = Runs::sync, .body = server_deploy_public_key});
  table.add(CommandDef{.name = "server_deploy_create_key", .runs = Runs::async_blocking, .body = server_deploy_create_key});
  table.add(CommandDef{.name = "server_deploy_forget_host",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_forget_host});
  table.add(CommandDef{.name = "server_deploy_host_key",
                       .args = {{"id", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_host_key});
  table.add(CommandDef{.name = "server_deploy_trust_host",
                       .args = {{"id", ArgKind::text}, {"fingerprint", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = server_deploy_trust_host});
}

}  // namespace novra::app::deploy
