#pragma once
// A stand-in for the studio's team server on 127.0.0.1, speaking the /v1/
// paths the program uses: chip package downloads
// (GET /v1/plugins/<id>/download/<version>), the sideload permission
// (GET /v1/me/can-sideload), notifications (POST /v1/notifications), the
// signed-in user (GET /v1/me), the server's health (GET /v1/health) and the
// chip file store under /v1/plugin-files/<chip>/<collection>/<file>: POST
// stores a new version (named by x-novra-name and x-novra-note), PUT .../acl
// sets its access list (a mode, or a whole list {mode, users, teams}), GET
// gives the newest version or "?v=<n>", DELETE moves it to the deleted ones,
// .../versions lists its versions and .../restore {v} brings one back; GET
// /v1/plugin-files/<chip>/<collection> lists a collection and
// /v1/plugin-files/<chip>/config holds the chip's file settings.
// Every /v1/ request but the health check and the sign-in needs
// "Authorization: Bearer <token>". Accounts added with add_account sign in
// with POST /v1/auth/login {username, password} and receive the token;
// POST /v1/auth/logout answers 204. Every answer allows any origin, as pages
// call the server from their own. The page's side: the chip catalog
// (GET /v1/modules; PUT /v1/modules/<chip>/state answers 204), the notification list (GET /v1/notifications) and its
// event stream (GET /v1/notifications/stream?token=<token>: each connection
// is held until events are pushed, or 20 s, then gets them and closes, so the
// page's event source reconnects), the notification marks
// (POST /v1/notifications/...), usage counts
// (POST /v1/plugin-metrics/<chip>/counts) and the public settings. Settings
// and Home: the directory (GET /v1/directory), the teams (GET /v1/teams), this device's record
// (PUT /v1/profiles/me/device answers 204), tool pairing under
// /v1/auth/pair/ (start pairs at once and answers {code}; list answers
// {items: [{integration, sessionId, label, pairedAt}]}; unpair {integration}
// and revoke {sessionId}, 404 for a session it does not know) and chip data
// under /v1/plugin-data/<chip>/<collection>[/<id>] (GET of one answers 404
// until it is put); the work manager under /v1/flow/ (fake_flow.hpp) behind its
// sharing rules (flow_sharing.hpp); the
// wiki and hr chips' paths under /v1/flow/ and /v1/hr/ (wiki_hr_routes.hpp);
// people, teams, settings, chip data, blobs and module settings, time off,
// reviews, payslips, incidents, administration and app updates
// (catalogue_routes.hpp). Plain files can
// be served at any other path (for stand-ins of public file stores). Tests
// read back what was asked of it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

using TeamServerRequest = HttpRequest;

struct TeamServerReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// One stored version of a chip file.
struct TeamServerFileVersion {
  std::string bytes;
  std::string name;  // the x-novra-name header as received
  std::string note;  // the x-novra-note header as received
};

class FakeTeamServer {
 public:
  explicit FakeTeamServer(std::string token = "team-token-0123456789");
  ~FakeTeamServer();
  FakeTeamServer(const FakeTeamServer&) = delete;
  FakeTeamServer& operator=(const FakeTeamServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  const std::string& token() const;

  void add_plugin(std::string id, std::string version, std::string package);
  void add_account(std::string username, std::string password, std::string role = "member");
  // A session of its own for `user`, beside the server's token (which
  // speaks for whoever signed in last), so that two members can be signed
  // in at once; answers its bearer token.
  std::string member_session(const std::string& user);
  // Replaces the answer of /v1/me/can-sideload ({"canSideload":false} at first).
  void set_can_sideload(TeamServerReply reply);
  // Replaces the answer of /v1/notifications (204 at first).
  void set_notify_reply(TeamServerReply reply);
  // Replaces the answer of /v1/me ({"id":"studio-user-1","displayName":"Studio User"} at first).
  void set_me_reply(TeamServerReply reply);
  // Replaces the answer of /v1/health ({"status":"ok"} at first); asked without a token.
  void set_health_reply(TeamServerReply reply);
  // A server waiting for its first account: while no account exists, the
  // health answer carries "needsSetup":true and POST /v1/auth/register
  // {username, password, displayName} creates the account (role "admin")
  // and answers a session like the sign-in. Registration is refused (403)
  // otherwise.
  void set_first_run(bool on);
  // The account's password was issued: sign-ins say it must change until
  // POST /v1/me/password replaces it.
  void require_new_password(const std::string& username);
  // The domain that public settings answer as "approvedEmailDomain" ("" at
  // first); sign-in and registration refuse other addresses (403).
  void set_approved_domain(std::string domain);
  void put_file(std::string path, std::string bytes, std::string content_type = "application/octet-stream");
  // The answer of GET /v1/modules ({"modules":[]} at first) and of
  // GET /v1/notifications ([] at first), as JSON text.
  void set_catalog(std::string json);
  void set_notifications(std::string json);
  // The answer of GET /v1/directory ([] at first), as JSON text.
  void set_directory(std::string json);
  // The answer of GET /v1/teams ([] at first), as JSON text.
  void set_teams(std::string json);
  // Queues one event ("notification", "catalog") with its data line for the
  // notification stream and wakes a held stream connection.
  void push_stream_event(std::string event, std::string data);

  // Chip files by decoded chip id, collection and file id.
  void put_plugin_file(const std::string& plugin_id, const std::string& collection, const std::string& file_id,
                       std::string bytes);
  std::vector<TeamServerFileVersion> plugin_file_versions(const std::string& plugin_id, const std::string& collection,
                                                          const std::string& file_id) const;
  // The last mode set through .../acl ("team", "private"), none before.
  std::optional<std::string> plugin_file_acl(const std::string& plugin_id, const std::string& collection,
                                             const std::string& file_id) const;
  // The next `times` requests of `method` whose path starts with
  // `path_prefix` get `reply` instead of their usual answer.
  void add_fault(std::string method, std::string path_prefix, TeamServerReply reply, int times = 1);

  // Chip webhooks: POST /v1/hooks/register {name, pluginId, token},
  // GET /v1/hooks?pluginId=<id> ({"items":[{name, createdAt}]}), POST
  // /v1/hooks/revoke {name, pluginId} (404 for a hook it does not know).
  // The token registered for a hook, none when there is no such hook.
  std::optional<std::string> hook_token(const std::string& plugin_id, const std::string& name) const;

  // The second sign-in step and the vault's review (mfa_review_routes.hpp):
  // the code that is right for `user` now ("" when none), the company's
  // demand for it, and a vault asset in the library.
  std::string mfa_code(const std::string& user) const;
  void set_mfa_required(bool on);
  void add_vault_asset(const std::string& id, const std::string& name, const std::string& owner, bool locked = false);

  std::vector<TeamServerRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path_prefix) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace novra::testing
