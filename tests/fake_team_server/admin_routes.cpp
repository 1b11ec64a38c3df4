// Everything under /v1/admin/ (administrators only) and the app-update
// artifacts.
#include <algorithm>
#include <regex>

#include "tests/fake_team_server/catalogue_routes.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {

using nlohmann::json;
using flow_json::error;
using flow_json::ok;
using flow_json::text_of;

namespace {

TeamServerReply no_content() { return {204, ""}; }

// The only names PUT admin/functions accepts; has_function compares with the same exact,
// lower-case text.
const std::vector<std::string> kFunctions = {"hr_manager", "payroll_preparer", "payroll_approver", "finance", "it"};
const std::vector<std::string> kDefaultCategories = {"Modelling", "Texturing", "Animation", "Lighting", "Compositing"};

// An empty array passes, because all_of holds for no elements, so callers can use [] to clear a
// list. Null, which they substitute for a missing key, is no array and fails.
bool is_list_of_text(const json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_string(); });
}

}  // namespace

// Routes are tried from top to bottom, and the first matching shape answers. An empty optional
// means no route here took the request. `accounts` is just consulted, while `teams` is JSON text
// that the lead route rewrites in place. Plugins go to admin_plugins, and whatever no block above
// claims ends in admin_lists.
std::optional<TeamServerReply> FakeCatalogue::admin(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts,
                                                    std::string& teams) {
  // Tested before the routes, so a member gets 403 even for an admin path that does not exist.
  if (!c.admin) return error(403, "admin only");
  auto person = [&](const std::string& name) { return accounts.contains(name); };
  if (c.is("GET", {"admin", "backup", "config"})) return ok(backup_);
  if (c.is("POST", {"admin", "backup", "config"})) {
    if (!c.body.is_object()) return error(400, "the settings are a record");
    // nlohmann parses 30 as unsigned, but -3 as signed and 1.5 as a float, so the type test
    // refuses both of those; 0 passes it and is caught by the comparison. The contains test has to
    // come first, since operator[] on a const json must not be given a missing key.
    if (c.body.contains("keepDays") && (!c.body["keepDays"].is_number_unsigned() || c.body["keepDays"].get<int>() < 1))
      return error(400, "keepDays must be a whole number of at least 1");
    if (c.body.contains("enabled") && !c.body["enabled"].is_boolean()) return error(400, "enabled must be true or false");
    // A merge at the top level: keys the request leaves out keep their values. It runs after the
    // checks, so a refused request changes nothing.
    backup_.update(c.body);
    return ok(backup_);
  }
  if (c.is("POST", {"admin", "backup", "run"})) {
    json run = {{"id", next_id("backup")}, {"at", flow_json::now_ms()}, {"ok", true}};
    // Filed under its id because restore looks there to tell a known backup from an unknown one.
    // The first run turns the null entry into an object.
    lists_["backups"][run["id"].get<std::string>()] = run;
    return ok(run);
  }
  if (c.is("POST", {"admin", "backup", "restore"})) {
    std::string id = text_of(c.body, "id");
    if (id.empty()) return error(400, "id of a backup is required");
    // Before the first run the entry is null, on which contains is false, so that case is a 404
    // too. A known id is simply echoed; no stored state is rolled back.
    if (!lists_["backups"].contains(id)) return error(404, "no such backup");
    return ok({{"restored", id}});
  }
  // The size test guards parts[2]. An unknown person is a 404 for the whole block, whatever the
  // rest of the path says.
  if (c.parts.size() >= 3 && c.parts[1] == "talent") {
    if (!person(c.parts[2])) return error(404, "no such person");
    const std::string& who = c.parts[2];
    if (c.is("PUT", {"admin", "talent", "*"})) {
      if (!c.body.is_object()) return error(400, "the changes are a record");
      // Writes key by key into the profile that GET profiles also shows, so keys not sent survive.
      // A nested record such as "private" is replaced whole, not merged.
      for (const auto& [key, value] : c.body.items()) profiles_[who][key] = value;
      return ok(profiles_[who]);
    }
    if (c.is("GET", {"admin", "talent", "*", "skills"})) {
      json list = json::array();
      // A named copy, because items() refers to the json it walks: a temporary inside the loop
      // header could be destroyed before the first pass. skills_ maps person, then tag, to a
      // category and tier.
      const json held = skills_.value(who, json::object());
      for (const auto& [tag, s] : held.items())
        list.push_back({{"tag", tag}, {"category", s["category"]}, {"tier", s["tier"]}});
      return ok(list);
    }
    if (c.is("PUT", {"admin", "talent", "*", "skills"})) {
      std::string tag = flow_json::trimmed(text_of(c.body, "tag")), category = text_of(c.body, "category");
      if (tag.empty() || category.empty()) return error(400, "tag and category are required");
      // The skill categories are those kept through admin_lists. If none were ever added this is
      // null, the search runs over nothing and the request gets a 400. The name must match
      // exactly, including case.
      const json& known = lists_["skill-categories"];
      bool exists = std::any_of(known.begin(), known.end(), [&](const json& k) { return k["name"] == category; });
      if (!exists) return error(400, "unknown skill category");
      // Replaces the whole record, so a tag already held at tier 4 goes back to tier 1 when it is
      // put again.
      skills_[who][tag] = {{"category", category}, {"tier", 1}};
      return ok({{"tag", tag}, {"category", category}, {"tier", 1}});
    }
    // Shared existence check for the two routes below, which can then index skills_ without
    // creating an empty entry.
    if (c.parts.size() >= 5 && c.parts[3] == "skills") {
      if (!skills_.contains(who) || !skills_[who].contains(c.parts[4])) return error(404, "no such skill");
      if (c.is("DELETE", {"admin", "talent", "*", "skills", "*"})) {
        skills_[who].erase(c.parts[4]);
        return no_content();
      }
      if (c.is("PUT", {"admin", "talent", "*", "skills", "*", "tier"})) {
        // A missing tier yields the null default, which is not an integer, so the short circuit
        // keeps body["tier"] from being read without the key. 1 and 5 pass; 0, 6 and 2.5 do not.
        if (!c.body.value("tier", json()).is_number_integer() || c.body["tier"].get<int>() < 1 || c.body["tier"].get<int>() > 5)
          return error(400, "tier must be 1 to 5");
        skills_[who][c.parts[4]]["tier"] = c.body["tier"];
        return ok(skills_[who][c.parts[4]]);
      }
    }
    if (c.is("GET", {"admin", "talent", "*", "contracts"})) return ok(contracts_.value(who, json::array()));
    if (c.is("POST", {"admin", "talent", "*", "contracts"})) {
      std::string name = c.param("filename").value_or("");
      if (name.empty()) return error(400, "filename is required");
      // The file is the raw request body and its name comes from the query string, so c.body, the
      // attempt to read it as JSON, plays no part here.
      if (c.request.body.empty()) return error(400, "empty body");
      json entry = {{"id", next_id("contract")}, {"filename", name}, {"size", c.request.body.size()}};
      // Content and description are stored apart and tied by the id: the bytes here, the entry in
      // the person's list. Both must be written, or a listed contract would download as empty.
      contract_files_[entry["id"].get<std::string>()] = c.request.body;
      contracts_[who].push_back(entry);
      return ok(entry, 201);
    }
    if (c.is("GET", {"admin", "talent", "*", "contracts", "*", "download"})) {
      const json& mine = contracts_.value(who, json::array());
      // contract_files_ is keyed by contract id alone, so ownership has to be settled from this
      // person's own list. An id that belongs to someone else gives the same 404 as an unknown
      // one.
      bool held = std::any_of(mine.begin(), mine.end(), [&](const json& x) { return x["id"] == c.parts[4]; });
      if (!held) return error(404, "no such contract");
      return TeamServerReply{200, contract_files_[c.parts[4]], "application/octet-stream"};
    }
    if (c.is("GET", {"admin", "talent", "*", "vault"})) {
      // Reading someone's private record is itself written to the ledger.
      ledger_.push_back({{"at", flow_json::now_ms()}, {"actor", c.user}, {"target", who}, {"action", "read"}, {"detail", ""}});
      json record = {{"username", who}, {"emergencyContacts", json::array()}};
      // The stored "private" record is laid over the defaults, so its own emergencyContacts
      // replace the empty list. Someone without such a record gets the defaults alone.
      record.update(profiles_.value(who, json::object()).value("private", json::object()));
      return ok(record);
    }
    return std::nullopt;
  }
  if (c.is("GET", {"admin", "skills"})) {
    json list = json::array();
    for (const auto& [who, tags] : skills_.items())
      for (const auto& [tag, s] : tags.items())
        list.push_back({{"username", who}, {"tag", tag}, {"category", s["category"]}, {"tier", s["tier"]}});
    return ok(list);
  }
  if (c.is("GET", {"admin", "functions"})) {
    json all = json::object();
    // Walks the accounts rather than functions_, so people without functions appear too, with an
    // empty list.
    for (const auto& [name, a] : accounts) all[name] = functions_.value(name, json::array());
    return ok(all);
  }
  if (c.is("PUT", {"admin", "functions", "*"})) {
    if (!person(c.parts[2])) return error(404, "no such person");
    // A body that is no object, or lacks the key, becomes null and fails the list test below,
    // giving a 400 instead of an exception.
    json list = c.body.is_object() ? c.body.value("functions", json()) : json();
    if (!is_list_of_text(list)) return error(400, "functions is a list of names");
    for (const auto& f : list)
      if (std::find(kFunctions.begin(), kFunctions.end(), f.get<std::string>()) == kFunctions.end())
        return error(400, "unknown function " + f.get<std::string>());
    // Replaces the previous list, so [] takes all functions away. The names were checked first, so
    // one unknown name leaves the old list in place.
    functions_[c.parts[2]] = list;
    return ok({{"username", c.parts[2]}, {"functions", list}});
  }
  if (c.is("PUT", {"admin", "teams", "*", "lead"})) {
    // Parsing without exceptions: unreadable text gives a discarded value, for which is_array() is
    // false, and the tests on `list` below then skip it.
    json list = json::parse(teams, nullptr, false);
    json& admin_teams = lists_["teams"];
    // A team can live in two places: the administration's own list or the `teams` text. The first
    // is searched first. `team` points into one of them, so neither container may grow or shrink
    // while it is in use.
    json* team = admin_teams.contains(c.parts[2]) ? &admin_teams[c.parts[2]] : nullptr;
    if (!team && list.is_array())
      for (auto& t : list)
        if (t.value("id", std::string()) == c.parts[2]) team = &t;
    if (!team) return error(404, "no such team");
    if (!c.body.is_object() || !c.body.contains("username")) return error(400, "username is required");
    // Just a string is looked up among the accounts. Null passes and is stored, which leaves the
    // team without a lead.
    if (c.body["username"].is_string() && !person(c.body["username"].get<std::string>())) return error(404, "no such person");
    (*team)["lead"] = c.body["username"];
    json answer = *team;
    // `list` is a parsed copy, so a lead set in it is lost unless it is written back. When the
    // team came from admin_teams the change is already in place, and this stores the same content
    // again.
    if (list.is_array()) teams = list.dump();
    return ok(answer);
  }
  if (c.is("GET", {"admin", "roles", "migration-report"})) {
    json items = json::array();
    for (const auto& [id, item] : lists_["migration"].items()) items.push_back(item);
    return ok({{"ranAt", 0}, {"version", 1}, {"items", items}, {"seniority", json::array()}});
  }
  if (c.is("POST", {"admin", "roles", "migration-report", "accept"})) {
    json ids = c.body.is_object() ? c.body.value("ids", json()) : json();
    std::string action = text_of(c.body, "action");
    if (!is_list_of_text(ids) || (action != "accept" && action != "dismiss"))
      return error(400, "ids is a list and action is accept or dismiss");
    // A first pass over all ids before the second one changes anything: with one known and one
    // unknown id, the answer is 404 and the known item keeps its status.
    for (const auto& id : ids)
      if (!lists_["migration"].contains(id.get<std::string>())) return error(404, "no such report item");
    for (const auto& id : ids) lists_["migration"][id.get<std::string>()]["status"] = action == "accept" ? "accepted" : "dismissed";
    return ok({{"updated", ids.size()}});
  }
  if (c.is("POST", {"admin", "users", "*", "mfa", "reset"})) {
    if (!person(c.parts[2])) return error(404, "no such person");
    // The audit entry is the sole effect; no account data changes.
    audit(c, "mfa.reset", c.parts[2]);
    return ok({{"ok", true}});
  }
  if (c.is("GET", {"admin", "vault", "ledger"})) {
    // The optional separates a missing filter from an empty one: without the parameter all entries
    // are listed, while "?username=" looks for an empty target.
    auto who = c.param("username");
    json list = json::array();
    for (const auto& e : ledger_)
      if (!who || e["target"] == *who) list.push_back(e);
    return ok(list);
  }
  if (c.is("POST", {"admin", "vault", "ledger"})) {
    std::string target = text_of(c.body, "target"), action = text_of(c.body, "action");
    if (target.empty() || action.empty()) return error(400, "target and action are required");
    // The actor is the calling user, whatever the body says; the body supplies the target, the
    // action and an optional detail.
    json e = {{"at", flow_json::now_ms()}, {"actor", c.user}, {"target", target}, {"action", action},
              {"detail", c.body.value("detail", json(""))}};
    ledger_.push_back(e);
    return ok(e, 201);
  }
  if (c.parts.size() >= 3 && c.parts[1] == "security") {
    if (c.is("GET", {"admin", "security", "controls"})) return ok(controls_);
    if (c.is("PUT", {"admin", "security", "controls"})) {
      if (!c.body.is_object()) return error(400, "the controls are a record");
      if (c.body.contains("mfaRequired") && !c.body["mfaRequired"].is_boolean()) return error(400, "mfaRequired must be true or false");
      // An empty address fails as well, since "" does not start with the prefix. Once set, the
      // address can therefore be changed here but not blanked.
      if (c.body.contains("alertWebhookUrl") && !text_of(c.body, "alertWebhookUrl").starts_with("https://"))
        return error(400, "alertWebhookUrl must be an https:// address");
      controls_.update(c.body);
      return ok(controls_);
    }
    if (c.is("GET", {"admin", "security", "sessions"})) {
      json list = json::array();
      // One row for an account, not for a login; `current` marks the caller's own.
      for (const auto& [name, a] : accounts) list.push_back({{"username", name}, {"current", name == c.user}});
      return ok(list);
    }
    if (c.is("POST", {"admin", "security", "force-logout"})) {
      std::string who = text_of(c.body, "username");
      if (who.empty()) return error(400, "username is required");
      if (!person(who)) return error(404, "no such person");
      audit(c, "force-logout", who);
      return ok({{"ok", true}});
    }
    if (c.is("POST", {"admin", "security", "webhook-test"})) {
      // Depends on an earlier PUT of the controls that set the address. With one set, the answer
      // reports delivery without sending anything.
      if (text_of(controls_, "alertWebhookUrl").empty()) return error(412, "no alert webhook is set");
      return ok({{"delivered", true}});
    }
    if (c.is("GET", {"admin", "security", "export"}))
      return TeamServerReply{200, json{{"audit", audit_}, {"ledger", ledger_}}.dump(), "application/octet-stream"};
    return std::nullopt;
  }
  if (c.is("GET", {"admin", "sideload-perms"})) {
    json list = json::array();
    for (const auto& [name, a] : accounts) list.push_back({{"username", name}, {"canSideload", sideload_.value(name, false)}});
    return ok(list);
  }
  if (c.is("POST", {"admin", "sideload-perms"})) {
    std::string who = text_of(c.body, "username");
    // The null default for a missing canSideload is not a boolean, so an absent value and a
    // wrongly typed one share the 400.
    if (who.empty() || !c.body.value("canSideload", json()).is_boolean()) return error(400, "username and canSideload are required");
    if (!person(who)) return error(404, "no such person");
    sideload_[who] = c.body["canSideload"];
    return ok({{"username", who}, {"canSideload", sideload_[who]}});
  }
  if (c.parts.size() >= 2 && c.parts[1] == "plugins") return admin_plugins(c);
  if (c.parts.size() >= 2 && c.parts[1] == "demo-group") {
    if (c.is("GET", {"admin", "demo-group"})) return ok(json(demo_group_));
    if (c.is("POST", {"admin", "demo-group", "clear"})) {
      demo_group_.clear();
      return no_content();
    }
    if (c.is("POST", {"admin", "demo-group"})) {
      std::string who = text_of(c.body, "username");
      if (who.empty()) return error(400, "username is required");
      if (!person(who)) return error(404, "no such person");
      // insert tests and adds in one step: `second` is false when the name was there already, and
      // the set is then unchanged.
      if (!demo_group_.insert(who).second) return error(409, "already in the demo group");
      return ok(json(demo_group_), 201);
    }
    if (c.is("DELETE", {"admin", "demo-group", "*"})) {
      if (demo_group_.erase(c.parts[2]) == 0) return error(404, "not in the demo group");
      return no_content();
    }
    return std::nullopt;
  }
  if (c.parts.size() >= 2 && c.parts[1] == "deploy-groups") {
    // Compares exactly, so "Artists" and "artists" can exist side by side, unlike the names in
    // admin_lists, where case is ignored.
    auto named = [&](const std::string& name) {
      return std::any_of(deploy_groups_.begin(), deploy_groups_.end(), [&](const json& g) { return g["name"] == name; });
    };
    if (c.is("GET", {"admin", "deploy-groups"})) {
      json list = json::array();
      for (const auto& [id, g] : deploy_groups_.items()) list.push_back(g);
      return ok(list);
    }
    if (c.is("POST", {"admin", "deploy-groups"})) {
      std::string name = flow_json::trimmed(text_of(c.body, "name"));
      if (name.empty()) return error(400, "name is required");
      if (named(name)) return error(409, "a group of that name exists");
      std::string id = next_id("dg");
      deploy_groups_[id] = {{"id", id}, {"name", name}, {"members", json::array()}};
      return ok(deploy_groups_[id], 201);
    }
    if (c.parts.size() < 3) return std::nullopt;
    // Resolved once for the routes below. operator[] on the next line would otherwise create a
    // null group for an unknown id.
    if (!deploy_groups_.contains(c.parts[2])) return error(404, "no such group");
    json& g = deploy_groups_[c.parts[2]];
    json& members = g["members"];
    if (c.is("PUT", {"admin", "deploy-groups", "*"})) {
      std::string name = flow_json::trimmed(text_of(c.body, "name"));
      if (name.empty()) return error(400, "name is required");
      // The first comparison lets a group keep its present name; without it the group would
      // collide with itself and get a 409.
      if (name != g["name"] && named(name)) return error(409, "a group of that name exists");
      g["name"] = name;
      return ok(g);
    }
    if (c.is("DELETE", {"admin", "deploy-groups", "*"})) {
      // `g` and `members` refer into the entry being erased, so nothing may use them from here on.
      deploy_groups_.erase(c.parts[2]);
      return no_content();
    }
    if (c.is("GET", {"admin", "deploy-groups", "*", "members"})) return ok(members);
    if (c.is("POST", {"admin", "deploy-groups", "*", "members"})) {
      std::string who = text_of(c.body, "username");
      if (who.empty()) return error(400, "username is required");
      if (!person(who)) return error(404, "no such person");
      if (std::find(members.begin(), members.end(), who) != members.end()) return error(409, "already a member");
      members.push_back(who);
      return ok(g, 201);
    }
    if (c.is("DELETE", {"admin", "deploy-groups", "*", "members", "*"})) {
      auto m = std::find(members.begin(), members.end(), c.parts[4]);
      if (m == members.end()) return error(404, "not a member");
      members.erase(m);
      return no_content();
    }
    return std::nullopt;
  }
  return admin_lists(c);
}

