/*
 * Answers /v1/ requests from JSON state held in memory. answer() turns a request into a
 * CatalogueCall with decoded path parts, a parsed body and an admin flag, and the first part picks
 * the handler. Handlers compare the call with route shapes and return a reply, or an empty
 * optional when no shape fits. They share the object's members, so a profile written by one route
 * shows up in another, while the accounts and the teams text belong to the caller and are changed
 * in place.
 */
#include "tests/fake_team_server/catalogue_routes.hpp"

#include <algorithm>

#include "novra-core/percent_coding.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {

using nlohmann::json;
using flow_json::error;
using flow_json::ok;
using flow_json::text_of;

// The method and the number of parts must agree exactly, and "*" stands for one part of any
// content. PUT with {"profiles", "*"} matches profiles/ann but not profiles/ann/rename. After a
// match, the parts up to the shape's length can be indexed without a size check.
bool CatalogueCall::is(std::string_view m, std::initializer_list<std::string_view> shape) const {
  if (request.method != m || parts.size() != shape.size()) return false;
  std::size_t i = 0;
  for (std::string_view want : shape) {
    if (want != "*" && parts[i] != want) return false;
    ++i;
  }
  return true;
}

// Scans the pairs from the left, and the first one of that name wins. For "name=a%20b&x", "name"
// gives "a b", "x" gives an empty string and "y" gives nullopt, so callers can tell empty from
// missing. The name is compared undecoded; just the value is decoded.
std::optional<std::string> CatalogueCall::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return core::percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

// One counter serves all prefixes, so after "backup-1" the next group is "dg-2", and numbers are
// not reused when entries are deleted.
std::string FakeCatalogue::next_id(std::string_view prefix) { return std::string(prefix) + "-" + std::to_string(++counter_); }

// The actor is the calling user. Entries come out through GET audit and the security export; reads
// of private records go to ledger_ instead.
void FakeCatalogue::audit(const CatalogueCall& c, std::string action, std::string target) {
  audit_.push_back({{"at", flow_json::now_ms()}, {"actor", c.user}, {"action", std::move(action)}, {"target", std::move(target)}});
}

// Uses find rather than operator[], so asking about an unknown user gives false and adds no entry.
bool FakeCatalogue::has_function(const std::string& user, std::string_view function) const {
  auto list = functions_.find(user);
  return list != functions_.end() && std::find(list->begin(), list->end(), function) != list->end();
}

std::optional<TeamServerReply> FakeCatalogue::answer(const HttpRequest& r, std::string_view path, const std::string& user,
                                                     std::map<std::string, TeamAccount>& accounts, std::string& teams) {
  constexpr std::string_view kApi = "/v1/";
  if (!path.starts_with(kApi)) return std::nullopt;
  auto account = accounts.find(user);
  // An empty body is read as {}, so handlers see an object without keys. Malformed JSON gives a
  // discarded value instead of an exception, which is_object() then refuses; uploads of raw bytes
  // depend on this. The admin flag is worked out anew for this request, so a changed role counts
  // from the next one, and an unknown user is no administrator.
  CatalogueCall c{r, {}, r.query(), json::parse(r.body.empty() ? "{}" : r.body, nullptr, false), user,
                  account != accounts.end() && account->second.role == "admin"};
  std::string_view rest = path.substr(kApi.size());
  for (std::size_t at = 0;;) {
    std::size_t slash = rest.find('/', at);
    // Splitting comes before decoding, so an encoded slash stays inside its part:
    // "profiles/a%2Fb/rename" has three parts, the second "a/b". Even an empty path yields one
    // empty part, which is why parts[0] can be read below.
    c.parts.push_back(core::percent_decode(rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at)));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  const std::string& area = c.parts[0];
  if (area == "admin") return admin(c, accounts, teams);
  if (area == "app-update") return app_update(c, accounts);
  if (area == "timeoff") return timeoff(c);
  if (area == "perf" || area == "feedback-requests") return reviews(c);
  if (area == "payslips") return payslips(c);
  if (area == "incidents") return incidents(c);
  if (area == "plugin-blobs" || area == "modules" || area == "plugins" || area == "plugin-metrics") return chips(c);
  if (area == "plugin-data" || area == "plugin-data-admin") return plugin_data(c);
  if (area == "teams") return team_routes(c, accounts, teams);
  // The fallback for all other areas, so an unknown one ends here and comes back as an empty
  // optional.
  return people(c, accounts, teams);
}

