/*
 * Answers a team server's HTTP API on a loopback port from state held in memory. The server's
 * handler passes a request to State::reply_to, which settles preflights and the notification
 * stream itself and hands the rest to State::answer. That method tries its routes in a fixed
 * order: planned faults, fixed files, the paths open without a session, then the signed-in ones,
 * with the catalogue last. One mutex covers the shared state, so the private route methods expect
 * it to be held, while the public setters and getters take it themselves.
 */
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/wiki_hr_routes.hpp"
#include "tests/fake_team_server/catalogue_routes.hpp"
#include "tests/fake_team_server/mfa_review_routes.hpp"
#include "tests/fake_team_server/flow_upload_route.hpp"
#include "tests/fake_team_server/profile_routes.hpp"

#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_sharing.hpp"
#include "tests/fake_team_server/password_change.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace novra::testing {

// Everything the handler threads and the public methods share. It sits behind a pointer, so the
// server's callback can keep a plain State* for as long as the server lives.
struct FakeTeamServer::State {
  // Set once in the constructor before the server is made and not changed after, which is why
  // token() can return a reference without taking the lock.
  std::string token;
  mutable std::mutex mutex;  // guards everything below but the server
  std::map<std::string, std::string> packages;  // "<id>/<version>"
  using Account = TeamAccount;
  std::map<std::string, Account> accounts;
  TeamServerReply can_sideload{200, R"({"canSideload":false})"};
  TeamServerReply notify{204, ""};
  TeamServerReply me{200, R"({"id":"studio-user-1","displayName":"Studio User"})"};
  TeamServerReply health{200, R"({"status":"ok"})"};
  // Opens registration, but just while `accounts` is empty: an account from add_account closes it
  // as well.
  bool first_run = false;
  std::string approved_domain;
  // Keyed by request path without the query, leading slash included.
  std::map<std::string, TeamServerReply> files;
  std::string catalog = R"({"modules":[]})";
  std::string notifications = "[]";
  // Events pile up here until a stream connection takes the whole text at once.
  std::string stream_events;  // ready-made event-stream text waiting for a connection
  std::condition_variable stream_ready;
  bool stopping = false;
  std::vector<TeamServerRequest> log;
  struct PluginFile {
    std::vector<TeamServerFileVersion> versions;
    // The mode alone, kept beside `access_list`; the two are set together. Empty until an access
    // list is first put.
    std::optional<std::string> acl;
    nlohmann::json access_list;  // the whole access list as last set, null before
    // A mark, not a removal: the versions stay, so a restore can bring the file back.
    bool deleted = false;
    // Taken from `file_clock`. For a deleted file it is also the time of deletion.
    std::int64_t updated_at = 0;
  };
  std::map<std::string, PluginFile> plugin_files;  // "<chip>/<collection>/<file>", decoded
  std::map<std::string, nlohmann::json> plugin_file_configs;  // by chip id
  // A counter in milliseconds rather than the real time, so runs repeat exactly. It goes up by one
  // per change across all files: the first change gets 1767000000001, the next 1767000000002.
  std::int64_t file_clock = 1'767'000'000'000;
  // The user that `token` stands for. A successful login or registration moves it, so the same
  // token then speaks for the new user.
  std::string session_user = "studio-user-1";
  FakeCatalogue catalogue;  // the rest of the API: people, chip data, people care, administration
  struct Fault {
    std::string method;
    std::string path_prefix;
    TeamServerReply reply;
    // Answers left to give; the fault is removed when this falls to 0.
    int times = 1;
  };
  std::vector<Fault> faults;
  FakeWikiHr wiki_hr;  // the /v1/flow/ and /v1/hr/ paths of the wiki and hr chips
  FakeMfaReview mfa_review;  // /v1/me/mfa and /v1/vault/
  FakeProfileDesk profile_desk;  // joining and leaving journeys
  struct Hook {
    std::string token;
    std::int64_t created_at = 0;
  };
  std::map<std::pair<std::string, std::string>, Hook> hooks;  // by chip id and name
  std::string directory = "[]";
  std::string teams = "[]";
  // Tool pairings: a started pairing is paired at once, as if the tool had
  // entered its code.
  struct Pairing {
    std::string integration;
    std::string session_id;
    std::int64_t paired_at = 0;
  };
  std::vector<Pairing> pairings;
  // Numbers the pairings and is not lowered when one is removed, so a session id is not used
  // twice.
  int pairing_clock = 0;
  std::int64_t hook_clock = 1'700'000'000;
  FakeFlow flow;
  FlowSharing sharing;  // in front of every /v1/flow/ path
  std::map<std::string, std::string> member_sessions;  // user by token, from member_session
  // Last, so that it stops before the state it answers from goes.
  std::unique_ptr<LoopbackHttpServer> server;

  static std::string key_of(const std::string& plugin_id, const std::string& collection, const std::string& file_id) {
    return plugin_id + "/" + collection + "/" + file_id;
  }