// The administration's plain lists: teams with their sub-teams, categories,
// ranks, skill categories and tags, each named uniquely.
std::optional<TeamServerReply> FakeCatalogue::admin_lists(const CatalogueCall& c) {
  // Also a gate: lists_ holds "backups" and "migration" too, and those must not become editable
  // through these generic routes.
  static const std::vector<std::string> kLists = {"teams", "categories", "ranks", "skill-categories", "tags"};
  if (c.parts.size() < 2 || std::find(kLists.begin(), kLists.end(), c.parts[1]) == kLists.end()) return std::nullopt;
  const std::string& name = c.parts[1];
  json& list = lists_[name];
  // operator[] leaves null for a list used for the first time, here or by a lookup in admin(). It
  // becomes an object keyed by entry id.
  if (list.is_null()) list = json::object();
  // Ignores case, so "modelling" collides with "Modelling". `except` is the id of the entry being
  // renamed, so that it does not collide with itself; "" excludes none, because an id made by
  // next_id is never empty.
  auto taken = [&](const std::string& n, const std::string& except) {
    return std::any_of(list.begin(), list.end(), [&](const json& x) {
      return x["id"] != except && flow_json::lower(x["name"].get<std::string>()) == flow_json::lower(n);
    });
  };
  // The object iterates by id as text, where "ran-10" comes before "ran-2", so the sequence has to
  // come from `order`. The stable sort leaves entries of equal order in id order.
  auto ordered = [&] {
    json out = json::array();
    for (const auto& [id, x] : list.items()) out.push_back(x);
    std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return a.value("order", 0) < b.value("order", 0); });
    return out;
  };
  auto add = [&](const std::string& n) {
    std::string id = next_id(name.substr(0, 3));
    // The right side is evaluated before list[id] inserts the entry, so size() does not count it
    // yet: the first entry gets order 0, the second 1. Ids take three letters of the list's name,
    // as in "cat-7" for categories.
    list[id] = {{"id", id}, {"name", n}, {"order", static_cast<int>(list.size())}};
    if (name == "teams") list[id]["subTeams"] = json::array();
    return list[id];
  };
  if (c.is("GET", {"admin", name})) return ok(ordered());
  if (c.is("POST", {"admin", name})) {
    std::string n = flow_json::trimmed(text_of(c.body, "name"));
    if (n.empty()) return error(400, "name is required");
    if (taken(n, "")) return error(409, "that name is taken");
    json x = add(n);
    // Remaining fields are copied after add() has set the basics. The id must stay equal to the
    // key in `list`, the name has been trimmed and checked, and the order belongs to reorder, so
    // these three are skipped.
    for (const auto& [key, value] : c.body.items())
      if (key != "id" && key != "name" && key != "order") list[x["id"].get<std::string>()][key] = value;
    return ok(list[x["id"].get<std::string>()], 201);
  }
  // This route and reorder below must stand before the lookup by id further down, which would take
  // "defaults" or "reorder" for an id and answer 404.
  if (name == "categories" && c.is("POST", {"admin", "categories", "defaults"})) {
    for (const auto& n : kDefaultCategories)
      if (!taken(n, "")) add(n);
    return ok(ordered());
  }
  if (name == "ranks" && c.is("PUT", {"admin", "ranks", "reorder"})) {
    json ids = c.body.is_object() ? c.body.value("ids", json()) : json();
    if (!is_list_of_text(ids) || ids.size() != list.size()) return error(400, "ids must name every rank once");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!list.contains(ids[i].get<std::string>())) return error(400, "ids must name every rank once");
      // The position in the request becomes the order: ids [c, a, b] give c 0, a 1 and b 2.
      list[ids[i].get<std::string>()]["order"] = static_cast<int>(i);
    }
    return ok(ordered());
  }
  if (c.parts.size() < 3) return std::nullopt;
  if (!list.contains(c.parts[2])) return error(404, "no such entry");
  json& x = list[c.parts[2]];
  // Tags can be listed, added and deleted but not changed, so a PUT on one falls through to the
  // empty result.
  if (c.is("PUT", {"admin", name, "*"}) && name != "tags") {
    if (!c.body.is_object()) return error(400, "the changes are a record");
    if (c.body.contains("name")) {
      std::string n = flow_json::trimmed(text_of(c.body, "name"));
      if (n.empty()) return error(400, "name must not be empty");
      // Passing the entry's own id allows a change of case alone, such as "fx" to "FX". The check
      // precedes the writes, so a refused name leaves the other fields untouched too.
      if (taken(n, c.parts[2])) return error(409, "that name is taken");
      x["name"] = n;
    }
    for (const auto& [key, value] : c.body.items())
      if (key != "id" && key != "name" && key != "order" && key != "subTeams") x[key] = value;
    return ok(x);
  }
  if (c.is("DELETE", {"admin", name, "*"})) {
    // Ends the life of `x`, which refers to this entry, so the branch answers without it.
    list.erase(c.parts[2]);
    return no_content();
  }
  if (name == "teams" && c.parts.size() == 5 && c.parts[3] == "sub") {
    json& subs = x["subTeams"];
    // The sub-team is the bare text from the path, compared and stored as it stands without a
    // lookup in another list.
    auto at = std::find(subs.begin(), subs.end(), c.parts[4]);
    if (c.method() == "PUT") {
      if (at != subs.end()) return error(409, "already a sub-team of this team");
      subs.push_back(c.parts[4]);
      return ok(x);
    }
    if (c.method() == "DELETE") {
      if (at == subs.end()) return error(404, "not a sub-team of this team");
      subs.erase(at);
      return no_content();
    }
  }
  return std::nullopt;
}

