/*
 * Answers two groups of routes from state held in memory: two-step sign-in for the calling user,
 * and the assets, folders and review notes of a vault. answer picks the group by path prefix, and
 * vault passes folder paths to folder and an asset's note paths to review_item. State carries over
 * between calls, so an enrolment has to be started before it can be confirmed, and an asset must
 * be added with add_vault_asset before a route can find it. Failures carry a text for people and a
 * short code for programs.
 */
#include "tests/fake_team_server/mfa_review_routes.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "novra-core/percent_coding.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::testing {
namespace {

using nlohmann::json;

// The fifth wrong code is still answered as wrong and brings the count to 5; the sixth try is the
// first to meet the lock.
constexpr int kMostWrong = 5;
// Twelve hours as 43,200,000 milliseconds, the unit of now_ms, so the two can be added and
// compared directly.
constexpr long long kVerifiedFor = 12LL * 3600 * 1000;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The remainder runs from 0 to 899999, so the result lies between 100000 and 999999 and has six
// digits without padding.
std::string six_digits() {
  static std::mt19937 random{std::random_device{}()};
  return std::to_string(100000 + random() % 900000);
}

TeamServerReply reply(int status, const json& body) { return {status, body.dump()}; }
TeamServerReply failure(int status, std::string_view message, std::string_view code) {
  return reply(status, {{"error", message}, {"code", code}});
}

// Splits first and decodes each piece afterwards, so an encoded slash (%2F) stays inside its
// segment. "assets/a1/review" gives three segments; a slash at the very end adds none, while a
// double slash in the middle gives an empty one.
std::vector<std::string> segments(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    out.push_back(novra::core::percent_decode(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// A list of texts, none for anything else.
std::optional<std::vector<std::string>> texts(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& x : v) {
    // One entry that is not a text rejects the whole list, so callers do not act on part of it.
    if (!x.is_string()) return std::nullopt;
    out.push_back(x.get<std::string>());
  }
  return out;
}

// Both ends are included, so a note may sit exactly on an edge at 0 or 1.
bool is_fraction(const json& v) { return v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 1; }

}  // namespace

// Lets a test read the code the server expects right now. It is empty for a user who has neither
// enrolled nor started to, and has to be read again after /confirm, which sets a new code.
std::string FakeMfaReview::mfa_code(const std::string& user) const {
  auto m = mfa_.find(user);
  return m == mfa_.end() || (!m->second.enrolled && !m->second.pending) ? "" : m->second.code;
}

// Resets the count of wrong codes and nothing else. While the lock holds, even the right code is
// refused, so an enrolled user cannot clear the count by verifying.
void FakeMfaReview::unlock_mfa(const std::string& user) { mfa_[user].wrong = 0; }

// Sets up the asset together with its empty review, whose two lists review_item relies on. With no
// folder, the asset is visible to every user. Adding an id again replaces the asset and drops its
// notes.
void FakeMfaReview::add_vault_asset(const std::string& id, const std::string& name, const std::string& owner, bool locked) {
  assets_[id] = {{"id", id}, {"name", name}, {"owner", owner}, {"folderId", nullptr}, {"deleted", false}, {"locked", locked}};
  reviews_[id] = {{"annotations", json::array()}, {"comments", json::array()}};
}

// One counter serves both prefixes, so a note n1 is followed by a comment c2. Ids therefore stay
// distinct across the two lists, which the resolutions route needs to find an item by id alone.
std::string FakeMfaReview::next_id(char prefix) { return std::string(1, prefix) + std::to_string(++counter_); }

std::optional<TeamServerReply> FakeMfaReview::answer(const HttpRequest& r, std::string_view path, const std::string& user) {
  constexpr std::string_view kMfa = "/v1/me/mfa";
  constexpr std::string_view kVault = "/v1/vault/";
  // The slash in the prefix test keeps a path such as /v1/me/mfaother out. What is passed on is
  // either empty or starts with a slash, like "/enroll".
  if (path == kMfa || path.starts_with("/v1/me/mfa/")) return mfa(r, path.substr(kMfa.size()), user);
  if (path.starts_with(kVault)) return vault(r, path.substr(kVault.size()), user);
  return std::nullopt;
}

TeamServerReply FakeMfaReview::mfa(const HttpRequest& r, std::string_view rest, const std::string& user) {
  // A reference, so changes are stored at once. A user seen for the first time gets a fresh record
  // here, with nothing switched on.
  Mfa& m = mfa_[user];
  const long long now = now_ms();
  // A verified_at of 0 stands for never verified, which the status reply shows as null times.
  const bool recent = m.verified_at != 0 && now - m.verified_at < kVerifiedFor;
  if (rest.empty()) {
    if (r.method != "GET") return failure(405, "method not allowed", "method_not_allowed");
    return reply(200, {{"enrolled", m.enrolled}, {"verifiedRecently", recent}, {"required", required_}, {"graceEndsAt", nullptr},
                       {"verifiedAt", m.verified_at ? json(m.verified_at) : json()},
                       {"validUntil", m.verified_at ? json(m.verified_at + kVerifiedFor) : json()}});
  }
  if (r.method != "POST") return failure(405, "method not allowed", "method_not_allowed");
  if (rest == "/enroll") {
    if (m.enrolled) return failure(409, "Two-step sign-in is already on", "mfa_already_enrolled");
    // Enrolling again before confirming is allowed: it replaces the code and clears the wrong
    // count. Only /confirm turns the sign-in step on.
    m.pending = true;
    m.code = six_digits();
    m.wrong = 0;
    return reply(200, {{"secret", "FAKESECRET" + user.substr(0, 4)}, {"otpauthUrl", "otpauth://totp/Novra:" + user + "?secret=FAKESECRET"}});
  }
  // With exceptions off, a malformed body gives a discarded value that is not an object, so field
  // returns nullopt and the call ends in a 400 instead of a throw.
  const json body = json::parse(r.body, nullptr, false);
  const auto field = [&](const char* name) -> std::optional<std::string> {
    if (!body.is_object() || !body.contains(name) || !body[name].is_string() || body[name].get<std::string>().empty())
      return std::nullopt;
    return body[name].get<std::string>();
  };
  const auto code = field("code");
  const auto recovery = field("recoveryCode");
  const bool known = rest == "/confirm" || rest == "/verify" || rest == "/recovery-codes" || rest == "/disable";
  if (!known) return failure(404, "not found", "not_found");
  // Only /verify accepts a recovery code in place of the code; for the other three routes the code
  // is required.
  if (!code && !(rest == "/verify" && recovery)) return failure(400, "A code is required", "bad_request");
  if (rest == "/confirm" && !m.pending) return failure(409, "There is no enrolment to confirm", "mfa_not_pending");
  if (rest != "/confirm" && !m.enrolled) return failure(412, "Two-step sign-in is not on", "mfa_not_enrolled");
  // Stands before the comparison, so no code is tried while the lock holds.
  if (m.wrong >= kMostWrong) return failure(423, "Too many wrong codes. Try again later.", "mfa_locked");
  if (rest == "/disable" && required_) return failure(403, "Your company requires two-step sign-in", "mfa_required_by_policy");
  bool right = code && *code == m.code;
  // Reached only by a /verify without a code; if both are sent, the code alone decides. A matching
  // recovery code is erased at once and so works a single time.
  if (!code && recovery) {
    auto& list = m.recovery;
    auto it = std::find(list.begin(), list.end(), json(*recovery));
    right = it != list.end();
    if (right) list.erase(it);
  }
  if (!right) {
    ++m.wrong;
    return failure(400, "That code is not right", "mfa_invalid_code");
  }
  m.wrong = 0;
  // Replaces the whole list, so recovery codes handed out earlier stop working. Each of the ten is
  // two six-digit numbers joined by a dash, like "123456-654321".
  const auto fresh_codes = [&] {
    m.recovery = json::array();
    for (int i = 0; i < 10; ++i) m.recovery.push_back(six_digits() + "-" + six_digits());
    return m.recovery;
  };
  if (rest == "/disable") {
    // Drops the code, the recovery codes and the verification time together, so the user has to
    // enrol again from the start.
    m = Mfa{};
    return reply(200, {{"ok", true}});
  }
  m.verified_at = now;
  if (rest == "/confirm") {
    m.enrolled = true;
    m.pending = false;
    // The code that confirmed the enrolment is used up; /verify expects this new one.
    m.code = six_digits();
    return reply(200, {{"recoveryCodes", fresh_codes()}});
  }
  if (rest == "/recovery-codes") return reply(200, {{"recoveryCodes", fresh_codes()}});
  return reply(200, {{"verifiedAt", now}, {"validUntil", now + kVerifiedFor}});
}

// An asset without a folder, or whose folder has no record, is visible to everyone. Otherwise the
// folder's owner sees it, and its acl decides for the rest: "team" admits all, "people" the users
// listed, and another mode, such as "private", nobody.
bool FakeMfaReview::can_see(const json& asset, const std::string& user) const {
  if (!asset["folderId"].is_string()) return true;
  const auto f = folders_.find(asset["folderId"].get<std::string>());
  if (f == folders_.end() || (*f)["owner"] == user) return true;
  const json& acl = (*f)["acl"];
  const std::string mode = acl.value("mode", "team");
  if (mode == "team") return true;
  if (mode == "people") {
    const auto users = acl.value("users", json::array());
    return std::find(users.begin(), users.end(), json(user)) != users.end();
  }
  return false;
}

TeamServerReply FakeMfaReview::vault(const HttpRequest& r, std::string_view rest, const std::string& user) {
  const auto parts = segments(rest);
  // An empty body is read as null, so the routes below can test its type as they would for any
  // other body.
  const json body = json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
  if (parts.size() == 1 && parts[0] == "assets" && r.method == "GET") {
    json list = json::array();
    for (const auto& [id, a] : assets_.items())
      if (!a["deleted"].get<bool>() && can_see(a, user)) list.push_back(a);
    return reply(200, {{"assets", list}});
  }
  if (parts.size() == 1 && parts[0] == "features" && r.method == "GET")
    return reply(200, {{"version", 1}, {"features", {"review", "threads", "resolve", "acl", "trash"}}});
  if (parts.size() >= 2 && parts[0] == "assets") {
    auto a = assets_.find(parts[1]);
    if (a == assets_.end() || !can_see(*a, user)) return failure(404, "No such asset", "not_found");
    if (parts.size() == 3 && parts[2] == "review" && r.method == "GET") return reply(200, reviews_[parts[1]]);
    if (parts.size() >= 3 && (parts[2] == "annotations" || parts[2] == "comments" || parts[2] == "resolutions")) {
      // A locked asset can still be read, but its notes, comments and resolutions cannot change.
      if ((*a)["locked"].get<bool>() && r.method != "GET") return failure(423, "This asset is locked for sign-off", "locked");
      return review_item(r, parts[1], parts[2], parts.size() == 4 ? std::optional(parts[3]) : std::nullopt, user);
    }
    return failure(404, "not found", "not_found");
  }
  if (parts.size() == 1 && (parts[0] == "unfile" || parts[0] == "rights") && r.method == "POST") {
    const auto assets = texts(body.is_object() ? body.value("assetIds", json()) : json());
    if (!assets) return failure(400, "assetIds must be a list of ids", "bad_request");
    if (parts[0] == "unfile") {
      for (const auto& id : *assets)
        if (assets_.contains(id)) assets_[id]["folderId"] = nullptr;
      // The number is the length of the list sent, so ids that name no asset are counted too.
      return reply(200, {{"unfiled", assets->size()}});
    }
    // body is certainly an object by now, since assetIds could not have been read from anything
    // else; value would throw otherwise.
    const auto folders = texts(body.value("folderIds", json()));
    if (!folders) return failure(400, "folderIds must be a list of ids", "bad_request");
    json out = {{"folders", json::object()}, {"assets", json::object()}};
    // Ids that are unknown, or assets the user may not see, are left out of the answer rather than
    // failing the call.
    for (const auto& id : *folders)
      if (folders_.contains(id)) out["folders"][id] = {{"canEdit", folders_[id]["owner"] == user}, {"canShare", folders_[id]["owner"] == user}};
    for (const auto& id : *assets)
      if (assets_.contains(id) && can_see(assets_[id], user)) out["assets"][id] = {{"canEdit", assets_[id]["owner"] == user}, {"canReview", true}};
    return reply(200, out);
  }
  if (parts.size() >= 2 && parts[0] == "folders") return folder(r, parts[1], parts.size() == 3 ? parts[2] : "", user);
  if (parts.size() >= 2 && parts[0] == "library") {
    auto a = assets_.find(parts[1]);
    if (a == assets_.end()) return failure(404, "No such library item", "not_found");
    const bool undelete = parts.size() == 3 && parts[2] == "undelete" && r.method == "POST";
    if (!undelete && !(parts.size() == 2 && r.method == "DELETE")) return failure(404, "not found", "not_found");
    if ((*a)["owner"] != user) return failure(403, "Only its owner can do that", "forbidden");
    // One comparison covers both directions. A DELETE needs deleted to be false and an undelete
    // needs it true; on a DELETE of a deleted item, true != false gives the 409.
    if ((*a)["deleted"].get<bool>() != undelete) return failure(409, undelete ? "It is not deleted" : "It is already deleted", "conflict");
    (*a)["deleted"] = !undelete;
    return undelete ? reply(200, *a) : TeamServerReply{204, ""};
  }
  return failure(404, "not found", "not_found");
}

TeamServerReply FakeMfaReview::review_item(const HttpRequest& r, const std::string& asset, const std::string& kind,
                                           const std::optional<std::string>& item, const std::string& user) {
  json& review = reviews_[asset];
  const json body = json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
  // Dereferences item, so it may run only once item is known to hold an id; both callers test that
  // first.
  const auto find = [&](json& list) {
    return std::find_if(list.begin(), list.end(), [&](const json& x) { return x["id"] == *item; });
  };
  if (kind == "resolutions") {
    if (!item || r.method != "PUT") return failure(404, "not found", "not_found");
    if (!body.is_object() || !body.contains("resolved") || !body["resolved"].is_boolean())
      return failure(400, "resolved must be true or false", "bad_request");
    // The path does not say which kind of item is meant, so both lists are searched, notes first.
    for (const char* list : {"annotations", "comments"}) {
      auto it = find(review[list]);
      if (it == review[list].end()) continue;
      (*it)["resolved"] = body["resolved"];
      (*it)["resolvedBy"] = body["resolved"].get<bool>() ? json(user) : json();
      return reply(200, {{"id", *item}, {"resolved", body["resolved"]}, {"by", user}});
    }
    return failure(404, "No such note", "not_found");
  }
  json& list = review[kind];
  const bool annotation = kind == "annotations";
  // Used for new items and for changes alike, so a PUT has to carry the required fields again even
  // if it changes something else. A parentId must name a comment already in this asset's list;
  // null or none starts a new thread.
  const auto check = [&]() -> std::optional<TeamServerReply> {
    if (!body.is_object()) return failure(400, "The body must be an object", "bad_request");
    if (annotation && (!is_fraction(body.value("x", json())) || !is_fraction(body.value("y", json()))))
      return failure(400, "x and y must be numbers from 0 to 1", "bad_request");
    if (!annotation && (!body.contains("body") || !body["body"].is_string() || body["body"].get<std::string>().empty()))
      return failure(400, "A comment needs a body", "bad_request");
    if (!annotation && body.contains("parentId") && !body["parentId"].is_null()) {
      const auto parent = body["parentId"];
      if (std::none_of(list.begin(), list.end(), [&](const json& c) { return c["id"] == parent; }))
        return failure(400, "The comment it answers is not there", "bad_request");
    }
    return std::nullopt;
  };
  if (!item) {
    if (r.method != "POST") return failure(405, "method not allowed", "method_not_allowed");
    if (auto bad = check()) return *bad;
    // Starts from the client's body, so extra fields are kept, then sets the server's own fields
    // last so that the client cannot choose them.
    json made = body;
    made["id"] = next_id(annotation ? 'n' : 'c');
    made["author"] = user;
    // Adding the counter keeps items made within one millisecond in order: with the counter at 3
    // and then 4, their times differ by 1.
    made["createdAt"] = now_ms() + counter_;
    made["revision"] = 1;
    list.push_back(made);
    return reply(200, made);
  }
  auto it = find(list);
  if (it == list.end()) return failure(404, annotation ? "No such note" : "No such comment", "not_found");
  if ((*it)["author"] != user) return failure(403, "Only its author can change it", "forbidden");
  if (r.method == "DELETE") {
    list.erase(it);
    return {204, ""};
  }
  if (r.method != "PUT") return failure(405, "method not allowed", "method_not_allowed");
  if (auto bad = check()) return *bad;
  // ifRevision is optional. If the item is at revision 3 and the client sends 2, nothing changes
  // and the reply holds the current item to merge with; without the field the last write wins.
  if (body.contains("ifRevision") && body["ifRevision"] != (*it)["revision"])
    return reply(412, {{"error", "revision conflict"}, {"code", "conflict"}, {"current", *it}});
  // Fields absent from the body keep their values, and the server's own fields are passed over.
  for (const auto& [k, v] : body.items())
    if (k != "id" && k != "author" && k != "createdAt" && k != "revision" && k != "ifRevision") (*it)[k] = v;
  (*it)["revision"] = (*it)["revision"].get<int>() + 1;
  return reply(200, *it);
}

TeamServerReply FakeMfaReview::folder(const HttpRequest& r, const std::string& id, std::string_view action, const std::string& user) {
  const json body = json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
  auto f = folders_.find(id);
  if (action == "adopt" && r.method == "POST") {
    const auto ids = texts(body.is_object() ? body.value("assetIds", json()) : json());
    if (!ids) return failure(400, "assetIds must be a list of ids", "bad_request");
    // Adopting into an unknown id creates the folder, owned by the caller and open to the team.
    // This has to come before the 404 below, which the other actions get for such an id.
    if (f == folders_.end()) f = folders_.emplace(id, json{{"id", id}, {"owner", user}, {"deleted", false}, {"acl", {{"mode", "team"}}}}).first;
    if ((*f)["deleted"].get<bool>()) return failure(409, "That folder is deleted", "conflict");
    // Every id is checked before the loop below moves the first asset, so an unknown one leaves
    // all the assets where they were.
    for (const auto& a : *ids)
      if (!assets_.contains(a)) return failure(404, "No such asset: " + a, "not_found");
    for (const auto& a : *ids) assets_[a]["folderId"] = id;
    return reply(200, {{"folderId", id}, {"adopted", ids->size()}});
  }
  if (f == folders_.end()) return failure(404, "No such folder", "not_found");
  if ((*f)["owner"] != user) return failure(403, "Only the folder's owner can do that", "forbidden");
  if (action == "acl" && r.method == "PUT") {
    const std::string mode = body.is_object() ? body.value("mode", "") : "";
    if (mode != "team" && mode != "private" && mode != "people") return failure(400, "mode must be team, private or people", "bad_request");
    // The users list is required only for "people", the one mode in which can_see reads it.
    if (mode == "people" && !texts(body.value("users", json()))) return failure(400, "users must be a list of user names", "bad_request");
    (*f)["acl"] = body;
    return reply(200, *f);
  }
  const bool undelete = action == "undelete" && r.method == "POST";
  // What is left is an undelete or a plain DELETE, told apart by this flag as for library items in
  // vault.
  if (!undelete && !(action.empty() && r.method == "DELETE")) return failure(404, "not found", "not_found");
  if ((*f)["deleted"].get<bool>() != undelete) return failure(409, undelete ? "That folder is not deleted" : "That folder is already deleted", "conflict");
  (*f)["deleted"] = !undelete;
  return undelete ? reply(200, *f) : TeamServerReply{204, ""};
}

}  // namespace novra::testing