  // Undoes %XX escapes, and gives nullopt for a broken one instead of passing it through. "a%2Fb"
  // becomes "a/b", "%4" and "%zz" fail, and "+" stays a plus sign.
  static std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '%') {
        out += s[i];
        continue;
      }
      // Both digits are checked here, so the stoi below has two hex digits to read and cannot
      // throw. For "%4" at i = 0, i + 2 is 2 and the size is 2, so it is refused before s[2] is
      // read.
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        return std::nullopt;
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own ++i steps past the last of them.
      i += 2;
    }
    return out;
  }

  // The name has to be spelled as the map holds it, which the callers here write in lower case. A
  // missing header reads as "".
  static std::string header_of(const TeamServerRequest& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
  }

  static std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) {
        // The escape takes six characters and the closing zero a seventh, so eight bytes hold it.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
        continue;
      }
      out += c;
    }
    return out + "\"";
  }

  // /v1/hooks, /v1/hooks/register, /v1/hooks/revoke; the lock is held.
  TeamServerReply hooks_route(const TeamServerRequest& r, const std::string& path) {
    if (path == "/v1/hooks" && r.method == "GET") {
      std::string_view query = r.query();
      constexpr std::string_view kKey = "pluginId=";
      // Everything after "pluginId=" is taken as the chip id, so the parameter has to come first
      // and stand alone in the query.
      std::optional<std::string> chip = query.starts_with(kKey) ? percent_decode(query.substr(kKey.size())) : std::nullopt;
      if (!chip) return {400, R"({"error":"pluginId required"})"};
      nlohmann::json items = nlohmann::json::array();
      for (const auto& [key, hook] : hooks)
        if (key.first == *chip) items.push_back({{"name", key.second}, {"createdAt", hook.created_at}});
      return {200, nlohmann::json({{"items", items}}).dump()};
    }
    // With exceptions off, text that does not parse gives a discarded value, which is_object()
    // turns down along with arrays and bare values.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    // Asking value() for a json default returns the member whatever its type, or null when it is
    // absent. A string default would throw on a number instead of leading to the 400.
    if (!body.is_object() || !body.value("name", nlohmann::json()).is_string() || !body.value("pluginId", nlohmann::json()).is_string())
      return {400, R"({"error":"name and pluginId required"})"};
    auto key = std::make_pair(body["pluginId"].get<std::string>(), body["name"].get<std::string>());
    if (path == "/v1/hooks/register" && r.method == "POST") {
      if (!body.value("token", nlohmann::json()).is_string()) return {400, R"({"error":"token required"})"};
      // Registering a name again replaces its token and moves its creation time on; the chip does
      // not get a second hook.
      hooks[key] = Hook{body["token"].get<std::string>(), ++hook_clock};
      return {200, R"({"ok":true})"};
    }
    if (path == "/v1/hooks/revoke" && r.method == "POST") {
      if (hooks.erase(key) == 0) return {404, R"({"error":"no such hook"})"};
      return {200, R"({"ok":true})"};
    }
    return {404, R"({"error":"not found"})"};
  }

  // /v1/plugin-files/<chip>/<collection>/<file>[/acl]; the lock is held.
  TeamServerReply plugin_file_route(const TeamServerRequest& r, std::string_view rest, std::string_view query) {
    // Splits at the slashes first and decodes afterwards, so an escaped slash stays inside its
    // segment. "a/b%2Fc/d" gives "a", "b/c" and "d". An empty segment, as from a trailing slash,
    // is a bad address.
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
      std::size_t slash = rest.find('/', at);
      auto decoded = percent_decode(rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
      if (!decoded || decoded->empty()) return {400, R"({"error":"bad file address"})"};
      parts.push_back(*decoded);
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    // Two segments name a collection or the chip's settings. Four name a file and an action on it,
    // and three the file itself.
    if (parts.size() == 2) return plugin_file_collection_route(r, parts[0], parts[1]);
    if (parts.size() == 4 && (parts[3] == "versions" || parts[3] == "restore"))
      return plugin_file_history_route(r, key_of(parts[0], parts[1], parts[2]), parts[3]);
    bool acl = parts.size() == 4 && parts[3] == "acl";
    if (parts.size() != 3 && !acl) return {400, R"({"error":"bad file address"})"};
    std::string key = key_of(parts[0], parts[1], parts[2]);
    if (acl) {
      if (r.method != "PUT") return {405, R"({"error":"method not allowed"})"};
      auto f = plugin_files.find(key);
      if (f == plugin_files.end()) return {404, R"({"error":"no such file"})"};
      // The two short forms are compared as text with the white space taken out, so { "mode":
      // "team" } matches too. Any other body goes to plugin_file_access_list to be parsed and
      // checked.
      std::string compact;
      for (char c : r.body)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') compact += c;
      if (compact == R"({"mode":"team"})") f->second.acl = "team";
      else if (compact == R"({"mode":"private"})") f->second.acl = "private";
      else return plugin_file_access_list(r, f->second);
      // Keeps the full list in step with `acl`, since the collection listing reports this one.
      // Users and teams from an earlier shared list are dropped with it.
      f->second.access_list = {{"mode", *f->second.acl}};
      return {204, ""};
    }
    if (r.method == "DELETE") {
      auto f = plugin_files.find(key);
      // Deleting twice answers 404 the second time, and the time of the first deletion stands.
      if (f == plugin_files.end() || f->second.deleted) return {404, R"({"error":"no such file"})"};
      f->second.deleted = true;
      f->second.updated_at = ++file_clock;
      return {204, ""};
    }
    if (r.method == "POST") {
      if (r.body.empty()) return {400, R"({"error":"empty body"})"};
      // Creates the record on a file's first upload. Later uploads append, so the version number
      // returned is the count: the third upload is version 3.
      PluginFile& f = plugin_files[key];
      f.versions.push_back({r.body, header_of(r, "x-novra-name"), header_of(r, "x-novra-note")});
      // Uploading to a deleted file brings it back with its earlier versions still in place.
      f.deleted = false;
      f.updated_at = ++file_clock;
      std::size_t v = f.versions.size();
      return {201, "{\"pluginId\":" + json_text(parts[0]) + ",\"collection\":" + json_text(parts[1]) +
                       ",\"fileId\":" + json_text(parts[2]) + ",\"version\":" + std::to_string(v) +
                       ",\"size\":" + std::to_string(r.body.size()) + "}"};
    }
    if (r.method == "GET") {
      auto f = plugin_files.find(key);
      if (f == plugin_files.end() || f->second.versions.empty()) return {404, R"({"error":"no such file"})"};
      // Versions count from 1 while the vector counts from 0, hence the v - 1 below. Without a
      // query the newest is sent.
      std::size_t v = f->second.versions.size();
      if (query.starts_with("v=")) {
        std::string digits(query.substr(2));
        // The whole rest of the query has to be digits, so "v=2&x=1" is a bad version, not version
        // 2.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
          return {400, R"({"error":"bad version"})"};
        v = std::stoul(digits);
        if (v == 0 || v > f->second.versions.size()) return {404, R"({"error":"no such version"})"};
      }
      return {200, f->second.versions[v - 1].bytes, "application/gzip"};
    }
    return {405, R"({"error":"method not allowed"})"};
  }

  // A full access list {mode: "private" | "team" | "shared", users, teams}
  // (lists of names); the lock is held.
  static TeamServerReply plugin_file_access_list(const TeamServerRequest& r, PluginFile& f) {
    auto access = nlohmann::json::parse(r.body, nullptr, false);
    if (!access.is_object() || !access.contains("mode") || !access["mode"].is_string())
      return {400, R"({"error":"mode must be team, private or shared"})"};
    std::string mode = access["mode"];
    if (mode != "team" && mode != "private" && mode != "shared")
      return {400, R"({"error":"mode must be team, private or shared"})"};
    // Either list may be left out; one that is sent must be an array of names that are not empty.
    for (const char* list : {"users", "teams"}) {
      if (!access.contains(list)) continue;
      if (!access[list].is_array()) return {400, R"({"error":"users and teams are lists of names"})"};
      for (const auto& name : access[list])
        if (!name.is_string() || name.get<std::string>().empty())
          return {400, R"({"error":"users and teams are lists of names"})"};
    }
    // Nothing is stored until every check has passed, so a refused list leaves the old access as
    // it was.
    f.acl = mode;
    f.access_list = access;
    return {204, ""};
  }

  // GET /v1/plugin-files/<chip>/<collection>: the collection's files, the
  // deleted ones with their `deletedAt`; GET and PUT
  // /v1/plugin-files/<chip>/config: the chip's file settings. The lock is held.
  TeamServerReply plugin_file_collection_route(const TeamServerRequest& r, const std::string& chip,
                                               const std::string& collection) {
    // "config" is taken as the second segment, so a collection of that name cannot be listed.
    if (collection == "config") {
      if (r.method == "GET") {
        auto c = plugin_file_configs.find(chip);
        return {200, c == plugin_file_configs.end() ? R"({"keepVersions":10})" : c->second.dump()};
      }
      if (r.method != "PUT") return {405, R"({"error":"method not allowed"})"};
      auto config = nlohmann::json::parse(r.body, nullptr, false);
      if (!config.is_object()) return {400, R"({"error":"the settings are a record"})"};
      // The settings are replaced whole; members left out of the new record are gone, not merged.
      plugin_file_configs[chip] = config;
      return {200, R"({"ok":true})"};
    }
    if (r.method != "GET") return {405, R"({"error":"method not allowed"})"};
    // The closing slash matters: without it a listing of "notes" would also pick up the files of
    // "notes2".
    std::string prefix = chip + "/" + collection + "/";
    nlohmann::json list = nlohmann::json::array();
    // The map is sorted, so the keys that share the prefix stand next to each other. The scan
    // starts at the first and ends at the first key without it.
    for (auto it = plugin_files.lower_bound(prefix); it != plugin_files.end() && it->first.starts_with(prefix); ++it) {
      const PluginFile& f = it->second;
      if (f.versions.empty()) continue;
      nlohmann::json entry = {{"id", it->first.substr(prefix.size())}, {"name", f.versions.back().name},
                              {"size", f.versions.back().bytes.size()}, {"version", f.versions.size()},
                              {"note", f.versions.back().note}, {"updatedAt", f.updated_at},
                              {"acl", f.access_list.is_null() ? nlohmann::json{{"mode", "team"}} : f.access_list}};
      // Sent as a string, while `updatedAt` holds the same value as a number.
      if (f.deleted) entry["deletedAt"] = std::to_string(f.updated_at);
      list.push_back(std::move(entry));
    }
    return {200, nlohmann::json{{"files", list}}.dump()};
  }

  // GET .../versions lists a file's versions, newest first, as
  // {versions: [{v, name, size, note}]}; POST .../restore {v} makes
  // version v the newest again (as a new version), and with no v brings a
  // deleted file back. The lock is held.
  TeamServerReply plugin_file_history_route(const TeamServerRequest& r, const std::string& key, const std::string& what) {
    auto f = plugin_files.find(key);
    if (f == plugin_files.end() || f->second.versions.empty()) return {404, R"({"error":"no such file"})"};
    if (what == "versions") {
      if (r.method != "GET") return {405, R"({"error":"method not allowed"})"};
      nlohmann::json list = nlohmann::json::array();
      // Counts down to 1, so the unsigned v ends the loop at 0 and does not wrap round.
      for (std::size_t v = f->second.versions.size(); v >= 1; --v)
        list.push_back({{"v", v}, {"name", f->second.versions[v - 1].name},
                        {"size", f->second.versions[v - 1].bytes.size()}, {"note", f->second.versions[v - 1].note}});
      return {200, nlohmann::json{{"versions", list}}.dump()};
    }
    if (r.method != "POST") return {405, R"({"error":"method not allowed"})"};
    // An empty body counts as {}, which is the form that undeletes without choosing a version.
    auto body = nlohmann::json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (!body.is_object()) return {400, R"({"error":"bad body"})"};
    if (body.contains("v")) {
      // Parsed whole numbers from 0 up are unsigned in this library, so -1, 1.5 and "2" are all
      // refused here; 0 falls to the range check.
      if (!body["v"].is_number_unsigned()) return {400, R"({"error":"bad version"})"};
      std::size_t v = body["v"].get<std::size_t>();
      if (v == 0 || v > f->second.versions.size()) return {404, R"({"error":"no such version"})"};
      // The old version is copied to the end, and the history is not cut back. With three
      // versions, restoring v = 1 makes version 4 with the bytes, name and note of version 1.
      TeamServerFileVersion copy = f->second.versions[v - 1];
      f->second.versions.push_back(std::move(copy));
    }
    // Reached with or without `v`, so choosing a version of a deleted file also brings the file
    // back.
    f->second.deleted = false;
    f->second.updated_at = ++file_clock;
    return {200, nlohmann::json{{"version", f->second.versions.size()}}.dump()};
  }

  // /v1/auth/pair/{start,list,unpair,revoke}; the lock is held.
  TeamServerReply pair_route(const TeamServerRequest& r, const std::string& path) {
    auto body = nlohmann::json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (!body.is_object()) return {400, R"({"error":"bad body"})"};
    if (path == "/v1/auth/pair/list" && r.method == "GET") {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& p : pairings)
        items.push_back({{"integration", p.integration}, {"sessionId", p.session_id},
                         {"label", p.integration + " on test-host"}, {"pairedAt", p.paired_at}});
      return {200, nlohmann::json{{"items", items}}.dump()};
    }
    if (r.method != "POST") return {405, R"({"error":"method not allowed"})"};
    if (path == "/v1/auth/pair/start") {
      std::string integration = body.value("integration", std::string("any"));
      // The same number goes into the id, the code and the time: the first pairing is pair-1 with
      // the code PAIR-1001, paired at 1700000000001.
      int n = ++pairing_clock;
      pairings.push_back({integration, "pair-" + std::to_string(n), 1'700'000'000'000 + n});
      return {200, nlohmann::json{{"code", "PAIR-" + std::to_string(1000 + n)}, {"integration", integration}}.dump()};
    }
    if (path == "/v1/auth/pair/unpair") {
      std::string integration = body.value("integration", std::string());
      // Removes all pairings of the integration and answers 204 even when there were none.
      // Revoking a single session, below, answers 404 for an unknown id.
      std::erase_if(pairings, [&](const Pairing& p) { return p.integration == integration; });
      return {204, ""};
    }
    if (path == "/v1/auth/pair/revoke") {
      std::string id = body.value("sessionId", std::string());
      auto gone = std::erase_if(pairings, [&](const Pairing& p) { return p.session_id == id; });
      return gone ? TeamServerReply{204, ""} : TeamServerReply{404, R"({"error":"no such paired session"})"};
    }
    return {404, R"({"error":"not found"})"};
  }

  // Answers a request other than a preflight or the stream. The first route that matches wins, so
  // the order of the checks decides who answers where paths overlap.
  TeamServerReply answer(const TeamServerRequest& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    // Held until the reply is built. The mutex is not recursive, so nothing called from here may
    // lock it again.
    std::lock_guard lock(mutex);
    // Logged before anything can turn it down, so requests(), and count() with it, include those
    // that met a fault or a 401.
    log.push_back(r);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      // Faults are tried in the order they were added, against the path without its query. They
      // come before the session check, so they can stand in for public paths too.
      if (it->method != r.method || !path.starts_with(it->path_prefix)) continue;
      // Copied out first, because the erase below destroys the fault that holds it.
      TeamServerReply reply = it->reply;
      // With times = 2 the first match leaves 1 and keeps the fault; the second leaves 0 and
      // removes it. A count of 0 or less still answers once.
      if (--it->times <= 0) faults.erase(it);
      return reply;
    }
    // Fixed files need no session and answer to any method, and they take precedence over an API
    // route with the same path.
    if (auto f = files.find(path); f != files.end()) return f->second;
    if (!path.starts_with("/v1/")) return {404, "not found", "text/plain"};
    // From here down to the session check are the paths a page needs before anyone has signed in.
    if (path == "/v1/health" && r.method == "GET")
      return first_run && accounts.empty() ? TeamServerReply{200, R"({"status":"ok","needsSetup":true})"} : health;
    if (path == "/v1/auth/login" && r.method == "POST") return login(r);
    if (path == "/v1/auth/register" && r.method == "POST") return register_first(r);
    if (path == "/v1/settings/public" && r.method == "GET")
      return {200, nlohmann::json{{"sessionTimeoutMins", 720}, {"approvedEmailDomain", approved_domain}}.dump()};
    // Everything below this check can count on `user` not being empty.
    auto auth = r.headers.find("authorization");
    std::string user = auth == r.headers.end() ? "" : user_of(auth->second);
    if (user.empty()) return {401, R"({"error":"unauthorized"})"};
    if (path == "/v1/me/can-sideload" && r.method == "GET") return can_sideload;
    constexpr std::string_view kFlowPaths = "/v1/flow/";
    // Has to come before the next line, which returns for every path under /v1/flow/.
    if (auto reply = flow_upload_answer(r, path)) return *reply;
    if (path.starts_with(kFlowPaths)) return flow_route(r, std::string_view(path).substr(kFlowPaths.size()), user);
    // Sees just the paths outside /v1/flow/; flow_route asks it about the others.
    if (auto reply = wiki_hr.answer(r, path, user)) return *reply;
    if (auto reply = mfa_review.answer(r, path, user)) return *reply;
    if (auto reply = profile_desk.answer(r, path, user, is_admin(user))) return *reply;
    if (path == "/v1/notifications" && r.method == "POST") return notify;
    if (path == "/v1/me" && r.method == "GET") return me;
    // A signed-in user without an account, as the default session user is at the start, does not
    // match and falls through to the routes below.
    if (auto a = accounts.find(user); path == "/v1/me/password" && r.method == "POST" && a != accounts.end())
      return change_password(r.body, a->second.password, a->second.must_change);
    if (path == "/v1/modules" && r.method == "GET") return {200, catalog};
    // Accepted with a 204, and beyond the request log nothing is kept. The same holds for the
    // notification, metrics, logout and device routes that answer 204 directly.
    if (path.starts_with("/v1/modules/") && path.ends_with("/state") && r.method == "PUT") return {204, ""};
    if (path == "/v1/notifications" && r.method == "GET") return {200, notifications};
    if (path.starts_with("/v1/notifications/") && r.method == "POST") return {204, ""};
    if (path.starts_with("/v1/plugin-metrics/") && path.ends_with("/counts") && r.method == "POST") return {204, ""};
    if (path == "/v1/auth/logout" && r.method == "POST") return {204, ""};
    if (path.starts_with("/v1/hooks")) return hooks_route(r, path);
    if (path.starts_with("/v1/auth/pair/")) return pair_route(r, path);
    if (path == "/v1/directory" && r.method == "GET") return {200, directory};
    if (path == "/v1/teams" && r.method == "GET") return {200, teams};
    if (path == "/v1/profiles/me/device" && r.method == "PUT") return {204, ""};
    if (path == "/v1/profiles/me" && r.method == "PUT") return update_me(r);
    constexpr std::string_view kPluginFiles = "/v1/plugin-files/";
    if (path.starts_with(kPluginFiles)) {
      std::string_view query = r.target.find('?') == std::string::npos ? std::string_view()
                                                                        : std::string_view(r.target).substr(r.target.find('?') + 1);
      return plugin_file_route(r, std::string_view(path).substr(kPluginFiles.size()), query);
    }
    constexpr std::string_view kPlugins = "/v1/plugins/";
    if (path.starts_with(kPlugins) && r.method == "GET") {
      std::string_view rest = std::string_view(path).substr(kPlugins.size());
      auto slash = rest.find("/download/");
      if (slash != std::string_view::npos) {
        // Turns "<id>/download/<version>" into the key add_plugin uses; 10 is the length of
        // "/download/". So "board/download/1.2.0" looks up "board/1.2.0". An unknown package goes
        // on to the catalogue.
        std::string key = std::string(rest.substr(0, slash)) + "/" + std::string(rest.substr(slash + 10));
        if (auto p = packages.find(key); p != packages.end()) return {200, p->second, "application/gzip"};
      }
    }
    // Asked last, so it gets what no route above has claimed; a path it does not answer either is
    // a 404.
    if (auto reply = catalogue.answer(r, path, user, accounts, teams)) return *reply;
    return {404, R"({"error":"not found"})"};
  }

  // False for a user without an account, such as the default session user.
  bool is_admin(const std::string& user) const {
    auto a = accounts.find(user);
    return a != accounts.end() && a->second.role == "admin";
  }

  // The account a bearer header speaks for, "" for none: the server's own
  // token is whoever signed in last, a member session its member.
  std::string user_of(const std::string& header) const {
    if (header == "Bearer " + token) return session_user;
    constexpr std::string_view kBearer = "Bearer ";
    if (!header.starts_with(kBearer)) return "";
    auto s = member_sessions.find(header.substr(kBearer.size()));
    return s == member_sessions.end() ? "" : s->second;
  }

  // The lock is held. The sharing layer stands in front of the wiki's and
  // the work manager's paths.
  TeamServerReply flow_route(const TeamServerRequest& r, std::string_view rest, const std::string& user) {
    std::vector<std::string> members;
    for (const auto& [name, account] : accounts) members.push_back(name);
    // The signed-in user may have no account, so the name is added to let the sharing layer find
    // the caller among the members.
    if (std::find(members.begin(), members.end(), user) == members.end()) members.push_back(user);
    // What the sharing layer calls to reach the routes behind it. It works on the method, path,
    // query and body it is handed, not on those of `r`, and takes just the headers and the user
    // from the original request. It holds references to locals, so it must not outlive this call.
    auto inner = [&](std::string_view method, std::string_view path, std::string_view query, std::string_view body) {
      TeamServerRequest sub{std::string(method), "/v1/flow/" + std::string(path) + (query.empty() ? "" : "?" + std::string(query)),
                            r.headers, std::string(body)};
      // The wiki and hr paths lie under the same prefix, so they are tried first and the work
      // manager gets the rest.
      if (auto reply = wiki_hr.answer(sub, sub.path(), user)) return *reply;
      return flow.answer(method, path, query, body, user);
    };
    return sharing.answer(r.method, rest, r.query(), r.body, user, members, inner);
  }

  // The fields sent replace those of the user's record; null removes one.
  TeamServerReply update_me(const TeamServerRequest& r) {
    // Works on a parsed copy of `me`, the one record served to whoever is signed in.
    auto changes = nlohmann::json::parse(r.body, nullptr, false);
    auto record = nlohmann::json::parse(me.body, nullptr, false);
    if (!changes.is_object() || !record.is_object()) return {400, R"({"error":"bad profile"})"};
    for (const auto& [key, value] : changes.items()) {
      // Returning here leaves the stored record untouched, even when earlier members of the same
      // request were already applied to the copy.
      if (key == "id" || key == "username" || key == "role" || key == "roles") return {403, R"({"error":"field is not yours to change"})"};
      if (value.is_null()) record.erase(key);
      else record[key] = value;
    }
    me.body = record.dump();
    return {200, me.body};
  }

  // Whether `user` lies in the approved domain (any, when none is set),
  // without regard to case.
  bool in_domain(const std::string& user) const {
    if (approved_domain.empty()) return true;
    // The @ is part of the comparison, so with example.org approved a name ending in
    // "@Example.ORG" passes, while one ending in "@sub.example.org" does not.
    std::string suffix = "@" + approved_domain;
    // Keeps the subtraction in the loop below from wrapping round on a short name.
    if (user.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(user[user.size() - suffix.size() + i])) !=
          std::tolower(static_cast<unsigned char>(suffix[i])))
        return false;
    return true;
  }

  // For use after in_domain has said no, which it can do just when a domain is set, so the message
  // has one to name.
  TeamServerReply domain_refusal() const {
    return {403, nlohmann::json{{"error", "Only @" + approved_domain + " accounts are approved."}}.dump()};
  }

  // The lock is held.
  TeamServerReply register_first(const TeamServerRequest& r) {
    if (!first_run || !accounts.empty()) return {403, R"({"error":"registration is closed"})"};
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.value("username", nlohmann::json()).is_string() ||
        !body.value("password", nlohmann::json()).is_string() || !body.value("displayName", nlohmann::json()).is_string())
      return {400, R"({"error":"username, password and displayName are required"})"};
    auto user = body["username"].get<std::string>();
    // Checked before anything is stored, so a refused registration leaves the first run open for
    // another try.
    if (!in_domain(user)) return domain_refusal();
    // The first account is the administrator. Its being there closes registration and ends the
    // needsSetup answer of the health path.
    accounts[user] = {body["password"].get<std::string>(), "admin"};
    // Without this, reminders could not be set for the new user; add_account does the same.
    flow.add_member(user);
    session_user = user;
    return {200, nlohmann::json{{"token", token}, {"username", user}, {"role", "admin"}, {"mustChangePassword", false}}.dump()};
  }

  // The lock is held.
  TeamServerReply login(const TeamServerRequest& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.value("username", nlohmann::json()).is_string() ||
        !body.value("password", nlohmann::json()).is_string())
      return {400, R"({"error":"username and password are required"})"};
    auto user = body["username"].get<std::string>();
    // Comes before the password check, so an account outside the approved domain hears 403 even
    // with the right password.
    if (!in_domain(user)) return domain_refusal();
    auto a = accounts.find(user);
    // An unknown name and a wrong password get the same answer. `session_user` is left alone in
    // both cases.
    if (a == accounts.end() || a->second.password != body["password"].get<std::string>())
      return {401, R"({"error":"invalid credentials"})"};
    session_user = user;
    // A password due for change does not stop the login; the flag goes out with the token for the
    // page to act on.
    return {200, nlohmann::json{{"token", token}, {"username", user}, {"role", a->second.role},
                                {"mustChangePassword", a->second.must_change}}.dump()};
  }

  // Runs on the connection's own thread, which it holds until events wait
  // or the server stops.
  HttpReply stream(const TeamServerRequest& r) {
    // A unique_lock, because the wait below has to release the mutex: other requests and
    // push_stream_event need it while this connection waits.
    std::unique_lock lock(mutex);
    log.push_back(r);
    // The token comes in the query because a browser's EventSource cannot send an authorization
    // header. The 6 is the length of "token=", and the whole rest of the query is the token.
    bool member = r.query().starts_with("token=") && member_sessions.contains(std::string(r.query().substr(6)));
    if (r.query() != "token=" + token && !member) {
      return HttpReply{.status = 401, .headers = {{"access-control-allow-origin", "*"}}, .body = R"({"error":"unauthorized"})"};
    }
    // Returns at once when events are already waiting. After 20 seconds without any it gives up,
    // and the reply goes out with no events in it.
    stream_ready.wait_for(lock, std::chrono::seconds(20), [&] { return stopping || !stream_events.empty(); });
    // Takes all waiting events and leaves none, so they go to one connection. Another that wakes
    // at the same time finds the text empty and waits on.
    std::string events = std::exchange(stream_events, std::string());
    // The body carries its own status line and headers, so it is sent raw and the connection
    // closed. "retry: 200" has the browser connect again after 200 ms, and that is how later
    // events reach it.
    return HttpReply{.body = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
                             "access-control-allow-origin: *\r\nconnection: close\r\n\r\nretry: 200\n\n" + events,
                     .delivery = HttpReply::Delivery::raw_then_close};
  }

  // The server's entry point, called without the lock; answer and stream each take it themselves.
  HttpReply reply_to(const TeamServerRequest& r) {
    // A browser sends its preflight without credentials, so this is answered ahead of any session
    // check. It is not logged either. A new custom request header has to be added to this list, or
    // browsers will block cross-origin calls that use it.
    if (r.method == "OPTIONS") {
      return HttpReply{.status = 204,
                       .headers = {{"access-control-allow-origin", "*"},
                                   {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE"},
                                   {"access-control-allow-headers", "authorization, content-type, if-match, x-novra-name, x-novra-note, x-novra-base-sha256, "
                                    "x-novra-signature, x-novra-password"}}};
    }
    // Kept apart from answer, which holds the lock throughout and could not wait. Faults and fixed
    // files therefore do not apply to this path.
    if (r.path() == "/v1/notifications/stream" && r.method == "GET") return stream(r);
    TeamServerReply a = answer(r);
    HttpReply reply{.status = a.status, .body = std::move(a.body)};
    // Looks at reply.body because a.body has just been moved from. Empty replies, such as a 204,
    // carry no content type.
    if (!a.content_type.empty() && !reply.body.empty()) reply.headers.emplace_back("content-type", a.content_type);
    reply.headers.emplace_back("access-control-allow-origin", "*");
    return reply;
  }
};

