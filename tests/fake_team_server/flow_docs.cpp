// Docs of the fake work manager and its trash. A doc holds a title and its
// rich text blocks under a revision: a save that names another revision than
// the doc's is refused with 409 and the doc as it stands, so that two people
// editing at once do not overwrite each other. A deleted task or doc goes to
// the trash with who deleted it and when; restoring puts it back under its
// own id, deleting it there removes it for good.
#include "tests/fake_team_server/fake_flow.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {
using namespace flow_json;

namespace {

using json = nlohmann::json;

constexpr std::size_t kTitleMax = 200;
constexpr std::size_t kBlocksMax = 5000;

// The reason `body`'s title cannot be a doc's, or "".
std::string title_error(const json& body, std::string& title) {
  title = trimmed(text_of(body, "title"));
  if (title.empty()) return "a doc needs a title";
  if (title.size() > kTitleMax) return "a doc's title is at most 200 characters";
  return "";
}

std::string content_error(const json& content) {
  if (!content.is_array() || content.size() > kBlocksMax) return "content must be a list of at most 5000 blocks";
  for (const auto& block : content)
    if (!block.is_object()) return "every block of the content must be an object";
  return "";
}

json summary(const json& doc) {
  return {{"id", doc["id"]}, {"title", doc["title"]}, {"revision", doc["revision"]}, {"updatedAt", doc["updatedAt"]},
          {"updatedBy", doc["updatedBy"]}};
}

}  // namespace

TeamServerReply FakeFlow::docs(std::string_view method, const std::string& id, const json& body, const std::string& user) {
  if (id.empty()) {
    if (method == "GET") {
      json list = json::array();
      for (const auto& [did, d] : docs_) list.push_back(summary(d));
      return ok(json{{"docs", list}});
    }
    if (method != "POST") return error(405, "method not allowed");
    std::string title;
    if (auto why = title_error(body, title); !why.empty()) return error(400, why);
    json content = body.value("content", json::array());
    if (auto why = content_error(content); !why.empty()) return error(400, why);
    std::string did = next_id("doc");
    docs_[did] = {{"id", did},         {"title", title},      {"content", content}, {"revision", 1},
                  {"createdBy", user}, {"updatedBy", user},   {"updatedAt", now_ms()}};
    return ok(docs_[did], 201);
  }
  auto d = docs_.find(id);
  if (d == docs_.end()) return error(404, "no such doc");
  if (method == "GET") return ok(d->second);
  if (method == "DELETE") {
    to_trash("doc", d->second, user);
    docs_.erase(d);
    return {204, ""};
  }
  if (method != "PUT") return error(405, "method not allowed");
  json next = d->second;
  if (body.contains("title")) {
    std::string title;
    if (auto why = title_error(body, title); !why.empty()) return error(400, why);
    next["title"] = title;
  }
  if (!body.contains("content")) return error(400, "content must be a list of at most 5000 blocks");
  if (auto why = content_error(body["content"]); !why.empty()) return error(400, why);
  if (!body.value("revision", json()).is_number_integer()) return error(400, "revision must be the revision the edit started from");
  if (body["revision"] != d->second["revision"])
    return {409, json{{"error", "someone else saved this doc since you opened it"}, {"current", d->second}}.dump()};
  next["content"] = body["content"];
  next["revision"] = d->second["revision"].get<int>() + 1;
  next["updatedBy"] = user;
  next["updatedAt"] = now_ms();
  d->second = next;
  return ok(next);
}

void FakeFlow::to_trash(const std::string& kind, const json& record, const std::string& user) {
  std::string where = "Docs";
  if (kind == "task") {
    auto list = nodes_.find(record.value("listId", ""));
    where = list == nodes_.end() ? "" : list->second["name"].get<std::string>();
  }
  std::string tid = next_id("trash");
  trash_[tid] = {{"id", tid},          {"kind", kind},        {"itemId", record["id"]},  {"title", record["title"]},
                 {"where", where},     {"deletedAt", now_ms()}, {"deletedBy", user},     {"record", record}};
}

// The trash is the team's: every member sees what anyone deleted, and by whom.
TeamServerReply FakeFlow::trash(std::string_view method, const std::string& id, bool restore) {
  if (id.empty()) {
    if (method != "GET") return error(405, "method not allowed");
    json items = json::array();
    // Ids rise with time: the latest deleted lists first.
    for (auto it = trash_.rbegin(); it != trash_.rend(); ++it) {
      json item = it->second;
      item.erase("record");
      items.push_back(item);
    }
    return ok(json{{"items", items}});
  }
  auto t = trash_.find(id);
  if (t == trash_.end()) return error(404, "nothing in the trash has that id");
  if (!restore) {
    if (method != "DELETE") return error(405, "method not allowed");
    trash_.erase(t);
    return {204, ""};
  }
  if (method != "POST") return error(405, "method not allowed");
  const json& record = t->second["record"];
  const std::string item = record["id"].get<std::string>();
  if (t->second["kind"] == "task") {
    if (!nodes_.contains(record.value("listId", ""))) return error(409, "the list this task was in is gone");
    if (tasks_.contains(item)) return error(409, "a task with this id is already there");
    tasks_[item] = record;
  } else {
    if (docs_.contains(item)) return error(409, "a doc with this id is already there");
    docs_[item] = record;
  }
  json restored = {{"kind", t->second["kind"]}, {"id", item}};
  trash_.erase(t);
  return ok(restored);
}

}  // namespace novra::testing