std::optional<TeamServerReply> FakeCatalogue::people(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts,
                                                     std::string& teams) {
  if (c.is("POST", {"auth", "verify"})) {
    if (!c.body.is_object() || !c.body.value("password", json()).is_string()) return error(400, "password is required");
    auto a = accounts.find(c.user);
    // Compares with the caller's own account. The result is not recorded; verifiedAt exists in the
    // answer alone.
    if (a == accounts.end() || a->second.password != c.body["password"].get<std::string>())
      return error(401, "That password is not right.");
    return ok({{"ok", true}, {"verifiedAt", flow_json::now_ms()}});
  }
  if (c.is("GET", {"settings"}) || c.is("PUT", {"settings"})) {
    if (!c.admin) return error(403, "admin only");
    if (c.method() == "GET") return ok(settings_);
    if (!c.body.is_object()) return error(400, "settings are a record");
    // A whole number above zero: 30 passes, while 0, -5 and 1.5 are refused before anything is
    // merged or audited.
    if (c.body.contains("sessionTimeoutMins") &&
        (!c.body["sessionTimeoutMins"].is_number_integer() || c.body["sessionTimeoutMins"].get<std::int64_t>() <= 0))
      return error(400, "sessionTimeoutMins must be a positive whole number");
    settings_.update(c.body);
    audit(c, "settings.update", "");
    return ok(settings_);
  }
  if (c.is("GET", {"me", "skills"})) {
    json mine = json::array();
    if (auto s = skills_.find(c.user); s != skills_.end())
      for (const auto& [tag, skill] : s->items()) mine.push_back({{"tag", tag}, {"category", skill["category"]}, {"tier", skill["tier"]}});
    return ok(mine);
  }
  // Starts from the account and lays the stored profile over it, so a saved displayName replaces
  // the username used as default.
  auto profile_of = [&](const std::string& name, const TeamAccount& a) {
    json p = {{"username", name}, {"displayName", name}, {"role", a.role}};
    if (auto extra = profiles_.find(name); extra != profiles_.end()) p.update(*extra);
    return p;
  };
  if (c.is("GET", {"profiles"})) {
    json list = json::array();
    for (const auto& [name, a] : accounts) list.push_back(profile_of(name, a));
    return ok(list);
  }
  // "me" is not treated as a username: such a path skips this block, matches nothing below and
  // gives the empty result.
  if (c.parts[0] == "profiles" && c.parts.size() >= 2 && c.parts[1] != "me") {
    if (!c.admin) return error(403, "admin only");
    const std::string& name = c.parts[1];
    auto a = accounts.find(name);
    if (a == accounts.end()) return error(404, "no such person");
    if (c.is("PUT", {"profiles", "*"})) {
      if (!c.body.is_object()) return error(400, "the changes are a record");
      for (const auto& [key, value] : c.body.items()) {
        if (key == "username") return error(400, "rename a person with /rename");
        if (key == "role") {
          if (value != "admin" && value != "member") return error(400, "role must be admin or member");
          // The role is kept in the account because answer() derives the admin flag from there.
          // The continue keeps it from being stored in the profile as well.
          a->second.role = value.get<std::string>();
          continue;
        }
        profiles_[name][key] = value;
      }
      audit(c, "profile.update", name);
      return ok(profile_of(name, a->second));
    }
    if (c.is("POST", {"profiles", "*", "reset-password"})) {
      std::string password = text_of(c.body, "newPassword");
      if (password.size() < 8) return error(400, "newPassword must be at least 8 characters");
      a->second.password = password;
      audit(c, "password.reset", name);
      return ok({{"ok", true}});
    }
    if (c.is("POST", {"profiles", "*", "rename"})) {
      std::string to = flow_json::trimmed(text_of(c.body, "newUsername"));
      if (to.empty()) return error(400, "newUsername is required");
      if (accounts.contains(to)) return error(409, "that username is taken");
      // The account is copied under the new name before the old entry is erased; inserting into a
      // std::map leaves the iterator `a` valid. `name` refers to the path part, not to the map's
      // key, so it can still be used afterwards for the profile and the audit entry.
      accounts[to] = a->second;
      accounts.erase(a);
      if (profiles_.contains(name)) {
        profiles_[to] = profiles_[name];
        profiles_.erase(name);
      }
      audit(c, "user.rename", name + " -> " + to);
      return ok({{"username", to}});
    }
    return std::nullopt;
  }
  if (c.is("POST", {"users"})) {
    if (!c.admin) return error(403, "admin only");
    std::string name = flow_json::trimmed(text_of(c.body, "username"));
    std::string password = text_of(c.body, "password");
    if (name.empty() || password.empty()) return error(400, "username and password are required");
    if (password.size() < 8) return error(400, "password must be at least 8 characters");
    if (accounts.contains(name)) return error(409, "that username is taken");
    std::string role = c.body.value("role", std::string("member"));
    if (role != "admin" && role != "member") return error(400, "role must be admin or member");
    accounts[name] = {password, role};
    // Stored only when given; otherwise profile_of shows the username.
    if (auto display = text_of(c.body, "displayName"); !display.empty()) profiles_[name]["displayName"] = display;
    audit(c, "user.create", name);
    return ok(profile_of(name, accounts[name]), 201);
  }
  if (c.is("DELETE", {"users", "*"})) {
    if (!c.admin) return error(403, "admin only");
    const std::string& name = c.parts[1];
    // Keeps administrators from deleting themselves, so the caller's account outlives the request.
    if (name == c.user) return error(409, "you cannot remove your own account");
    if (accounts.erase(name) == 0) return error(404, "no such person");
    profiles_.erase(name);
    audit(c, "user.delete", name);
    return TeamServerReply{204, ""};
  }
  if (c.is("GET", {"team-directory"})) {
    json list = json::parse(teams, nullptr, false);
    if (!list.is_array()) list = json::array();
    for (auto& t : list) {
      json members = json::array();
      for (const auto& [name, extra] : profiles_.items())
        if (extra.value("team", std::string()) == t.value("id", std::string())) members.push_back(name);
      t["members"] = members;
    }
    return ok(list);
  }
  if (c.is("GET", {"audit"})) {
    if (!c.admin) return error(403, "admin only");
    return ok({{"items", audit_}});
  }
  return std::nullopt;
}