// The token is stored before the server is made, since the handler compares requests with it. The
// handler's raw pointer stays good because the server is a member of the State it points to.
FakeTeamServer::FakeTeamServer(std::string token) : state_(std::make_unique<State>()) {
  state_->token = std::move(token);
  state_->server = std::make_unique<LoopbackHttpServer>([s = state_.get()](const HttpRequest& r) { return s->reply_to(r); });
}

// Wakes waiting streams before stopping the server; otherwise one could hold its thread for up to
// 20 seconds. The flag is set under the lock so that a stream cannot miss it between testing its
// condition and going to sleep.
FakeTeamServer::~FakeTeamServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stream_ready.notify_all();
  // Called with the lock free, because a handler still at work needs it to finish.
  state_->server->stop();
}

std::string FakeTeamServer::base_url() const { return state_->server->base_url(); }
const std::string& FakeTeamServer::token() const { return state_->token; }

void FakeTeamServer::add_plugin(std::string id, std::string version, std::string package) {
  std::lock_guard lock(state_->mutex);
  state_->packages[id + "/" + version] = std::move(package);
}
void FakeTeamServer::add_account(std::string username, std::string password, std::string role) {
  std::lock_guard lock(state_->mutex);
  // Has to come before the next line, which moves `username` away.
  state_->flow.add_member(username);
  state_->accounts[std::move(username)] = {std::move(password), std::move(role)};
}
// Gives a token that stays with this user whoever logs in later, so several members can be signed
// in at once. Sessions are not removed, so the running number keeps tokens apart: the first is
// "member-session-1-" followed by the server's token.
std::string FakeTeamServer::member_session(const std::string& user) {
  std::lock_guard lock(state_->mutex);
  std::string token = "member-session-" + std::to_string(state_->member_sessions.size() + 1) + "-" + state_->token;
  state_->member_sessions[token] = user;
  return token;
}
void FakeTeamServer::set_can_sideload(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->can_sideload = std::move(reply);
}
void FakeTeamServer::set_notify_reply(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->notify = std::move(reply);
}
void FakeTeamServer::set_me_reply(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->me = std::move(reply);
}
void FakeTeamServer::set_health_reply(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->health = std::move(reply);
}
// Does nothing for an unknown name, so the account has to be added first.
void FakeTeamServer::require_new_password(const std::string& username) {
  std::lock_guard lock(state_->mutex);
  if (auto a = state_->accounts.find(username); a != state_->accounts.end()) a->second.must_change = true;
}

