// Chip data documents with their access lists, revisions and the
// administrator's override.
#include <algorithm>

#include "tests/fake_team_server/catalogue_routes.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {

using nlohmann::json;
using flow_json::error;
using flow_json::ok;

namespace {

// Whether `user` may see a document: its owner, an administrator, anyone
// for mode "team" (or no list), and the named users of mode "shared".
bool sees(const std::string& owner, const json& acl, const std::string& user, bool admin) {
  if (admin || owner == user || !acl.is_object()) return true;
  std::string mode = acl.value("mode", std::string("team"));
  if (mode == "team") return true;
  // Past this line only "shared" remains, so a "private" document is seen by its owner and
  // administrators alone.
  if (mode != "shared") return false;
  const json users = acl.value("users", json::array());
  return std::find(users.begin(), users.end(), user) != users.end();
}

// Gives the reason a list is refused, or nothing when it may be stored. Null passes, and sees()
// then treats the document as open to everyone.
std::optional<std::string> acl_problem(const json& acl) {
  if (acl.is_null()) return std::nullopt;
  if (!acl.is_object() || !acl.value("mode", json()).is_string()) return "the access list needs a mode";
  std::string mode = acl["mode"];
  if (mode != "private" && mode != "team" && mode != "shared") return "mode must be private, team or shared";
  for (const char* list : {"users", "teams"}) {
    if (!acl.contains(list)) continue;
    if (!acl[list].is_array() || !std::all_of(acl[list].begin(), acl[list].end(), [](const json& x) { return x.is_string(); }))
      return "users and teams are lists of names";
  }
  return std::nullopt;
}

}  // namespace