// POST teams, PUT and DELETE teams/<id>, PUT teams/<id>/lead; the list is
// the team server's GET /v1/teams answer.
std::optional<TeamServerReply> FakeCatalogue::team_routes(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts,
                                                          std::string& teams) {
  // Handed back before the role check, so that a member's read is not refused with 403.
  if (c.method() == "GET") return std::nullopt;
  if (!c.admin) return error(403, "admin only");
  json list = json::parse(teams, nullptr, false);
  if (!list.is_array()) list = json::array();
  auto named = [&](const std::string& name, const std::string& except) {
    return std::any_of(list.begin(), list.end(), [&](const json& t) {
      return t.value("id", std::string()) != except && flow_json::lower(t.value("name", std::string())) == flow_json::lower(name);
    });
  };
  // `list` is a parsed copy of the text, so a branch that changes it must call this before
  // returning or the change is lost.
  auto save = [&] { teams = list.dump(); };
  if (c.is("POST", {"teams"})) {
    std::string name = flow_json::trimmed(text_of(c.body, "name"));
    if (name.empty()) return error(400, "name is required");
    if (named(name, "")) return error(409, "a team of that name exists");
    json team = {{"id", next_id("team")}, {"name", name}, {"description", text_of(c.body, "description")}, {"lead", nullptr}};
    list.push_back(team);
    save();
    return ok(team, 201);
  }
  if (c.parts.size() < 2) return std::nullopt;
  auto it = std::find_if(list.begin(), list.end(), [&](const json& t) { return t.value("id", std::string()) == c.parts[1]; });
  if (it == list.end()) return error(404, "no such team");
  if (c.is("PUT", {"teams", "*"})) {
    if (!c.body.is_object()) return error(400, "the changes are a record");
    if (c.body.contains("name")) {
      std::string name = flow_json::trimmed(text_of(c.body, "name"));
      if (name.empty()) return error(400, "name must not be empty");
      // The team's own id is excepted, so it may keep its name or change its case; another team's
      // name is refused whatever the case.
      if (named(name, c.parts[1])) return error(409, "a team of that name exists");
      (*it)["name"] = name;
    }
    if (c.body.contains("description")) (*it)["description"] = text_of(c.body, "description");
    json team = *it;
    save();
    return ok(team);
  }
  if (c.is("DELETE", {"teams", "*"})) {
    // Invalidates `it`, so the branch answers without the team's record.
    list.erase(it);
    save();
    return TeamServerReply{204, ""};
  }
  if (c.is("PUT", {"teams", "*", "lead"})) {
    if (!c.body.is_object() || !c.body.contains("username")) return error(400, "username is required");
    // A username of null skips the lookup and clears the lead, the state in which new teams start.
    if (c.body["username"].is_string() && !accounts.contains(c.body["username"].get<std::string>()))
      return error(404, "no such person");
    (*it)["lead"] = c.body["username"];
    json team = *it;
    save();
    return ok(team);
  }
  return std::nullopt;
}

}  // namespace novra::testing
