#pragma once
// The rest of the team server's /v1/ API as the page's team-server client
// calls it, kept in memory with the rules a real server applies:
//   people: POST auth/verify {password} (401 for a wrong password, which
//   keeps the session); GET and PUT settings (administrators; a
//   sessionTimeoutMins that is not a positive whole number answers 400);
//   GET me/skills; GET profiles; PUT profiles/<user>; POST
//   profiles/<user>/reset-password {newPassword} (at least 8 characters) and
//   /rename {newUsername} (409 when taken); POST users and DELETE
//   users/<user> (409 for oneself); GET team-directory; GET audit; POST,
//   PUT and DELETE teams[/<id>] and PUT teams/<id>/lead {username} (the
//   list answered by GET /v1/teams changes with them; 409 for a name taken).
//   chip data: GET plugin-data/<chip>/<collection> lists the documents the
//   caller may see (its own, those of mode "team", and "shared" ones naming
//   them; an administrator sees all); GET, PUT and DELETE of one, where a
//   document another may not see reads as absent and one they see but do
//   not own is refused (403), a PUT whose ifRevision is not the document's
//   revision answers 412 with the current one, and an administrator's
//   DELETE needs adminOverride=1 with a reason; PUT .../<id>/acl by the
//   owner; GET plugin-data/<chip> (the chip's revision) and GET
//   plugin-data-admin/<chip>/stats (administrators).
//   chips: POST plugin-blobs/<chip>?ext= and GET plugin-blobs/<chip>/<blob>;
//   PUT modules/<chip>/config {userConfig, configVersion} (409 when the
//   version is older than the stored one); PUT modules/<chip> and
//   modules/<chip>/users/<user> {available}, GET modules/admin (all
//   administrators only); GET plugins/<chip>/versions; GET
//   plugin-metrics?days=.
//   hr: timeoff requests (a person sees their own, an administrator or an
//   "hr_manager" all; another's request reads as absent), decisions (403 for
//   others, 409 once decided), balances, today, attachments; feedback
//   requests; performance reviews (answers locked with 423 once
//   submitted); payslip batches (payroll preparers and administrators; a
//   sent batch is locked with 423; send needs every file confirmed, 412
//   otherwise, and "?resend=1" once sent); a person's own payslips;
//   incidents (anonymous ones read back by their token).
//   admin: everything under /v1/admin/ for administrators (403 for others)
//   and the app-update artifacts (publishing needs the administrator's
//   password again, 403 without it; a signature is required, 400).
// Each handler answers none for a path it does not serve.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

struct TeamServerReply;

struct TeamAccount {
  std::string password;
  std::string role;
  bool must_change = false;  // the password was issued and must be replaced
};

// One request as the catalogue sees it: the path's segments after "/v1/"
// (decoded), the query, the body read as JSON (discarded when it is not),
// the caller and whether they administer the server.
struct CatalogueCall {
  const HttpRequest& request;
  std::vector<std::string> parts;
  std::string_view query;
  nlohmann::json body;
  std::string user;
  bool admin = false;

  const std::string& method() const { return request.method; }
  // Whether the path is exactly these segments, "*" matching any one.
  bool is(std::string_view method, std::initializer_list<std::string_view> shape) const;
  // The decoded value of a query parameter, none when absent.
  std::optional<std::string> param(std::string_view name) const;
};

class FakeCatalogue {
 public:
  // `teams` is the JSON text of GET /v1/teams, which the team operations
  // change. Not thread-safe: the team server calls it under its own lock.
  std::optional<TeamServerReply> answer(const HttpRequest& r, std::string_view path, const std::string& user,
                                        std::map<std::string, TeamAccount>& accounts, std::string& teams);

 private:
  std::optional<TeamServerReply> people(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts,
                                        std::string& teams);
  std::optional<TeamServerReply> team_routes(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts,
                                             std::string& teams);
  std::optional<TeamServerReply> chips(const CatalogueCall& c);
  std::optional<TeamServerReply> plugin_data(const CatalogueCall& c);
  std::optional<TeamServerReply> timeoff(const CatalogueCall& c);
  std::optional<TeamServerReply> reviews(const CatalogueCall& c);
  std::optional<TeamServerReply> payslips(const CatalogueCall& c);
  std::optional<TeamServerReply> incidents(const CatalogueCall& c);
  std::optional<TeamServerReply> admin(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts,
                                       std::string& teams);
  std::optional<TeamServerReply> admin_lists(const CatalogueCall& c);
  std::optional<TeamServerReply> admin_plugins(const CatalogueCall& c);
  std::optional<TeamServerReply> app_update(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts);

  std::string next_id(std::string_view prefix);
  void audit(const CatalogueCall& c, std::string action, std::string target);
  bool has_function(const std::string& user, std::string_view function) const;

  std::int64_t counter_ = 0;
  struct PluginDoc {
    std::string owner;
    std::int64_t updated_at = 0;
    nlohmann::json body;
    nlohmann::json acl;
  };
  // Chip data documents by "<chip>/<collection>" and then id; the revision
  // of a document is the clock of its last write.
  std::map<std::string, std::map<std::string, PluginDoc>> plugin_data_;
  std::int64_t data_clock_ = 0;
  nlohmann::json settings_ = {{"approvedEmailDomain", ""}, {"leaseDays", 30}, {"storageCapacityTb", 0},
                              {"sessionTimeoutMins", 720}};
  nlohmann::json profiles_ = nlohmann::json::object();  // extra profile fields by user
  nlohmann::json audit_ = nlohmann::json::array();
  std::map<std::string, std::string> blobs_;            // "<chip>/<blob>" to bytes
  nlohmann::json module_configs_ = nlohmann::json::object();  // "<user>/<chip>" to {userConfig, configVersion}
  nlohmann::json module_admin_ = nlohmann::json::object();    // chip to its administrator settings
  nlohmann::json timeoff_ = nlohmann::json::array();
  nlohmann::json balances_ = nlohmann::json::object();  // by id "<user>-<year>"
  nlohmann::json attachments_ = nlohmann::json::object();  // id to {owner, requestId, filename, bytes}
  nlohmann::json feedback_ = nlohmann::json::array();
  nlohmann::json perf_ = nlohmann::json::object();      // request id to record
  nlohmann::json batches_ = nlohmann::json::object();   // payslip batch id to record
  std::map<std::string, std::string> payslip_files_;    // file id to bytes
  nlohmann::json incidents_ = nlohmann::json::object();  // by id
  // Administration, by list name ("categories", "ranks", ...) then id.
  nlohmann::json lists_ = nlohmann::json::object();
  nlohmann::json functions_ = nlohmann::json::object();  // user to function list
  nlohmann::json skills_ = nlohmann::json::object();     // user to {tag: {category, tier}}
  nlohmann::json contracts_ = nlohmann::json::object();  // user to list of {id, filename}
  std::map<std::string, std::string> contract_files_;
  nlohmann::json ledger_ = nlohmann::json::array();
  nlohmann::json controls_ = {{"mfaRequired", false}, {"sessionIdleMins", 720}};
  nlohmann::json backup_ = {{"enabled", false}, {"keepDays", 14}};
  nlohmann::json sideload_ = nlohmann::json::object();  // user to bool
  nlohmann::json plugins_ = nlohmann::json::object();   // chip to {stage, suspended, version, access, deployGroups}
  std::set<std::string> demo_group_;
  nlohmann::json deploy_groups_ = nlohmann::json::object();  // id to {name, members}
  nlohmann::json artifacts_ = nlohmann::json::object();      // "<target>/<version>" to record
};

}  // namespace novra::testing
