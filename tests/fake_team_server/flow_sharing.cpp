/*
 * Stands in front of the fake work manager and wiki and decides what each member may see and
 * change there. answer splits the path, serves members, groups, access and access requests from
 * its own state, and hands other calls to the inner callable, checking the level on the item or
 * filtering the returned list on the routes that name one. Levels are worked out on demand: find
 * asks inner for an item and its parent, and level_of climbs from there through the grants in
 * access_. groups_, access_ and requests_ hold the shared state, and clock_ numbers new groups and
 * requests.
 */
#include "tests/fake_team_server/flow_sharing.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "novra-core/percent_coding.hpp"

namespace novra::testing {
namespace {

using json = nlohmann::json;

// The position of a name is its level, and kView to kFull below must keep matching it, since
// levels are compared as numbers.
constexpr std::array<const char*, 5> kLevels = {"none", "view", "comment", "edit", "full"};
constexpr int kView = 1;
constexpr int kComment = 2;
constexpr int kEdit = 3;
constexpr int kFull = 4;
constexpr std::array<const char*, 7> kKinds = {"space", "folder", "list", "task", "doc", "book", "page"};

int level_named(const json& v) {
  // Starts at 1, so "none" is refused like an unknown word: a client takes access away by leaving
  // the grant out, not by granting nothing. "edit" gives 3.
  if (!v.is_string()) return -1;
  for (std::size_t i = 1; i < kLevels.size(); ++i)
    if (v.get<std::string>() == kLevels[i]) return static_cast<int>(i);
  return -1;
}

// The clamp keeps a number outside 0 to 4 from indexing past the names.
const char* level_name(int level) { return kLevels[static_cast<std::size_t>(std::clamp(level, 0, kFull))]; }

TeamServerReply ok(const json& body, int status = 200) { return {status, body.dump()}; }
// Errors made here are an object with a code and a message, unlike the plain text under "error"
// that the work manager's own replies carry.
TeamServerReply refusal(int status, std::string_view code, const std::string& message) {
  return {status, json{{"error", {{"code", code}, {"message", message}}}}.dump()};
}

// Splits first and decodes each piece after, so a slash that comes out of decoding stays inside
// its segment. An empty path still gives one empty segment, which is why answer can read s[0]
// without a test, and "docs/" gives "docs" and "".
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(core::percent_decode(path.substr(at, slash - at)));
    at = slash + 1;
  }
  return out;
}

json parsed(std::string_view text) {
  if (text.empty()) return json::object();
  // Text that is not JSON gives a discarded value instead of an exception; it is not an object, so
  // the is_object tests further on catch it.
  return json::parse(text, nullptr, false);
}

std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The kind is part of the key because ids are looked up per kind: doc 7 and page 7 have separate
// access, under "doc/7" and "page/7".
std::string key_of(const std::string& kind, const std::string& id) { return kind + "/" + id; }

}  // namespace