// Reads parts[0] unchecked, so the caller must pass at least one segment. Nothing is returned only
// for an admin path other than the stats GET; a malformed data address gets an error reply
// instead.
std::optional<TeamServerReply> FakeCatalogue::plugin_data(const CatalogueCall& c) {
  for (std::size_t i = 1; i < c.parts.size(); ++i)
    if (c.parts[i].empty()) return error(400, "bad data address");
  if (c.parts[0] == "plugin-data-admin") {
    if (!c.is("GET", {"plugin-data-admin", "*", "stats"})) return std::nullopt;
    if (!c.admin) return error(403, "admin only");
    json collections = json::object();
    std::size_t total = 0;
    std::string prefix = c.parts[1] + "/";
    // Keys are "plugin/collection" in sorted order, so one plugin's collections lie side by side.
    // The slash in the prefix keeps plugin "ab" out of a scan for "a".
    for (auto it = plugin_data_.lower_bound(prefix); it != plugin_data_.end() && it->first.starts_with(prefix); ++it) {
      json owners = json::array();
      for (const auto& [id, d] : it->second)
        if (std::find(owners.begin(), owners.end(), d.owner) == owners.end()) owners.push_back(d.owner);
      collections[it->first.substr(prefix.size())] = {{"documents", it->second.size()}, {"owners", owners}};
      total += it->second.size();
    }
    return ok({{"pluginId", c.parts[1]}, {"documents", total}, {"collections", collections}});
  }
  auto record = [](const std::string& id, const PluginDoc& d) {
    // The revision a client sends back as "ifRevision" is the same number as updatedAt.
    return json{{"id", id}, {"owner", d.owner}, {"updatedAt", d.updated_at}, {"revision", d.updated_at}, {"body", d.body}, {"acl", d.acl}};
  };
  if (c.is("GET", {"plugin-data", "*"})) {
    // The greatest stamp over all the plugin's documents, including those the user may not see; 0
    // when there are none.
    std::int64_t revision = 0;
    std::string prefix = c.parts[1] + "/";
    for (auto it = plugin_data_.lower_bound(prefix); it != plugin_data_.end() && it->first.starts_with(prefix); ++it)
      for (const auto& [id, d] : it->second) revision = std::max(revision, d.updated_at);
    return ok({{"revision", revision}});
  }
  if (c.parts.size() < 3 || c.parts.size() > 5 || (c.parts.size() == 5 && c.parts[4] != "acl"))
    return error(400, "bad data address");
  // The lookup creates a collection that is new, so reading an unknown one gives an empty list,
  // and the stats then show it with 0 documents.
  auto& docs = plugin_data_[c.parts[1] + "/" + c.parts[2]];
  if (c.parts.size() == 3) {
    if (c.method() != "GET") return error(405, "method not allowed");
    json list = json::array();
    for (const auto& [id, d] : docs)
      if (sees(d.owner, d.acl, c.user, c.admin)) list.push_back(record(id, d));
    return ok(list);
  }
  const std::string& id = c.parts[3];
  auto existing = docs.find(id);
  // A hidden document and a missing one both leave this false and get the same 404, so the answer
  // does not reveal that a hidden one exists. `owner` builds on it, so `existing` may be
  // dereferenced whenever either is true.
  bool visible = existing != docs.end() && sees(existing->second.owner, existing->second.acl, c.user, c.admin);
  bool owner = visible && existing->second.owner == c.user;
  if (c.parts.size() == 5) {
    if (c.method() != "PUT") return error(405, "method not allowed");
    if (!visible) return error(404, "no such document");
    if (!owner) return error(403, "only the owner sets who may see it");
    if (auto problem = acl_problem(c.body)) return error(400, *problem);
    existing->second.acl = c.body;
    // A new list also takes a new stamp, so an "ifRevision" read before the change no longer
    // matches.
    existing->second.updated_at = ++data_clock_;
    return ok(record(id, existing->second));
  }
  if (c.method() == "GET") {
    if (!visible) return error(404, "no such document");
    return ok(record(id, existing->second));
  }
  if (c.method() == "DELETE") {
    if (!visible) return error(404, "no such document");
    // An administrator needs both the override and a reason to delete another's document, and the
    // audit entry is written before the erase.
    if (!owner) {
      if (!c.admin) return error(403, "not yours");
      if (c.param("adminOverride") != "1") return error(403, "not yours; an administrator removes it with adminOverride=1");
      if (c.param("reason").value_or("").empty()) return error(400, "reason is required for an override");
      audit(c, "plugin-data.override-delete", c.parts[1] + "/" + c.parts[2] + "/" + id);
    }
    docs.erase(existing);
    return TeamServerReply{204, ""};
  }
  if (c.method() != "PUT") return error(405, "method not allowed");
  if (!c.body.is_object() || !c.body.contains("body")) return error(400, "body is required");
  if (existing != docs.end() && !visible) return error(404, "no such document");
  // Administrators get this refusal too: they see every document, but there is no override for
  // writing.
  if (existing != docs.end() && !owner) return error(403, "not yours");
  // The list is replaced along with the body, not kept: a PUT without "acl" stores null, which
  // opens the document to everyone.
  json acl = c.body.value("acl", json());
  if (auto problem = acl_problem(acl)) return error(400, *problem);
  if (c.body.contains("ifRevision")) {
    // A missing document counts as revision 0, so "ifRevision": 0 means create only. With a stored
    // stamp of 7, sending 6 answers 412 with the current record. A value that is not an integer
    // becomes -1 and conflicts.
    std::int64_t want = c.body["ifRevision"].is_number_integer() ? c.body["ifRevision"].get<std::int64_t>() : -1;
    std::int64_t have = existing == docs.end() ? 0 : existing->second.updated_at;
    if (want != have)
      return TeamServerReply{412, json{{"error", "revision conflict"},
                                       {"current", existing == docs.end() ? json() : record(id, existing->second)}}.dump()};
  }
  docs[id] = {c.user, ++data_clock_, c.body["body"], acl};
  return ok({{"id", id}, {"revision", data_clock_}});
}

}  // namespace novra::testing
