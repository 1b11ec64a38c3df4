/*
 * Answers wiki and people-operations requests from JSON held in memory. answer() strips one of two
 * path prefixes, then wiki() or hr() splits the rest into segments and matches their count, their
 * words and the method. A request that no branch answers ends in an empty optional, meaning it is
 * not served here. Pages and people carry a revision that rises by one with each edit and is used
 * to catch stale saves. All kinds of record take their ids from one counter.
 */
#include "tests/fake_team_server/wiki_hr_routes.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

#include "novra-core/percent_coding.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::testing {
namespace {

using nlohmann::json;

TeamServerReply ok(const json& body) { return {200, body.dump()}; }
TeamServerReply not_found() { return {404, R"({"error":{"code":"not_found","message":"No such record."}})"}; }
TeamServerReply bad_body() { return {400, R"({"error":{"code":"validation","message":"The body is not a JSON record."}})"}; }

// The current record travels with the error, so the caller has the newer state without a second
// request.
json conflict_body(const json& current) {
  return {{"error", {{"code", "conflict"}, {"message", "Someone else changed this. Reload to see their changes."}}}, {"current", current}};
}

// The path's segments, each percent-decoded.
std::vector<std::string> segments(std::string_view rest) {
  // Splitting comes before decoding, so an encoded slash stays inside its segment: "a/b%2Fc" gives
  // "a" and "b/c". Empty segments are dropped.
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t slash = rest.find('/', at);
    std::string_view part = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (!part.empty()) out.push_back(core::percent_decode(part));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// The value of `name` in the request's query, decoded; "" without one.
std::string query_value(const HttpRequest& r, std::string_view name) {
  std::string_view q = r.query();
  std::size_t at = 0;
  while (at < q.size()) {
    std::size_t amp = q.find('&', at);
    std::string_view pair = q.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    std::size_t eq = pair.find('=');
    // Without "=", eq is npos and substr takes the whole pair, so a bare name matches and gives
    // "". The first match wins, and names are compared undecoded.
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : core::percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return "";
}

// UTC in whole seconds at a fixed width, so two stamps sort as text in time order.
std::string now_iso() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char text[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, hence the unsigned char. It works byte by byte, so
  // letters of several bytes are not folded as letters.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An empty body counts as {}, so a POST without one can still make a record from defaults. Broken
// JSON or a non-object gives nothing, which callers answer with bad_body().
std::optional<json> object_body(const HttpRequest& r) {
  json body = json::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

// The prefix marks the kind and the number is shared by all kinds: a first book is b1 and a page
// made next is p2.
std::string FakeWikiHr::next_id(char prefix) { return std::string(1, prefix) + std::to_string(++counter_); }

std::optional<TeamServerReply> FakeWikiHr::answer(const HttpRequest& r, std::string_view path, const std::string& user) {
  constexpr std::string_view kFlow = "/v1/flow/";
  constexpr std::string_view kHr = "/v1/hr/";
  if (path.starts_with(kFlow)) return wiki(r, path.substr(kFlow.size()), user);
  if (path.starts_with(kHr)) return hr(r, path.substr(kHr.size()));
  return std::nullopt;
}

std::optional<TeamServerReply> FakeWikiHr::wiki(const HttpRequest& r, std::string_view rest, const std::string& user) {
  auto s = segments(rest);
  const std::string& m = r.method;
  if (s.size() == 2 && s[0] == "wiki" && s[1] == "books") {
    if (m == "GET") return ok({{"books", books_}});
    if (m != "POST") return std::nullopt;
    auto body = object_body(r);
    if (!body) return bad_body();
    json book = {{"id", next_id('b')}, {"title", body->value("title", "Book")}};
    books_.push_back(book);
    return ok(book);
  }
  if (s.size() == 4 && s[0] == "wiki" && s[1] == "books" && s[3] == "pages") {
    if (m == "GET") {
      // The book itself is not looked up, so an unknown id gives an empty list, not a 404.
      json list = json::array();
      for (const auto& [id, page] : pages_.items())
        if (page.value("bookId", "") == s[2]) list.push_back(page);
      return ok({{"pages", list}});
    }
    if (m != "POST") return std::nullopt;
    auto body = object_body(r);
    if (!body) return bad_body();
    // The caller's fields are copied first and the server's own written over them, so a body
    // cannot choose its id, book or revision.
    json page = *body;
    page["id"] = next_id('p');
    page["bookId"] = s[2];
    page["revision"] = 1;
    page["updatedBy"] = user;
    page["updatedAt"] = now_iso();
    // Counts the pages of all books before this one is added, so the very first page gets 0.
    if (!page.contains("order")) page["order"] = static_cast<int>(pages_.size());
    pages_[page["id"].get<std::string>()] = page;
    return ok(page);
  }
  if (s.size() >= 2 && s[0] == "pages") {
    // Must come before the [] below, which would insert a null page for an unknown id.
    if (!pages_.contains(s[1])) return not_found();
    json& page = pages_[s[1]];
    if (s.size() == 2 && m == "GET") return ok(page);
    if (s.size() == 2 && m == "PUT") {
      auto body = object_body(r);
      if (!body) return bad_body();
      // With the page at revision 3, a PUT carrying 2 answers 409, while one carrying 3 is saved
      // as 4. A body without a revision skips the check and is saved over whatever is there.
      if (body->contains("revision") && (*body)["revision"] != page["revision"]) return TeamServerReply{409, conflict_body(page).dump()};
      // The body is merged: fields it does not name keep their values, and the three keys skipped
      // here cannot be changed.
      for (const auto& [key, value] : body->items())
        if (key != "id" && key != "bookId" && key != "revision") page[key] = value;
      page["revision"] = page["revision"].get<long>() + 1;
      page["updatedBy"] = user;
      page["updatedAt"] = now_iso();
      // push_back turns the missing entry into a list on the first edit. Creating a page adds no
      // version, so its history starts empty.
      history_[s[1]].push_back({{"id", next_id('v')}, {"at", page["updatedAt"]}, {"by", user}, {"summary", "Edited"}});
      return ok(page);
    }
    if (s.size() == 3 && s[2] == "comments") {
      if (m == "GET") return ok({{"comments", comments_.value(s[1], json::array())}});
      auto body = object_body(r);
      if (m != "POST" || !body) return bad_body();
      json comment = {{"id", next_id('c')}, {"author", user}, {"text", body->value("text", "")}};
      comments_[s[1]].push_back(comment);
      return ok(comment);
    }
    if (s.size() == 3 && s[2] == "history" && m == "GET") return ok({{"versions", history_.value(s[1], json::array())}});
    return std::nullopt;
  }
  if (s.size() == 1 && s[0] == "search" && m == "GET") {
    std::string q = lower(query_value(r, "q"));
    json results = json::array();
    for (const auto& [id, page] : pages_.items()) {
      std::string title = page.value("title", "");
      // The content is searched as its JSON text, so words in nested blocks are found, but so are
      // key names. An empty query finds nothing.
      if (!q.empty() && (lower(title).find(q) != std::string::npos || lower(page.value("content", json()).dump()).find(q) != std::string::npos))
        results.push_back({{"id", id}, {"title", title}, {"snippet", ""}});
    }
    return ok({{"results", results}});
  }
  // A page starred; the work manager keeps the favourites of its own items.
  if (s.size() == 1 && s[0] == "favourites" && m == "POST") {
    auto body = object_body(r);
    // Any other kind falls through to the empty optional, leaving the request to whoever else
    // serves it.
    if (body && body->value("kind", "") == "page") return ok({{"ok", true}});
  }
  return std::nullopt;
}

std::optional<TeamServerReply> FakeWikiHr::hr(const HttpRequest& r, std::string_view rest) {
  auto s = segments(rest);
  const std::string& m = r.method;
  // Builds a person's answer on a copy, so "records" is gathered from records_ each time and not
  // stored on the person. The [] would insert an unknown handle, so callers make sure that the
  // person exists first.
  auto file_of = [&](const std::string& handle) {
    json file = people_[handle];
    json mine = json::array();
    for (const auto& rec : records_)
      if (rec.value("person", "") == handle) mine.push_back(rec);
    file["records"] = mine;
    return file;
  };
  if (s.size() == 1 && s[0] == "people" && m == "GET") {
    json list = json::array();
    for (const auto& [handle, person] : people_.items()) list.push_back(person);
    return ok({{"people", list}});
  }
  if (s.size() == 2 && s[0] == "people") {
    if (m == "GET") return people_.contains(s[1]) ? ok(file_of(s[1])) : not_found();
    if (m != "PUT") return std::nullopt;
    auto body = object_body(r);
    if (!body) return bad_body();
    auto match = r.headers.find("if-match");
    // Must be read before people_[s[1]] below creates the person; it decides both the conflict
    // check and the starting revision.
    bool exists = people_.contains(s[1]);
    // The header is compared as plain decimal text: at revision 3, 3 passes and a quoted "3" does
    // not. A missing header, or a new handle, skips the check.
    if (exists && match != r.headers.end() && match->second != std::to_string(people_[s[1]]["revision"].get<long>()))
      return TeamServerReply{412, conflict_body(file_of(s[1])).dump()};
    json& person = people_[s[1]];
    // Merges like a page edit. "records" is skipped because file_of() supplies it, so a client may
    // send back the whole record it was given.
    for (const auto& [key, value] : body->items())
      if (key != "handle" && key != "revision" && key != "records") person[key] = value;
    person["handle"] = s[1];
    person["revision"] = exists ? person["revision"].get<long>() + 1 : 1;
    return ok(file_of(s[1]));
  }
  if (s.size() == 3 && s[0] == "people" && s[2] == "records" && m == "POST") {
    if (!people_.contains(s[1])) return not_found();
    auto body = object_body(r);
    if (!body) return bad_body();
    json record = *body;
    record["id"] = next_id('r');
    record["person"] = s[1];
    record["at"] = now_iso();
    records_.push_back(record);
    return ok(record);
  }
  if (s.size() == 2 && s[0] == "records" && m == "DELETE") {
    // remove_if moves the kept records to the front and returns where the leftovers begin; the end
    // means that nothing matched, hence the 404.
    auto gone = std::remove_if(records_.begin(), records_.end(), [&](const json& rec) { return rec.value("id", "") == s[1]; });
    if (gone == records_.end()) return not_found();
    records_.erase(gone, records_.end());
    return ok({{"ok", true}});
  }
  if (s.size() == 1 && s[0] == "letter-templates") {
    if (m == "GET") return ok({{"templates", templates_}});
    if (m != "POST") return std::nullopt;
    auto body = object_body(r);
    if (!body || body->value("name", "").empty()) return bad_body();
    json t = *body;
    // A known id replaces the whole template in place, without merging. A missing or unknown id
    // falls through, is given a fresh one and is appended.
    for (auto& existing : templates_)
      if (t.contains("id") && existing["id"] == t["id"]) return ok(existing = t);
    t["id"] = next_id('t');
    templates_.push_back(t);
    return ok(t);
  }
  if (s.size() == 2 && s[0] == "leave" && s[1] == "requests") {
    if (m == "POST") {
      auto body = object_body(r);
      if (!body) return bad_body();
      json req = *body;
      req["id"] = next_id('l');
      // A status in the body is kept, so a request can be stored as already decided.
      if (!req.contains("status")) req["status"] = "pending";
      requests_.push_back(req);
      return ok(req);
    }
    if (m != "GET") return std::nullopt;
    // Each empty filter lets everything through. The dates keep any leave that overlaps the range,
    // both ends included: for 2027-03-10 to 2027-03-12, leave from 03-08 to 03-10 stays and leave
    // starting 03-13 goes. A request without "to" counts as ending on its "from" day.
    std::string status = query_value(r, "status"), from = query_value(r, "from"), to = query_value(r, "to");
    json list = json::array();
    for (const auto& req : requests_) {
      if (!status.empty() && req.value("status", "") != status) continue;
      // ISO days compare as text.
      if (!from.empty() && req.value("to", req.value("from", "")) < from) continue;
      if (!to.empty() && req.value("from", "") > to) continue;
      list.push_back(req);
    }
    return ok({{"requests", list}});
  }
  if (s.size() == 3 && s[0] == "leave" && s[1] == "requests" && s[2] == "decide" && m == "POST") {
    auto body = object_body(r);
    // On a body without "ids" the [] inserts null, which is not an array, so it is answered 400.
    if (!body || !(*body)["ids"].is_array()) return bad_body();
    // One decision covers all the ids. Unknown ids are passed over and the reply is still ok; a
    // missing "approve" declines, and an earlier decision is overwritten.
    for (auto& req : requests_)
      for (const auto& id : (*body)["ids"])
        if (req["id"] == id) req["status"] = body->value("approve", false) ? "approved" : "declined";
    return ok({{"ok", true}});
  }
  if (s.size() == 2 && s[0] == "leave" && s[1] == "rules") {
    if (m == "GET") return ok(rules_);
    auto body = object_body(r);
    if (m != "PUT" || !body) return bad_body();
    // Replaces the rules whole, so keys the body leaves out are gone, including the defaults.
    rules_ = *body;
    return ok(rules_);
  }
  // A fixed answer: approved leave in requests_ does not change it.
  if (s.size() == 2 && s[0] == "leave" && s[1] == "balances" && m == "GET")
    return ok({{"balances", json::array()}, {"year", 2027}, {"carryCap", 5}});
  if (s.size() == 2 && s[0] == "payroll" && s[1] == "runs") {
    if (m == "GET") return ok({{"runs", runs_}});
    auto body = object_body(r);
    if (m != "POST" || !body) return bad_body();
    json run = *body;
    run["id"] = next_id('x');
    // Written after the copy, so every run starts in this status whatever the body says. The reply
    // carries only the id; the stored run is read back through GET.
    run["status"] = "awaiting approval";
    runs_.push_back(run);
    return ok({{"id", run["id"]}});
  }
  return std::nullopt;
}

}  // namespace novra::testing