// Looks an item up through inner and returns it with its name and its parent's kind and id. Empty
// parent fields mark the top of a tree, as for a space, a book or a doc. These lookups go straight
// to inner and are not checked for access, which level_of needs in order to climb past items the
// user cannot see.
std::optional<FlowSharing::Item> FlowSharing::find(const std::string& kind, const std::string& id, const Inner& inner) const {
  auto get = [&](const std::string& path) {
    TeamServerReply r = inner("GET", path, "", "");
    return r.status == 200 ? parsed(r.body) : json();
  };
  auto in_list = [&](const json& list, const char* name) -> std::optional<Item> {
    if (!list.is_array()) return std::nullopt;
    for (const auto& e : list)
      if (e.is_object() && text_of(e, "id") == id) return Item{kind, id, text_of(e, name), "", ""};
    return std::nullopt;
  };
  if (kind == "space") return in_list(get("spaces").value("spaces", json()), "name");
  if (kind == "book") return in_list(get("wiki/books").value("books", json()), "title");
  if (kind == "doc") {
    json d = get("docs/" + id);
    if (!d.is_object()) return std::nullopt;
    return Item{kind, id, text_of(d, "title"), "", ""};
  }
  if (kind == "folder" || kind == "list") {
    // Folders and lists are found by going through the nodes of each space, as the space they sit
    // in is not known from the id.
    for (const auto& sp : get("spaces").value("spaces", json::array())) {
      std::string space = text_of(sp, "id");
      for (const auto& n : get("spaces/" + space + "/nodes").value("nodes", json::array())) {
        if (text_of(n, "id") != id || text_of(n, "kind") != kind) continue;
        std::string parent = text_of(n, "parentId");
        // A node without a parentId lies directly in its space; otherwise its parent is a folder.
        // A page below does the same with its book and another page.
        return Item{kind, id, text_of(n, "name"), parent.empty() ? "space" : "folder", parent.empty() ? space : parent};
      }
    }
    return std::nullopt;
  }
  if (kind == "task") {
    json t = get("tasks/" + id);
    if (!t.is_object() || text_of(t, "listId").empty()) return std::nullopt;
    return Item{kind, id, text_of(t, "title"), "list", text_of(t, "listId")};
  }
  if (kind == "page") {
    json p = get("pages/" + id);
    if (!p.is_object()) return std::nullopt;
    std::string parent = text_of(p, "parentId");
    return Item{kind, id, text_of(p, "title"), parent.empty() ? "book" : "page", parent.empty() ? text_of(p, "bookId") : parent};
  }
  return std::nullopt;
}

bool FlowSharing::in_group(const std::string& user, const std::string& group) const {
  auto g = groups_.find(group);
  // A grant to a group that is not there gives nothing, instead of failing.
  if (g == groups_.end()) return false;
  const json& members = g->second["members"];
  return std::find(members.begin(), members.end(), json(user)) != members.end();
}

// The highest matching grant wins whatever the order: view as a user and edit through a group
// gives edit, 3. An item without an access record gives 0.
int FlowSharing::direct_level(const std::string& user, const std::string& key) const {
  auto a = access_.find(key);
  if (a == access_.end()) return 0;
  int level = 0;
  for (const auto& g : a->second.grants)
    if ((g.kind == "user" && g.id == user) || (g.kind == "group" && in_group(user, g.id))) level = std::max(level, g.level);
  return level;
}

// The highest of the item's own grants and, unless it is private, what its
// parent gives (every member's edit at the top).
int FlowSharing::level_of(const std::string& user, const Item& item, const Inner& inner) const {
  const std::string key = key_of(item.kind, item.id);
  int level = direct_level(user, key);
  auto a = access_.find(key);
  // A private item stops the climb, so a user without a grant on it gets 0 whatever the parents
  // give.
  if (a != access_.end() && a->second.is_private) return level;
  if (item.parent_kind.empty()) return std::max(level, kEdit);
  auto parent = find(item.parent_kind, item.parent_id, inner);
  if (!parent) return std::max(level, kEdit);
  // Because the higher of the two counts, a grant cannot lower what comes from above: view on a
  // list in a space open to all is max(1, 3), still edit. Making the item private is what cuts it
  // down.
  return std::max(level, level_of(user, *parent, inner));
}

std::string FlowSharing::principal_name(const std::string& kind, const std::string& id) const {
  if (kind == "group") {
    auto g = groups_.find(id);
    return g == groups_.end() ? id : text_of(g->second, "name");
  }
  return id;
}

json FlowSharing::request_json(const Request& r) const {
  // The level is null until a request is approved, as 0 is not a level anyone can be given.
  return {{"id", r.id}, {"kind", r.kind}, {"itemId", r.item}, {"itemName", r.item_name}, {"user", r.user},
          {"message", r.message}, {"status", r.status}, {"level", r.level == 0 ? json() : json(level_name(r.level))},
          {"decidedBy", r.decided_by}, {"at", r.at}};
}

