#pragma once
// Who may see and change what under /v1/flow/: every Space, Folder, List,
// task, doc, wiki book and page has an access record, and this layer stands
// in front of the work manager and the wiki, refusing (403) an item to a
// member without access, leaving it out of lists, and checking the level a
// write needs. Levels rise view < comment < edit < full. An item that is
// not private inherits its parent's access; a Space, book or doc that is
// not private gives every member edit. The one who makes a Space, book or
// doc has full access to it.
//
//   GET  members                     {members: [{kind: "user", id, name}]}
//   GET  groups, POST groups {name, members: [user ids]}
//   GET  access/<kind>/<id>          {item, parent, private, grants, inherited,
//        everyone, me, myLevel, canShare, fullMembers, requests}; 403 without view
//   PUT  access/<kind>/<id> {private, grants: [{kind, id, level}]}: full
//        access only; 409 when no member would keep full access
//   POST access/<kind>/<id>/requests {message}: 409 when the member has
//        access already or a request of theirs for the item is pending
//   GET  access-requests             {incoming: pending requests on items the
//        member has full access to, mine: the member's own, newest first}
//   POST access-requests/<id>/approve {level}, .../decline: full access only
// A GET of "inbox" that nothing else answers is an empty inbox.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::testing {

class FlowSharing {
 public:
  // Answers the rest of /v1/flow/ as the signed-in user: (method, path, query, body).
  using Inner = std::function<TeamServerReply(std::string_view, std::string_view, std::string_view, std::string_view)>;

  // `path` is what follows "/v1/flow/"; `members` are the team's accounts.
  TeamServerReply answer(std::string_view method, std::string_view path, std::string_view query, std::string_view body,
                         const std::string& user, const std::vector<std::string>& members, const Inner& inner);

 private:
  using json = nlohmann::json;

  struct Item {
    std::string kind;
    std::string id;
    std::string name;
    std::string parent_kind;  // "" for a Space, book or doc
    std::string parent_id;
  };
  struct Grant {
    std::string kind;  // "user" or "group"
    std::string id;
    int level = 0;
  };
  struct Access {
    bool is_private = false;
    std::vector<Grant> grants;
  };
  struct Request {
    std::string id;
    std::string kind;
    std::string item;
    std::string item_name;
    std::string user;
    std::string message;
    std::string status = "pending";  // "approved", "declined"
    int level = 0;
    std::string decided_by;
    long at = 0;
  };

  // The item as the work manager or the wiki holds it, none when it is not there.
  std::optional<Item> find(const std::string& kind, const std::string& id, const Inner& inner) const;
  int level_of(const std::string& user, const Item& item, const Inner& inner) const;
  int direct_level(const std::string& user, const std::string& key) const;
  bool in_group(const std::string& user, const std::string& group) const;
  std::string principal_name(const std::string& kind, const std::string& id) const;
  json view_of(const Item& item, const std::string& user, const std::vector<std::string>& members, const Inner& inner) const;
  json request_json(const Request& r) const;
  // Drops the entries of `list` the user may not see; `kind` is the kind
  // of every entry, or "" when each entry says its own.
  json visible(const json& list, const std::string& kind, const std::string& user, const Inner& inner) const;

  TeamServerReply share(std::string_view method, const std::string& kind, const std::string& id, const json& body,
                        const std::string& user, const std::vector<std::string>& members, const Inner& inner);
  TeamServerReply ask(const std::string& kind, const std::string& id, const json& body, const std::string& user,
                      const Inner& inner);
  TeamServerReply decide(const std::string& id, bool approve, const json& body, const std::string& user, const Inner& inner);
  TeamServerReply groups(std::string_view method, const json& body, const std::vector<std::string>& members);
  // The refusal, or none when `user` holds `needed` on the item.
  std::optional<TeamServerReply> check(const Item& item, int needed, const std::string& user, const Inner& inner) const;
  // Passes the request on; a Space, book or doc it makes is its maker's.
  TeamServerReply pass(std::string_view method, std::string_view path, std::string_view query, std::string_view body,
                       const std::string& made_kind, const std::string& user, const Inner& inner);

  std::map<std::string, Access> access_;  // by "<kind>/<id>"
  std::map<std::string, json> groups_;    // by id: {id, name, members}
  std::vector<Request> requests_;
  long clock_ = 0;
};

}  // namespace novra::testing
