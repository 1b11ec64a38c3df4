// Favourites and recents of the fake work manager, each member's own: a
// favourite is a starred task, List or doc, in the order starred; a recent is
// one the member opened, latest first, each item once, the 20 latest kept.
// Both list only the items that are still there (a trashed one shows again
// once restored), under their current titles.
#include <algorithm>
#include <functional>

#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

constexpr std::size_t kRecentsKept = 20;

// Compares kind and id alone, so the "at" of a recent plays no part, and a task and a doc that
// share an id stay apart.
bool same_item(const json& a, const json& b) { return a["kind"] == b["kind"] && a["id"] == b["id"]; }

}  // namespace

// Builds what a client sees from a stored mark by looking the item up at each call, so a rename
// shows the next time the list is read. A JSON null means the item is not there: favourites and
// recents leave it out of their lists and refuse it in a POST.
json FakeFlow::marked(const json& mark) const {
  const std::string kind = mark["kind"].get<std::string>();
  const std::string id = mark["id"].get<std::string>();
  // Starting from a copy keeps the mark's other members, such as the "at" of a recent, in the
  // reply.
  json out = mark;
  if (kind == "task") {
    auto t = tasks_.find(id);
    if (t == tasks_.end()) return nullptr;
    out["title"] = t->second["title"];
    out["listId"] = t->second["listId"];
    auto list = nodes_.find(t->second["listId"].get<std::string>());
    out["where"] = list == nodes_.end() ? "" : list->second["name"].get<std::string>();
    return out;
  }
  if (kind == "list") {
    auto l = nodes_.find(id);
    // nodes_ holds more than lists, so an id found there under another kind is no match.
    if (l == nodes_.end() || l->second["kind"] != "list") return nullptr;
    out["title"] = l->second["name"];
    out["spaceId"] = l->second["spaceId"];
    auto space = spaces_.find(l->second["spaceId"].get<std::string>());
    out["where"] = space == spaces_.end() ? "" : space->second["name"].get<std::string>();
    return out;
  }
  auto d = docs_.find(id);
  if (kind != "doc" || d == docs_.end()) return nullptr;
  out["title"] = d->second["title"];
  out["where"] = "Docs";
  return out;
}

// The item `body` names, checked to be one that is there.
static TeamServerReply read_mark(const json& body, json& mark, const std::function<bool(const json&)>& exists) {
  std::string kind = text_of(body, "kind");
  std::string id = text_of(body, "id");
  if (kind != "task" && kind != "list" && kind != "doc") return error(400, "kind must be task, list or doc");
  if (id.empty()) return error(400, "id must name the item");
  // mark is filled before exists runs because the callback looks it up. Status 200 with an empty
  // body just tells the caller to go on; it is not what the client gets.
  mark = {{"kind", kind}, {"id", id}};
  if (!exists(mark)) return error(404, "no such " + kind);
  return {200, ""};
}

TeamServerReply FakeFlow::favourites(std::string_view method, const std::string& kind, const std::string& id,
                                     const json& body, const std::string& user) {
  auto& mine = favourites_[user];
  if (kind.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& m : mine)
        if (json shown = marked(m); !shown.is_null()) list.push_back(shown);
      return ok(json{{"favourites", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    json mark;
    TeamServerReply read = read_mark(body, mark, [&](const json& m) { return !marked(m).is_null(); });
    if (read.status != 200) return read;
    // Starring an item a second time leaves its place in the order alone and answers 200 instead
    // of 201.
    if (std::any_of(mine.begin(), mine.end(), [&](const json& m) { return same_item(m, mark); })) return ok(marked(mark));
    mine.push_back(mark);
    return ok(marked(mark), 201);
  }
  if (method != "DELETE") return error(405, "method not allowed");
  // The item itself is not looked up here, so a star can be taken off while its task or doc is in
  // the trash.
  json mark = {{"kind", kind}, {"id", id}};
  auto was = std::find_if(mine.begin(), mine.end(), [&](const json& m) { return same_item(m, mark); });
  if (was == mine.end()) return error(404, "that is not one of your favourites");
  mine.erase(was);
  return {204, ""};
}

TeamServerReply FakeFlow::recents(std::string_view method, const json& body, const std::string& user) {
  auto& mine = recents_[user];
  if (method == "GET") {
    json list = json::array();
    for (const auto& m : mine)
      if (json shown = marked(m); !shown.is_null()) list.push_back(shown);
    return ok(json{{"recents", list}});
  }
  if (method != "POST") return error(405, "method not allowed");
  json mark;
  TeamServerReply read = read_mark(body, mark, [&](const json& m) { return !marked(m).is_null(); });
  if (read.status != 200) return read;
  // Taking the old entry out before the new one goes in front keeps each item once: with a, b, c
  // stored, opening c gives c, a, b.
  std::erase_if(mine, [&](const json& m) { return same_item(m, mark); });
  mark["at"] = now_ms();
  mine.insert(mine.begin(), mark);
  // Entries whose item is gone count too, so a 21st entry pushes out the oldest even when fewer
  // than 20 are shown.
  if (mine.size() > kRecentsKept) mine.resize(kRecentsKept);
  return {204, ""};
}

}  // namespace novra::testing