// Puts together the sharing dialog's data: the item's own grants, what its parents pass down, the
// caller's level, and who holds full access. The caller's rights are not tested here, so share
// checks them before calling it.
json FlowSharing::view_of(const Item& item, const std::string& user, const std::vector<std::string>& members,
                          const Inner& inner) const {
  const std::string key = key_of(item.kind, item.id);
  auto a = access_.find(key);
  const bool is_private = a != access_.end() && a->second.is_private;
  json grants = json::array();
  if (a != access_.end())
    for (const auto& g : a->second.grants)
      grants.push_back({{"kind", g.kind}, {"id", g.id}, {"name", principal_name(g.kind, g.id)}, {"level", level_name(g.level)}});
  // What flows down from the parents, nearest first, each principal once;
  // shown for a private item too, which does not take it.
  json inherited = json::array();
  // Stays null when a private parent cuts off the edit that every member has at the top.
  json everyone = nullptr;
  std::set<std::string> seen;
  std::optional<Item> at = item.parent_kind.empty() ? std::nullopt : find(item.parent_kind, item.parent_id, inner);
  if (item.parent_kind.empty()) everyone = {{"level", "edit"}, {"from", nullptr}};
  while (at) {
    auto pa = access_.find(key_of(at->kind, at->id));
    json from = {{"kind", at->kind}, {"id", at->id}, {"name", at->name}};
    if (pa != access_.end())
      for (const auto& g : pa->second.grants)
        if (seen.insert(g.kind + "/" + g.id).second)
          inherited.push_back({{"kind", g.kind}, {"id", g.id}, {"name", principal_name(g.kind, g.id)},
                               {"level", level_name(g.level)}, {"from", from}});
    // The test comes after this parent's grants were collected: a private parent still passes on
    // its own grants, but nothing from above it.
    if (pa != access_.end() && pa->second.is_private) break;
    if (at->parent_kind.empty()) {
      everyone = {{"level", "edit"}, {"from", from}};
      break;
    }
    at = find(at->parent_kind, at->parent_id, inner);
  }
  const int mine = level_of(user, item, inner);
  json pending = json::array();
  // Pending requests go just to those who could answer them, the same full level that decide asks
  // for.
  if (mine == kFull)
    for (const auto& r : requests_)
      if (r.kind == item.kind && r.item == item.id && r.status == "pending") pending.push_back(request_json(r));
  json parent = item.parent_kind.empty() ? json() : json{{"kind", item.parent_kind}, {"id", item.parent_id}};
  json full = json::array();
  for (const auto& m : members)
    if (level_of(m, item, inner) == kFull) full.push_back(m);
  return {{"item", {{"kind", item.kind}, {"id", item.id}, {"name", item.name}}}, {"parent", parent}, {"private", is_private},
          {"grants", grants}, {"inherited", inherited}, {"everyone", everyone}, {"me", user}, {"myLevel", level_name(mine)},
          {"canShare", mine == kFull}, {"fullMembers", full}, {"requests", pending}};
}

// An empty result means go ahead; otherwise it holds the 403 to send.
std::optional<TeamServerReply> FlowSharing::check(const Item& item, int needed, const std::string& user,
                                                  const Inner& inner) const {
  int level = level_of(user, item, inner);
  if (level >= needed) return std::nullopt;
  // Having no access at all carries an extra "access": "none", so a client can tell it from a
  // level that is merely too low, and that is also the case in which ask accepts a request.
  if (level == 0) {
    json body = {{"error", {{"code", "forbidden"}, {"message", "You have no access to this " + item.kind + "."}}}, {"access", "none"}};
    return TeamServerReply{403, body.dump()};
  }
  return refusal(403, "forbidden", std::string("Your access to this ") + item.kind + " is " + level_name(level) + "; that needs " +
                                       level_name(needed) + ".");
}