// plugins_ is an object keyed by chip id, and its records do not contain that id: the list and
// install answers add it to a copy. The caller has already established that the user is an
// administrator.
std::optional<TeamServerReply> FakeCatalogue::admin_plugins(const CatalogueCall& c) {
  // One lower-case letter and up to 63 more characters, so 64 at most: "paint-2" passes, "2paint"
  // and "Paint" do not.
  static const std::regex kChipId("^[a-z][a-z0-9-]{0,63}$");
  if (c.is("GET", {"admin", "plugins"})) {
    json list = json::array();
    for (const auto& [id, p] : plugins_.items()) {
      json entry = p;
      entry["id"] = id;
      list.push_back(std::move(entry));
    }
    return ok(list);
  }
  if (c.is("POST", {"admin", "plugins", "install"})) {
    std::string id = c.param("name").value_or(""), file = c.param("filename").value_or("");
    if (!std::regex_match(id, kChipId)) return error(400, "name must be a chip id");
    if (file.empty() || c.request.body.empty()) return error(400, "filename and a package are required");
    if (plugins_.contains(id)) return error(409, "that chip is installed");
    // A new chip starts as an unsuspended draft with no version chosen, its package as the first
    // build and access for everyone. Of the package, the file name and size are kept, not the
    // bytes. The innermost pairs form one build record, and json::array makes that the single
    // element of the list.
    plugins_[id] = {{"stage", "draft"}, {"suspended", false}, {"version", nullptr},
                    {"builds", json::array({{{"filename", file}, {"size", c.request.body.size()}}})},
                    {"access", {{"level", "everyone"}}}, {"deployGroups", json::array()}};
    json answer = plugins_[id];
    answer["id"] = id;
    return ok(answer, 201);
  }
  if (c.parts.size() < 3) return std::nullopt;
  if (!plugins_.contains(c.parts[2])) return error(404, "no such chip");
  json& p = plugins_[c.parts[2]];
  if (c.is("DELETE", {"admin", "plugins", "*"})) {
    plugins_.erase(c.parts[2]);
    return no_content();
  }
  if (c.is("PUT", {"admin", "plugins", "*", "stage"})) {
    std::string stage = text_of(c.body, "stage");
    if (stage.empty()) return error(400, "stage is required");
    p["stage"] = stage;
    return ok(p);
  }
  if (c.is("POST", {"admin", "plugins", "*", "suspend"}) || c.is("POST", {"admin", "plugins", "*", "resume"})) {
    bool suspend = c.parts[3] == "suspend";
    // Repeating a request is a conflict rather than a silent success: suspending a suspended chip,
    // or resuming a running one, gives 409 and changes nothing.
    if (p["suspended"].get<bool>() == suspend) return error(409, suspend ? "already suspended" : "not suspended");
    p["suspended"] = suspend;
    return ok(p);
  }
  if (c.is("POST", {"admin", "plugins", "*", "build"})) {
    std::string file = c.param("filename").value_or("");
    if (file.empty() || c.request.body.empty()) return error(400, "filename and a build are required");
    // Adds to the history without touching `version`; which version is current is set by its own
    // route, which takes any non-empty text.
    p["builds"].push_back({{"filename", file}, {"size", c.request.body.size()}});
    return ok(p, 201);
  }
  if (c.is("PUT", {"admin", "plugins", "*", "version"})) {
    std::string version = text_of(c.body, "version");
    if (version.empty()) return error(400, "version is required");
    p["version"] = version;
    return ok(p);
  }
  if (c.is("GET", {"admin", "plugins", "*", "access"})) return ok(p["access"]);
  if (c.is("PUT", {"admin", "plugins", "*", "access"})) {
    if (!c.body.is_object() || text_of(c.body, "level").empty()) return error(400, "level is required");
    // Keys that are absent are skipped, but one that is present must be a list of strings. This
    // comes before the assignment, so the old access rules survive a bad request.
    for (const char* key : {"teamIds", "subTeamIds", "usernames", "functionRoles"})
      if (c.body.contains(key) && !is_list_of_text(c.body[key])) return error(400, std::string(key) + " is a list of names");
    // Replaced, not merged: usernames left out of the new record are gone from the rules.
    p["access"] = c.body;
    return ok(p["access"]);
  }
  if (c.is("GET", {"admin", "plugins", "*", "deploy-groups"})) return ok({{"groupIds", p["deployGroups"]}});
  if (c.is("PUT", {"admin", "plugins", "*", "deploy-groups"})) {
    json ids = c.body.is_object() ? c.body.value("groupIds", json()) : json();
    if (!is_list_of_text(ids)) return error(400, "groupIds is a list");
    // An id must name an existing deploy group at the time of the request. An empty list passes
    // and detaches the chip from all groups.
    for (const auto& id : ids)
      if (!deploy_groups_.contains(id.get<std::string>())) return error(400, "unknown deploy group " + id.get<std::string>());
    p["deployGroups"] = ids;
    return ok({{"groupIds", ids}});
  }
  return std::nullopt;
}