void FakeTeamServer::set_first_run(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->first_run = on;
}
void FakeTeamServer::set_approved_domain(std::string domain) {
  std::lock_guard lock(state_->mutex);
  state_->approved_domain = std::move(domain);
}
void FakeTeamServer::put_file(std::string path, std::string bytes, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  state_->files[std::move(path)] = TeamServerReply{200, std::move(bytes), std::move(content_type)};
}
void FakeTeamServer::set_directory(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->directory = std::move(json);
}
std::string FakeTeamServer::mfa_code(const std::string& user) const {
  std::lock_guard lock(state_->mutex);
  return state_->mfa_review.mfa_code(user);
}

void FakeTeamServer::set_mfa_required(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->mfa_review.set_mfa_required(on);
}

void FakeTeamServer::add_vault_asset(const std::string& id, const std::string& name, const std::string& owner, bool locked) {
  std::lock_guard lock(state_->mutex);
  state_->mfa_review.add_vault_asset(id, name, owner, locked);
}

void FakeTeamServer::set_teams(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->teams = std::move(json);
}

void FakeTeamServer::set_catalog(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->catalog = std::move(json);
}
void FakeTeamServer::set_notifications(std::string json) {
  std::lock_guard lock(state_->mutex);
  state_->notifications = std::move(json);
}
// Adds one event in the event-stream format, where the blank line ends it. `data` goes out as a
// single data line, so it should hold no line break. With no connection open the event waits for
// the next one.
void FakeTeamServer::push_stream_event(std::string event, std::string data) {
  {
    std::lock_guard lock(state_->mutex);
    state_->stream_events += "event: " + event + "\ndata: " + data + "\n\n";
  }
  state_->stream_ready.notify_all();
}
// Appends a version with an empty name and note, as if the file were already there. It leaves
// `file_clock` alone, so a file made just this way is listed with an `updatedAt` of 0.
void FakeTeamServer::put_plugin_file(const std::string& plugin_id, const std::string& collection,
                                     const std::string& file_id, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->plugin_files[State::key_of(plugin_id, collection, file_id)].versions.push_back({std::move(bytes), "", ""});
}
// Oldest first, so version v is at index v - 1. An unknown file gives an empty list, and a deleted
// one still shows its versions.
std::vector<TeamServerFileVersion> FakeTeamServer::plugin_file_versions(const std::string& plugin_id,
                                                                        const std::string& collection,
                                                                        const std::string& file_id) const {
  std::lock_guard lock(state_->mutex);
  auto f = state_->plugin_files.find(State::key_of(plugin_id, collection, file_id));
  return f == state_->plugin_files.end() ? std::vector<TeamServerFileVersion>{} : f->second.versions;
}
// nullopt means either no such file or one whose access was never set; the collection listing
// shows the latter as "team".
std::optional<std::string> FakeTeamServer::plugin_file_acl(const std::string& plugin_id, const std::string& collection,
                                                           const std::string& file_id) const {
  std::lock_guard lock(state_->mutex);
  auto f = state_->plugin_files.find(State::key_of(plugin_id, collection, file_id));
  return f == state_->plugin_files.end() ? std::nullopt : f->second.acl;
}
// Plans a reply for the next `times` requests that match. Faults with overlapping prefixes are
// used up in the order added, so two on the same path answer one after the other.
void FakeTeamServer::add_fault(std::string method, std::string path_prefix, TeamServerReply reply, int times) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({std::move(method), std::move(path_prefix), std::move(reply), times});
}
std::optional<std::string> FakeTeamServer::hook_token(const std::string& plugin_id, const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->hooks.find({plugin_id, name});
  if (it == state_->hooks.end()) return std::nullopt;
  return it->second.token;
}

// A copy, so the caller can go through it while further requests come in.
std::vector<TeamServerRequest> FakeTeamServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
// Compares with the target as sent, query included, so a prefix may reach past the "?". Faults
// match the path alone.
std::size_t FakeTeamServer::count(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& r : state_->log)
    if (r.method == method && std::string_view(r.target).starts_with(path_prefix)) ++n;
  return n;
}

}  // namespace novra::testing