// An empty kind means the entries are mixed, as folders and lists are among a space's nodes, and
// each one's own kind is used.
json FlowSharing::visible(const json& list, const std::string& kind, const std::string& user, const Inner& inner) const {
  if (!list.is_array()) return list;
  json out = json::array();
  for (const auto& e : list) {
    std::string k = kind.empty() ? text_of(e, "kind") : kind;
    auto item = e.is_object() ? find(k, text_of(e, "id"), inner) : std::nullopt;
    if (!item || level_of(user, *item, inner) >= kView) out.push_back(e);
  }
  return out;
}

// Forwards the call and, when a POST made an item of made_kind, gives its maker full access. At
// the top every member has just edit, so without this grant nobody could share a new space, book
// or doc. The record is not private, so the others keep their edit.
TeamServerReply FlowSharing::pass(std::string_view method, std::string_view path, std::string_view query,
                                  std::string_view body, const std::string& made_kind, const std::string& user,
                                  const Inner& inner) {
  TeamServerReply r = inner(method, path, query, body);
  if (made_kind.empty() || method != "POST" || (r.status != 200 && r.status != 201)) return r;
  std::string id = text_of(parsed(r.body), "id");
  if (!id.empty()) access_[key_of(made_kind, id)] = Access{false, {Grant{"user", user, kFull}}};
  return r;
}

TeamServerReply FlowSharing::groups(std::string_view method, const json& body, const std::vector<std::string>& members) {
  if (method == "GET") {
    json list = json::array();
    for (const auto& [id, g] : groups_) list.push_back(g);
    return ok(json{{"groups", list}});
  }
  if (method != "POST") return refusal(405, "method_not_allowed", "Method not allowed.");
  std::string name = text_of(body, "name");
  if (name.empty()) return refusal(400, "validation", "A group needs a name.");
  // Names must differ exactly, letter case included, because clients tell groups apart by the name
  // they see.
  for (const auto& [id, g] : groups_)
    if (g["name"] == name) return refusal(409, "conflict", "A group of that name exists.");
  // A missing list means a group without members, which is allowed; null is not a list and is
  // refused.
  const json& list = body.value("members", json::array());
  if (!list.is_array()) return refusal(400, "validation", "members must be a list of members.");
  for (const auto& m : list)
    if (!m.is_string() || std::find(members.begin(), members.end(), m.get<std::string>()) == members.end())
      return refusal(400, "validation", "Every member of a group must be a member of the team.");
  // Groups and requests draw on the same counter, so the numbers do not repeat between them:
  // group-1 may be followed by request-2.
  std::string id = "group-" + std::to_string(++clock_);
  groups_[id] = {{"id", id}, {"name", name}, {"members", list}};
  return ok(groups_[id], 201);
}