// The list of artifacts is answered before the administrator check, so members can read it;
// publishing and editing notes need both the role and the password typed again.
std::optional<TeamServerReply> FakeCatalogue::app_update(const CatalogueCall& c, std::map<std::string, TeamAccount>& accounts) {
  if (c.is("GET", {"app-update", "artifacts"})) {
    json list = json::array();
    for (const auto& [key, a] : artifacts_.items()) list.push_back(a);
    return ok(list);
  }
  bool publish = c.is("POST", {"app-update", "artifacts", "*", "*"});
  bool notes = c.is("PUT", {"app-update", "artifacts", "*", "*", "notes"});
  if (!publish && !notes) return std::nullopt;
  if (!c.admin) return error(403, "admin only");
  // The password typed again: a wrong one is refused without ending the
  // session, so it is a 403 and not a 401.
  auto password = c.request.headers.find("x-novra-password");
  // operator[] would insert a missing user, but c.admin is true only when answer() found the
  // account, so the entry exists by now.
  if (password == c.request.headers.end() || password->second != accounts[c.user].password)
    return error(403, "the administrator password is not right");
  // "1.4.0" and "1.4.0-beta.2" are versions, "1.4" is not. Neither pattern admits a slash, so a
  // key such as "win/1.4.0" can be split in one way only.
  static const std::regex kTarget("^[a-z0-9_-]{1,40}$"), kVersion("^[0-9]+\\.[0-9]+\\.[0-9]+([-+][0-9A-Za-z.-]+)?$");
  const std::string& target = c.parts[2];
  const std::string& version = c.parts[3];
  std::string key = target + "/" + version;
  // Needs no pattern check: a malformed target or version was never published, so its key is not
  // found.
  if (notes) {
    if (!artifacts_.contains(key)) return error(404, "no such build");
    if (!c.body.is_object() || !c.body.value("notes", json()).is_string()) return error(400, "notes are text");
    artifacts_[key]["notes"] = c.body["notes"];
    return ok(artifacts_[key]);
  }
  if (!std::regex_match(target, kTarget) || !std::regex_match(version, kVersion)) return error(400, "bad target or version");
  auto signature = c.request.headers.find("x-novra-signature");
  if (signature == c.request.headers.end() || signature->second.empty()) return error(400, "the build's signature is required");
  if (c.request.body.empty()) return error(400, "empty body");
  // A published version is final: the same target and version cannot be sent again, and just the
  // notes can change later.
  if (artifacts_.contains(key)) return error(409, "that version is published");
  // The signature is kept as sent so that the artifact list can hand it out; the build itself is
  // represented by its size.
  artifacts_[key] = {{"target", target}, {"version", version}, {"size", c.request.body.size()},
                     {"signature", signature->second}, {"notes", ""}, {"publishedBy", c.user}};
  return ok(artifacts_[key], 201);
}

}  // namespace novra::testing
