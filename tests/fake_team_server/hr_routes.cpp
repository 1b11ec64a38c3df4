// Time off, feedback requests, performance reviews, payslips and incidents.
// What a person may not see reads as absent (404); what they see but may
// not do is refused (403).
#include <chrono>
#include <cstdio>

#include "tests/fake_team_server/catalogue_routes.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {

using nlohmann::json;
using flow_json::error;
using flow_json::ok;
using flow_json::text_of;

namespace {

// The day is in UTC, as system_clock counts from the Unix epoch with no time zone applied. The
// zero padding, "2025-03-07" rather than "2025-3-7", is what lets the handlers compare days as
// plain text.
std::string today() {
  auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

TeamServerReply no_content() { return {204, ""}; }

// A file attached to a record: its name from the query, its bytes the body.
std::optional<TeamServerReply> attachment_problem(const CatalogueCall& c) {
  // A missing filename and an empty one end in the same 400, so a handler that gets past this
  // check can dereference c.param("filename") without testing it again.
  if (c.param("filename").value_or("").empty()) return error(400, "filename is required");
  if (c.request.body.empty()) return error(400, "empty body");
  return std::nullopt;
}

}  // namespace

// Requests are looked up through find, which already applies the rule on who may see them, so the
// branches add only the checks on who may act and on the state of the request. The nullopt at the
// end means that no route here matched.
std::optional<TeamServerReply> FakeCatalogue::timeoff(const CatalogueCall& c) {
  bool manager = c.admin || has_function(c.user, "hr_manager");
  // Returns a pointer into timeoff_ itself, so changes made through it are stored. A stranger's
  // request gives nullptr, the same as an unknown id, and both become a 404.
  auto find = [&](const std::string& id) -> json* {
    for (auto& t : timeoff_)
      if (t["id"] == id && (manager || t["username"] == c.user)) return &t;
    return nullptr;
  };
  if (c.is("GET", {"timeoff", "requests"})) {
    json list = json::array();
    for (const auto& t : timeoff_)
      if (manager || t["username"] == c.user) list.push_back(t);
    return ok(list);
  }
  if (c.is("POST", {"timeoff", "requests"})) {
    std::string from = text_of(c.body, "from"), to = text_of(c.body, "to");
    if (!flow_json::is_day(from) || !flow_json::is_day(to)) return error(400, "from and to must be days (YYYY-MM-DD)");
    // Both texts must have passed is_day first, because only days of one shape sort correctly as
    // text: "2025-03-09" comes before "2025-03-10". Equal days pass and make a request for a
    // single day.
    if (to < from) return error(400, "the time off ends before it starts");
    json t = {{"id", next_id("to")}, {"username", c.user}, {"from", from}, {"to", to},
              {"kind", c.body.value("kind", std::string("vacation"))}, {"note", text_of(c.body, "note")}, {"status", "pending"}};
    timeoff_.push_back(t);
    return ok(t, 201);
  }
  if (c.is("POST", {"timeoff", "requests", "*", "decision"})) {
    json* t = find(c.parts[2]);
    if (!t) return error(404, "no such request");
    // find has let through only managers and the requester, so this 403 goes to a requester who is
    // no manager. Anyone else has already had the 404.
    if (!manager) return error(403, "only people managers decide time off");
    // A missing field turns into null and fails this test just as a text would, so the get<bool>
    // below cannot throw.
    if (!c.body.value("approved", json()).is_boolean()) return error(400, "approved must be true or false");
    if ((*t)["status"] != "pending") return error(409, "the request is already decided");
    (*t)["status"] = c.body["approved"].get<bool>() ? "approved" : "declined";
    (*t)["decisionNote"] = text_of(c.body, "note");
    (*t)["decidedBy"] = c.user;
    return ok(*t);
  }
  if (c.is("DELETE", {"timeoff", "requests", "*"})) {
    json* t = find(c.parts[2]);
    // find also hands a manager other people's requests, so the owner is compared again. A manager
    // can decline such a request but not withdraw it.
    if (!t || (*t)["username"] != c.user) return error(404, "no such request");
    if ((*t)["status"] != "pending") return error(409, "a decided request cannot be withdrawn");
    // t points into timeoff_ and must not be read once the entry is erased.
    timeoff_.erase(std::find(timeoff_.begin(), timeoff_.end(), *t));
    return no_content();
  }
  // Takes the year from the query, or else the first four characters of today, "2025" out of
  // "2025-03-07". The digits test keeps the later stoi from throwing.
  auto year_of = [&]() -> std::optional<std::string> {
    std::string year = c.param("year").value_or(today().substr(0, 4));
    if (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return year;
  };
  if (c.is("GET", {"timeoff", "balance"})) {
    auto year = year_of();
    if (!year) return error(400, "year must be four digits");
    std::string id = c.user + "-" + *year;
    // A balance comes into being when its owner first reads it for a year, with 25 days and an id
    // such as "ann-2025". The PUT below takes the same id, so a balance that nobody has read yet
    // is a 404 there.
    if (!balances_.contains(id)) balances_[id] = {{"id", id}, {"username", c.user}, {"year", std::stoi(*year)}, {"days", 25}};
    // A copy, so requestsTaken is counted afresh for each answer and not stored. It counts
    // approved requests, not days, by the year they start in: one from 2024-12-30 to 2025-01-02
    // adds 1 to 2024 and nothing to 2025.
    json b = balances_[id];
    int used = 0;
    for (const auto& t : timeoff_)
      if (t["username"] == c.user && t["status"] == "approved" && t["from"].get<std::string>().starts_with(*year)) ++used;
    b["requestsTaken"] = used;
    return ok(b);
  }
  if (c.is("GET", {"timeoff", "balances"}) || c.is("PUT", {"timeoff", "balances", "*"})) {
    if (!manager) return error(403, "only people managers see every balance");
    if (c.method() == "PUT") {
      if (!balances_.contains(c.parts[2])) return error(404, "no such balance");
      if (!c.body.value("days", json()).is_number() || c.body["days"].get<double>() < 0)
        return error(400, "days must be a number of at least 0");
      balances_[c.parts[2]]["days"] = c.body["days"];
      return ok(balances_[c.parts[2]]);
    }
    auto year = year_of();
    if (!year) return error(400, "year must be four digits");
    json list = json::array();
    for (const auto& [id, b] : balances_.items())
      if (std::to_string(b["year"].get<int>()) == *year) list.push_back(b);
    return ok(list);
  }
  if (c.is("GET", {"timeoff", "today"})) {
    // Read once, so the whole list is judged against one day even if midnight passes meanwhile.
    // Both ends count as away: a request from 2025-03-07 to 2025-03-09 matches on all three days.
    std::string day = today();
    json away = json::array();
    for (const auto& t : timeoff_)
      if (t["status"] == "approved" && t["from"].get<std::string>() <= day && day <= t["to"].get<std::string>())
        away.push_back({{"username", t["username"]}, {"kind", t["kind"]}, {"to", t["to"]}});
    return ok({{"day", day}, {"away", away}});
  }
  if (c.is("POST", {"timeoff", "requests", "*", "attachments"}) || c.is("GET", {"timeoff", "requests", "*", "attachments"})) {
    json* t = find(c.parts[2]);
    if (!t) return error(404, "no such request");
    if (c.method() == "GET") {
      json list = json::array();
      for (const auto& [id, a] : attachments_.items())
        if (a["of"] == c.parts[2]) list.push_back({{"id", id}, {"filename", a["filename"]}, {"size", a["bytes"].get<std::string>().size()}});
      return ok(list);
    }
    // A manager reaches this point through find and may list the files, but cannot add one to
    // somebody else's request.
    if ((*t)["username"] != c.user) return error(403, "only the requester attaches files");
    if (auto problem = attachment_problem(c)) return problem;
    std::string id = next_id("att");
    attachments_[id] = {{"of", c.parts[2]}, {"filename", *c.param("filename")}, {"bytes", c.request.body}};
    return ok({{"id", id}, {"filename", *c.param("filename")}, {"size", c.request.body.size()}}, 201);
  }
  // Access to a file follows its request, as find runs on the id stored under "of". Once the
  // request is withdrawn its files answer 404 too, although their entries stay in attachments_.
  if (c.is("GET", {"timeoff", "attachments", "*", "file"})) {
    auto a = attachments_.find(c.parts[2]);
    if (a == attachments_.end() || !a->contains("of") || !find((*a)["of"].get<std::string>())) return error(404, "no such file");
    return TeamServerReply{200, (*a)["bytes"].get<std::string>(), "application/octet-stream"};
  }
  return std::nullopt;
}

// Routes of other shapes, such as batches and attachments, are matched first. The lookup of a
// single review further down then sets p, mine and submitted, which the branches after it rely on.
std::optional<TeamServerReply> FakeCatalogue::reviews(const CatalogueCall& c) {
  if (c.is("POST", {"feedback-requests"})) {
    std::string who = flow_json::trimmed(text_of(c.body, "username"));
    if (who.empty()) return error(400, "username is required");
    if (who == c.user) return error(400, "ask someone else for feedback");
    json f = {{"id", next_id("fb")}, {"from", c.user}, {"username", who}, {"note", text_of(c.body, "note")}};
    feedback_.push_back(f);
    return ok(f, 201);
  }
  bool manager = c.admin || has_function(c.user, "hr_manager");
  if (c.is("POST", {"perf", "batches"})) {
    if (!manager) return error(403, "only people managers start reviews");
    std::string title = flow_json::trimmed(text_of(c.body, "title"));
    // value throws on a body that is not an object, so the type is tested first. The null used
    // instead fails is_array below and ends as a 400.
    json assignees = c.body.is_object() ? c.body.value("assignees", json()) : json();
    if (title.empty() || !assignees.is_array() || assignees.empty()) return error(400, "title and assignees are required");
    // The questions and the due day travel with each request as the round gave them.
    json questions = c.body.value("questions", json::array());
    if (!questions.is_array()) return error(400, "questions are a list");
    json due = c.body.value("dueDate", json());
    if (!due.is_null() && !(due.is_string() && flow_json::is_day(due.get<std::string>()))) return error(400, "dueDate must be a day (YYYY-MM-DD)");
    // A batch has no record of its own: it exists only as the batchId its reviews share. Two
    // assignees give two entries in perf_ with one batch id between them.
    std::string batch = next_id("batch");
    json ids = json::array();
    for (const auto& who : assignees) {
      if (!who.is_string()) return error(400, "assignees are user names");
      std::string id = next_id("perf");
      perf_[id] = {{"id", id}, {"batchId", batch}, {"title", title}, {"username", who}, {"questions", questions},
                   {"dueDate", due}, {"answers", json::object()}, {"status", "open"}, {"shared", false}, {"nudges", 0}};
      ids.push_back(id);
    }
    return ok({{"batchId", batch}, {"requests", ids}}, 201);
  }
  if (c.is("GET", {"perf", "requests"})) {
    json list = json::array();
    for (const auto& [id, p] : perf_.items())
      if (manager || p["username"] == c.user) list.push_back(p);
    return ok(list);
  }
  if (c.is("POST", {"perf", "batches", "*", "attachments"})) {
    if (!manager) return error(403, "only people managers attach review files");
    // Known means that at least one review still carries the batch id, so a batch whose last
    // review was deleted is a 404 here.
    bool known = std::any_of(perf_.begin(), perf_.end(), [&](const json& p) { return p["batchId"] == c.parts[2]; });
    if (!known) return error(404, "no such batch");
    if (auto problem = attachment_problem(c)) return problem;
    std::string id = next_id("att");
    attachments_[id] = {{"batch", c.parts[2]}, {"filename", *c.param("filename")}, {"bytes", c.request.body}};
    return ok({{"id", id}, {"filename", *c.param("filename")}}, 201);
  }
  if (c.is("GET", {"perf", "attachments", "*", "file"})) {
    auto a = attachments_.find(c.parts[2]);
    // attachments_ holds time off files as well, so the "batch" key is tested before it is read.
    // Having one review in the batch is enough to fetch the batch's files.
    bool seen = a != attachments_.end() && a->contains("batch") &&
                std::any_of(perf_.begin(), perf_.end(), [&](const json& p) {
                  return p["batchId"] == (*a)["batch"] && (manager || p["username"] == c.user);
                });
    if (!seen) return error(404, "no such file");
    return TeamServerReply{200, (*a)["bytes"].get<std::string>(), "application/octet-stream"};
  }
  // The length is tested first because parts[2] is read right after. From here on the path names
  // one review.
  if (c.parts.size() < 3 || c.parts[0] != "perf" || c.parts[1] != "requests") return std::nullopt;
  auto p = perf_.find(c.parts[2]);
  if (p == perf_.end() || (!manager && (*p)["username"] != c.user)) return error(404, "no such review");
  bool mine = (*p)["username"] == c.user;
  bool submitted = (*p)["status"] == "submitted";
  if (c.is("GET", {"perf", "requests", "*"})) return ok(*p);
  if (c.is("GET", {"perf", "requests", "*", "attachments"})) {
    json list = json::array();
    for (const auto& [id, a] : attachments_.items())
      if (a.contains("batch") && a["batch"] == (*p)["batchId"]) list.push_back({{"id", id}, {"filename", a["filename"]}});
    return ok(list);
  }
  if (c.is("PUT", {"perf", "requests", "*", "answers"}) || c.is("POST", {"perf", "requests", "*", "submit"})) {
    // Saving and submitting share these two tests. Being a manager does not help here, and a
    // submit is final, as no route sets the status back to open.
    if (!mine) return error(403, "only the reviewer answers");
    if (submitted) return error(423, "submitted answers are locked");
    if (c.parts[3] == "submit") {
      (*p)["status"] = "submitted";
      return ok(*p);
    }
    // The answers are merged by key, so a client can save them one at a time: {"q1": 3} followed
    // by {"q2": 5} leaves both, and sending q1 again replaces its value.
    if (!c.body.is_object() || !c.body.value("answers", json()).is_object()) return error(400, "answers are a record");
    (*p)["answers"].update(c.body["answers"]);
    return ok(*p);
  }
  // Everything below needs a manager, so a reviewer who calls an unknown path under their own
  // review gets this 403 and not the nullopt at the end.
  if (!manager) return error(403, "only people managers do that");
  // Sharing and nudging exclude each other through the submitted flag: a review can be shared only
  // after it is submitted, and nudged only before.
  if (c.is("POST", {"perf", "requests", "*", "share"})) {
    if (!submitted) return error(409, "the review is not submitted yet");
    (*p)["shared"] = true;
    return ok(*p);
  }
  if (c.is("POST", {"perf", "requests", "*", "nudge"})) {
    if (submitted) return error(409, "the review is already submitted");
    (*p)["nudges"] = (*p)["nudges"].get<int>() + 1;
    return ok(*p);
  }
  if (c.is("DELETE", {"perf", "requests", "*"})) {
    perf_.erase(p);
    return no_content();
  }
  return std::nullopt;
}

// A person's own payslips come first; then everyone but admins and payroll preparers is turned
// away before a batch route is tried. A batch goes from draft to sent, and after that only a
// resend and the seen marks still change it.
std::optional<TeamServerReply> FakeCatalogue::payslips(const CatalogueCall& c) {
  if (c.is("GET", {"payslips", "mine"})) {
    json list = json::array();
    for (const auto& [id, b] : batches_.items())
      if (b["status"] == "sent")
        for (const auto& f : b["files"])
          if (f["username"] == c.user)
            list.push_back({{"id", f["id"]}, {"periodLabel", b["periodLabel"]}, {"payDay", b["payDay"]}, {"seen", f["seen"]}});
    return ok(list);
  }
  if (c.parts.size() == 4 && c.parts[1] == "mine") {
    // Points at the file entry inside batches_, so the seen mark is stored there and the preparer
    // finds it when reading the batch. A slip in a draft batch is skipped, which makes it a 404
    // for its person.
    json* mine = nullptr;
    for (auto& [id, b] : batches_.items())
      if (b["status"] == "sent")
        for (auto& f : b["files"])
          if (f["id"] == c.parts[2] && f["username"] == c.user) mine = &f;
    if (!mine) return error(404, "no such payslip");
    if (c.is("GET", {"payslips", "mine", "*", "file"}))
      return TeamServerReply{200, payslip_files_[c.parts[2]], "application/pdf"};
    if (c.is("POST", {"payslips", "mine", "*", "seen"})) {
      (*mine)["seen"] = true;
      return ok({{"ok", true}});
    }
    return std::nullopt;
  }
  if (c.parts.size() < 2 || c.parts[1] != "batches") return std::nullopt;
  if (!c.admin && !has_function(c.user, "payroll_preparer")) return error(403, "only payroll preparers handle payslips");
  if (c.is("POST", {"payslips", "batches"})) {
    std::string label = flow_json::trimmed(text_of(c.body, "periodLabel"));
    if (label.empty()) return error(400, "periodLabel is required");
    if (!flow_json::is_day(text_of(c.body, "payDay"))) return error(400, "payDay must be a day (YYYY-MM-DD)");
    std::string id = next_id("pay");
    batches_[id] = {{"id", id}, {"periodLabel", label}, {"payDay", text_of(c.body, "payDay")}, {"status", "draft"},
                    {"files", json::array()}};
    return ok(batches_[id], 201);
  }
  if (c.is("GET", {"payslips", "batches"})) {
    json list = json::array();
    for (const auto& [id, b] : batches_.items()) list.push_back(b);
    return ok(list);
  }
  if (c.parts.size() < 3) return std::nullopt;
  auto b = batches_.find(c.parts[2]);
  if (b == batches_.end()) return error(404, "no such batch");
  bool sent = (*b)["status"] == "sent";
  if (c.is("GET", {"payslips", "batches", "*"})) return ok(*b);
  if (c.is("POST", {"payslips", "batches", "*", "send"})) {
    // A draft goes out without resend=1 and a sent batch goes out again with it; the two mixed
    // cases are 409. A resend renews sentAt and leaves the seen marks as they were.
    bool resend = c.param("resend") == "1";
    if (sent && !resend) return error(409, "the batch is already sent");
    if (!sent && resend) return error(409, "the batch was never sent");
    if ((*b)["files"].empty()) return error(412, "the batch holds no payslips");
    // Uploaded slips start with a null username, so a single unconfirmed one stops the batch
    // before its status changes.
    for (const auto& f : (*b)["files"])
      if (f["username"].is_null()) return error(412, "every payslip needs its person confirmed");
    (*b)["status"] = "sent";
    (*b)["sentAt"] = flow_json::now_ms();
    return ok(*b);
  }
  // This has to stay below the send route, or a resend would be refused as well. It covers
  // deleting the batch and adding, confirming or removing its files.
  if (sent) return error(423, "a sent batch is locked");
  if (c.is("DELETE", {"payslips", "batches", "*"})) {
    batches_.erase(b);
    return no_content();
  }
  if (c.is("POST", {"payslips", "batches", "*", "files"})) {
    if (auto problem = attachment_problem(c)) return problem;
    if (!c.request.body.starts_with("%PDF")) return error(400, "a payslip is a PDF file");
    std::string id = next_id("slip");
    // The bytes are kept under the slip's id, apart from the batch entry, so replies that return a
    // batch carry names and marks but no file contents.
    payslip_files_[id] = c.request.body;
    json f = {{"id", id}, {"filename", *c.param("filename")}, {"username", nullptr}, {"seen", false}};
    (*b)["files"].push_back(f);
    return ok(f, 201);
  }
  if (c.parts.size() < 5 || c.parts[3] != "files") return std::nullopt;
  auto& files = (*b)["files"];
  auto f = std::find_if(files.begin(), files.end(), [&](const json& x) { return x["id"] == c.parts[4]; });
  if (f == files.end()) return error(404, "no such payslip");
  if (c.is("POST", {"payslips", "batches", "*", "files", "*", "confirm"})) {
    // A draft's slip can be confirmed more than once; the last name given replaces the earlier
    // one.
    std::string who = flow_json::trimmed(text_of(c.body, "username"));
    if (who.empty()) return error(400, "username is required");
    (*f)["username"] = who;
    return ok(*f);
  }
  if (c.is("DELETE", {"payslips", "batches", "*", "files", "*"})) {
    // A slip lives in two places, its bytes here and its entry in the batch, so both have to go. f
    // is invalid after the second erase.
    payslip_files_.erase(c.parts[4]);
    files.erase(f);
    return no_content();
  }
  return std::nullopt;
}

std::optional<TeamServerReply> FakeCatalogue::incidents(const CatalogueCall& c) {
  bool manager = c.admin || has_function(c.user, "hr_manager");
  // Who reported an anonymous incident stays hidden from everyone.
  auto shown = [](json i) {
    if (i["anonymous"].get<bool>()) i.erase("reporter");
    i.erase("token");
    return i;
  };
  if (c.is("POST", {"incidents"})) {
    std::string summary = flow_json::trimmed(text_of(c.body, "summary"));
    if (summary.empty()) return error(400, "summary is required");
    bool anonymous = c.body.value("anonymous", false);
    std::string id = next_id("inc");
    // The record keeps the reporter even when the incident is anonymous, so an incident must pass
    // through shown before it goes into a reply.
    incidents_[id] = {{"id", id}, {"summary", summary}, {"details", text_of(c.body, "details")}, {"anonymous", anonymous},
                      {"reporter", c.user}, {"status", "open"}, {"token", anonymous ? next_id("anon") : ""}};
    json answer = shown(incidents_[id]);
    // The one reply that carries the token. The reporter has to keep it, since the lookup by token
    // is their only way back to the incident unless they are a manager.
    if (anonymous) answer["token"] = incidents_[id]["token"];
    return ok(answer, 201);
  }
  if (c.is("GET", {"incidents"})) {
    json list = json::array();
    for (const auto& [id, i] : incidents_.items())
      if (manager || (!i["anonymous"].get<bool>() && i["reporter"] == c.user)) list.push_back(shown(i));
    return ok(list);
  }
  // Has to come before the lookup by id below, which would take "anonymous" for an incident id and
  // answer 404. Holding the token is enough; the caller's name is not compared.
  if (c.is("GET", {"incidents", "anonymous", "*"})) {
    for (const auto& [id, i] : incidents_.items())
      if (i["anonymous"].get<bool>() && i["token"] == c.parts[2]) return ok(shown(i));
    return error(404, "no such report");
  }
  if (c.parts.size() < 2) return std::nullopt;
  auto i = incidents_.find(c.parts[1]);
  // Someone who is no manager gets the same 404 for an unknown id, for another person's incident
  // and for their own anonymous one, so the answer does not reveal which it was.
  if (i == incidents_.end() || (!manager && ((*i)["anonymous"].get<bool>() || (*i)["reporter"] != c.user)))
    return error(404, "no such incident");
  if (c.is("GET", {"incidents", "*"})) return ok(shown(*i));
  if (c.is("POST", {"incidents", "*", "resolve"})) {
    if (!manager) return error(403, "only people managers resolve incidents");
    std::string outcome = flow_json::trimmed(text_of(c.body, "outcome"));
    if (outcome.empty()) return error(400, "outcome is required");
    // An incident is resolved once, so a later call cannot overwrite the first outcome.
    if ((*i)["status"] == "resolved") return error(409, "the incident is already resolved");
    (*i)["status"] = "resolved";
    (*i)["outcome"] = outcome;
    return ok(shown(*i));
  }
  return std::nullopt;
}

}  // namespace novra::testing