// GET shows the access from view upwards; PUT needs full and replaces the whole record, so a grant
// left out of the list is gone afterwards.
TeamServerReply FlowSharing::share(std::string_view method, const std::string& kind, const std::string& id,
                                   const json& body, const std::string& user, const std::vector<std::string>& members,
                                   const Inner& inner) {
  auto item = find(kind, id, inner);
  if (!item) return refusal(404, "not_found", "No such " + kind + ".");
  if (method == "GET") {
    if (auto no = check(*item, kView, user, inner)) return *no;
    return ok(view_of(*item, user, members, inner));
  }
  if (method != "PUT") return refusal(405, "method_not_allowed", "Method not allowed.");
  // The level was just found to be below view, so check surely returns a refusal here and can be
  // dereferenced.
  if (level_of(user, *item, inner) < kView) return *check(*item, kView, user, inner);
  if (level_of(user, *item, inner) < kFull)
    return refusal(403, "forbidden", "Only members with full access share this " + kind + ".");
  const json& list = body.value("grants", json());
  // Both members are required: a missing one reads as null and fails its test, so a PUT cannot
  // drop the private flag by forgetting it.
  if (!list.is_array() || !body.value("private", json()).is_boolean())
    return refusal(400, "validation", "The access needs private (true or false) and a list of grants.");
  Access next{body["private"].get<bool>(), {}};
  std::set<std::string> seen;
  for (const auto& g : list) {
    // An entry that is not an object gets level -1 and ends in the refusal below instead of an
    // exception from text_of's callers.
    std::string gk = g.is_object() ? text_of(g, "kind") : "";
    std::string gid = g.is_object() ? text_of(g, "id") : "";
    int level = g.is_object() ? level_named(g.value("level", json())) : -1;
    if (level < 0) return refusal(400, "validation", "A level is view, comment, edit or full.");
    // A kind other than user or group makes this false, so it is refused together with unknown
    // names.
    bool known = gk == "user" ? std::find(members.begin(), members.end(), gid) != members.end()
                              : gk == "group" && groups_.contains(gid);
    if (!known) return refusal(400, "validation", "No member or group " + gid + ".");
    if (!seen.insert(gk + "/" + gid).second) return refusal(400, "validation", principal_name(gk, gid) + " is listed twice.");
    next.grants.push_back({gk, gid, level});
  }
  const std::string key = key_of(kind, id);
  auto before = access_.find(key);
  // The old record is copied before it is overwritten, as level_of reads access_ and the new one
  // must be in place to be tried out.
  std::optional<Access> kept = before == access_.end() ? std::nullopt : std::optional<Access>(before->second);
  access_[key] = next;
  bool someone_full = std::any_of(members.begin(), members.end(), [&](const std::string& m) { return level_of(m, *item, inner) == kFull; });
  // If no team member would have full access, nobody could change the sharing again. The old
  // record goes back, or the new one is erased when there was none, so a refused PUT leaves
  // nothing behind. Full access from a parent counts, unless the item is private.
  if (!someone_full) {
    if (kept) access_[key] = *kept;
    else access_.erase(key);
    return refusal(409, "conflict", "Someone must keep full access to this " + kind + ".");
  }
  return ok(view_of(*item, user, members, inner));
}

TeamServerReply FlowSharing::ask(const std::string& kind, const std::string& id, const json& body,
                                 const std::string& user, const Inner& inner) {
  auto item = find(kind, id, inner);
  if (!item) return refusal(404, "not_found", "No such " + kind + ".");
  // Asking is for those with no access at all; someone with view cannot ask for edit this way.
  if (level_of(user, *item, inner) >= kView) return refusal(409, "conflict", "You have access to this " + kind + " already.");
  const json& message = body.value("message", json(""));
  if (!message.is_string() || message.get<std::string>().size() > 500)
    return refusal(400, "validation", "The message is text of at most 500 characters.");
  // Just a pending request blocks another, so a member who was declined may ask again.
  for (const auto& r : requests_)
    if (r.kind == kind && r.item == id && r.user == user && r.status == "pending")
      return {409, json{{"error", {{"code", "conflict"}, {"message", "Your request for this " + kind + " is waiting already."}}},
                        {"current", request_json(r)}}.dump()};
  Request r;
  r.id = "request-" + std::to_string(++clock_);
  r.kind = kind;
  r.item = id;
  r.item_name = item->name;
  r.user = user;
  r.message = message.get<std::string>();
  // This is the counter's value, the same number as in the id, and not a time of day.
  r.at = clock_;
  requests_.push_back(r);
  return ok(request_json(r), 201);
}

TeamServerReply FlowSharing::decide(const std::string& id, bool approve, const json& body, const std::string& user,
                                    const Inner& inner) {
  auto r = std::find_if(requests_.begin(), requests_.end(), [&](const Request& q) { return q.id == id; });
  if (r == requests_.end()) return refusal(404, "not_found", "No such request.");
  auto item = find(r->kind, r->item, inner);
  if (!item) return refusal(404, "not_found", "The " + r->kind + " asked for is gone.");
  // Tested before the status, so a member without full access does not learn that a request was
  // already answered.
  if (level_of(user, *item, inner) < kFull)
    return refusal(403, "forbidden", "Only members with full access answer requests for this " + r->kind + ".");
  if (r->status != "pending") return refusal(409, "conflict", "This request was answered already.");
  if (approve) {
    // Approving without naming a level gives view.
    int level = level_named(body.value("level", json("view")));
    if (level < 0) return refusal(400, "validation", "A level is view, comment, edit or full.");
    // The index operator makes a record that is not private when the item has none yet.
    auto& grants = access_[key_of(r->kind, r->item)].grants;
    auto g = std::find_if(grants.begin(), grants.end(), [&](const Grant& x) { return x.kind == "user" && x.id == r->user; });
    if (g == grants.end()) grants.push_back({"user", r->user, level});
    else g->level = std::max(g->level, level);
    r->level = level;
  }
  r->status = approve ? "approved" : "declined";
  r->decided_by = user;
  return ok(request_json(*r));
}

TeamServerReply FlowSharing::answer(std::string_view method, std::string_view path, std::string_view query,
                                    std::string_view body_text, const std::string& user,
                                    const std::vector<std::string>& members, const Inner& inner) {
  auto s = segments(path);
  const std::size_t n = s.size();
  json body = parsed(body_text);
  const bool read = method == "GET";
  // Called just by the routes answered here, which read the body's members; forwarded calls pass
  // on the raw text for inner to judge.
  auto object_body = [&]() -> std::optional<TeamServerReply> {
    if (!body.is_object()) return refusal(400, "validation", "The body is not a JSON record.");
    return std::nullopt;
  };
  if (n == 1 && s[0] == "members" && read) {
    json list = json::array();
    for (const auto& m : members) list.push_back({{"kind", "user"}, {"id", m}, {"name", m}});
    return ok(json{{"members", list}});
  }
  if (n == 1 && s[0] == "groups") {
    if (auto bad = object_body()) return *bad;
    return groups(method, body, members);
  }
  if (s[0] == "access" && (n == 3 || (n == 4 && s[3] == "requests"))) {
    if (auto bad = object_body()) return *bad;
    if (std::find(kKinds.begin(), kKinds.end(), s[1]) == kKinds.end()) return refusal(404, "not_found", "No such kind of item.");
    if (n == 4) return method == "POST" ? ask(s[1], s[2], body, user, inner) : refusal(405, "method_not_allowed", "Method not allowed.");
    return share(method, s[1], s[2], body, user, members, inner);
  }
  if (n == 1 && s[0] == "access-requests" && read) {
    json incoming = json::array();
    json mine = json::array();
    // Requests are stored in the order made, so going backwards lists the newest first.
    for (auto r = requests_.rbegin(); r != requests_.rend(); ++r) {
      if (r->user == user) mine.push_back(request_json(*r));
      if (r->status != "pending") continue;
      auto item = find(r->kind, r->item, inner);
      if (item && level_of(user, *item, inner) == kFull) incoming.push_back(request_json(*r));
    }
    return ok(json{{"incoming", incoming}, {"mine", mine}});
  }
  if (n == 3 && s[0] == "access-requests" && (s[2] == "approve" || s[2] == "decline")) {
    if (auto bad = object_body()) return *bad;
    if (method != "POST") return refusal(405, "method_not_allowed", "Method not allowed.");
    return decide(s[1], s[2] == "approve", body, user, inner);
  }
  if (n == 1 && s[0] == "inbox" && read) {
    TeamServerReply r = inner(method, path, query, body_text);
    // An inner service without an inbox answers 404, which becomes an empty inbox.
    return r.status == 404 ? ok(json{{"items", json::array()}}) : r;
  }

  // The item a path names, and the level its method needs.
  auto guarded = [&](const std::string& kind, const std::string& id, int needed) -> std::optional<TeamServerReply> {
    auto item = find(kind, id, inner);
    if (!item) return std::nullopt;  // the work manager or the wiki says 404
    return check(*item, needed, user, inner);
  };
  auto filtered = [&](TeamServerReply r, const char* member, const std::string& kind) {
    // Replies other than 200, and bodies without the named list, go through as they are.
    if (r.status != 200) return r;
    json j = parsed(r.body);
    if (!j.is_object() || !j.contains(member)) return r;
    j[member] = visible(j[member], kind, user, inner);
    return ok(j);
  };
  // On the routes below, reading needs view and other methods need edit, except where a route sets
  // its own level.
  const int write = read ? kView : kEdit;
  // Where a POST of a folder, list or page lands: its parent when it names one.
  auto parent_of_new = [&](const std::string& kind, const std::string& fallback_kind, const std::string& fallback) {
    std::string parent = body.is_object() ? text_of(body, "parentId") : "";
    return parent.empty() ? std::pair{fallback_kind, fallback} : std::pair{kind, parent};
  };
  if (n == 1 && s[0] == "spaces") return read ? filtered(inner(method, path, query, body_text), "spaces", "space")
                                              : pass(method, path, query, body_text, "space", user, inner);
  if (n == 2 && s[0] == "wiki" && s[1] == "books")
    return read ? filtered(inner(method, path, query, body_text), "books", "book") : pass(method, path, query, body_text, "book", user, inner);
  if (n == 1 && s[0] == "docs")
    return read ? filtered(inner(method, path, query, body_text), "docs", "doc") : pass(method, path, query, body_text, "doc", user, inner);
  if (n == 1 && s[0] == "tasks" && read) return filtered(inner(method, path, query, body_text), "tasks", "task");
  if (n == 1 && s[0] == "search" && read) return filtered(inner(method, path, query, body_text), "results", "page");
  if (n == 3 && s[0] == "spaces" && s[2] == "nodes") {
    // A new node is judged by where it lands: with a parentId, edit on that folder counts, not on
    // the space. Reading the nodes is judged by the space.
    auto [kind, id] = read ? std::pair<std::string, std::string>{"space", s[1]} : parent_of_new("folder", "space", s[1]);
    if (auto no = guarded(kind, id, write)) return *no;
    // The new node gets no record of its own and takes its access from its parents, so this does
    // not go through pass.
    return read ? filtered(inner(method, path, query, body_text), "nodes", "") : inner(method, path, query, body_text);
  }
  if (n == 3 && s[0] == "spaces" && s[2] == "fields") {
    if (auto no = guarded("space", s[1], write)) return *no;
    return inner(method, path, query, body_text);
  }
  if (n == 3 && s[0] == "lists") {
    if (auto no = guarded("list", s[1], write)) return *no;
    return s[2] == "tasks" && read ? filtered(inner(method, path, query, body_text), "tasks", "task") : inner(method, path, query, body_text);
  }
  if (n == 2 && (s[0] == "tasks" || s[0] == "docs")) {
    if (auto no = guarded(s[0] == "tasks" ? "task" : "doc", s[1], write)) return *no;
    return inner(method, path, query, body_text);
  }
  if (n == 4 && s[0] == "wiki" && s[1] == "books" && s[3] == "pages") {
    auto [kind, id] = read ? std::pair<std::string, std::string>{"book", s[2]} : parent_of_new("page", "book", s[2]);
    if (auto no = guarded(kind, id, write)) return *no;
    return read ? filtered(inner(method, path, query, body_text), "pages", "page") : inner(method, path, query, body_text);
  }
  if (n >= 2 && n <= 3 && s[0] == "pages") {
    // Commenting on a page takes a lower level than changing it: a POST to its comments passes at
    // 2, a change to the page itself needs 3.
    int needed = read ? kView : n == 3 && s[2] == "comments" ? kComment : kEdit;
    if (auto no = guarded("page", s[1], needed)) return *no;
    return inner(method, path, query, body_text);
  }
  // A star shows an item's title, so setting one needs view on the item; a kind not in kKinds is
  // left for inner to answer.
  if (n == 1 && s[0] == "favourites" && method == "POST" && body.is_object()) {
    std::string kind = text_of(body, "kind");
    if (std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end())
      if (auto no = guarded(kind, text_of(body, "id"), kView)) return *no;
  }
  return inner(method, path, query, body_text);
}

}  // namespace novra::testing
