/*
 * Answers three company RPCs from JSON kept in memory per company. serve registers a handler for
 * each name, wrapped by a common step that finds the caller's role, turns strangers away and
 * passes on the company's record with the mutex held. add_request and add_filing seed that same
 * record under the same mutex, so seeding may overlap with calls.
 */
#include "tests/fake_cloud/fake_company_desk.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra::testing {
namespace {

using nlohmann::json;
using Answer = std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>;

Answer reply(const json& body) { return {200, body.dump(), {}}; }
Answer pg_error(int status, const char* code, const std::string& message) {
  return {status, json{{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}}.dump(), {}};
}

// A missing key and a value that is not a string both come back empty, so handlers have one case
// to refuse.
std::string text(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool manages(const std::string& role) { return role == "owner" || role == "admin"; }

// "YYYY-MM-DD" with a real month and day, read into its parts.
bool read_day(const std::string& s, int& y, int& m, int& d) {
  // sscanf alone would take "2024-1-15x"; the length and the dash positions force two-digit parts,
  // which the text comparison of dates relies on.
  if (s.size() != 10 || std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
  return s[4] == '-' && s[7] == '-' && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

}  // namespace

FakeCompanyDesk::FakeCompanyDesk(RoleOf role_of) : role_of_(std::move(role_of)) {}

void FakeCompanyDesk::add_request(const std::string& org, json request) {
  std::lock_guard lock(mutex_);
  // Overwrites any status the seeded request carries.
  request["status"] = "pending";
  companies_[org].requests.push_back(std::move(request));
}

void FakeCompanyDesk::add_filing(const std::string& org, json filing) {
  std::lock_guard lock(mutex_);
  companies_[org].filings.push_back(std::move(filing));
}

void FakeCompanyDesk::serve(FakeCloud& cloud) {
  // Every function runs for a company the caller belongs to.
  auto scoped = [this](auto body) {
    // The role is looked up before the lock is taken, so role_of_ may itself use the desk without
    // deadlock. companies_[org] creates an empty record on first use, so a member of an unseeded
    // company gets empty lists, not an error.
    return [this, body](const json& args, const std::string& user) -> Answer {
      std::string org = text(args, "p_org");
      std::string role = role_of_(user, org);
      if (org.empty() || role.empty()) return pg_error(403, "42501", "not a member of this company");
      std::lock_guard lock(mutex_);
      return body(args, user, role, companies_[org]);
    };
  };

  cloud.set_rpc("compliance_calendar", scoped([](const json& args, const std::string&, const std::string&, Company& c) {
    int y = 0, m = 0, d = 0;
    std::string from = text(args, "p_from");
    auto months = args.find("p_months");
    if (!read_day(from, y, m, d)) return pg_error(400, "22007", "p_from is not a day: " + from);
    if (months == args.end() || !months->is_number_integer() || months->get<int>() < 1 || months->get<int>() > 24)
      return pg_error(400, "22023", "p_months is a whole number from 1 to 24");
    // Months are counted from zero to carry into the year: "2024-11-15" plus 3 gives 10 + 3 = 13,
    // so year 2024 + 1 and month 13 % 12 + 1 = 2, "2025-02-15".
    int end_month = m - 1 + months->get<int>();
    char until[16];
    std::snprintf(until, sizeof until, "%04d-%02d-%02d", y + end_month / 12, end_month % 12 + 1, d);
    json out = json::array();
    for (const auto& f : c.filings) {
      std::string due = text(f, "due_date");
      // Zero-padded dates sort as text in calendar order. The end day is excluded, and a filing
      // without a due_date reads as "" and drops out.
      if (due >= from && due < until) out.push_back(f);
    }
    std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return text(a, "due_date") < text(b, "due_date"); });
    return reply(out);
  }));

  cloud.set_rpc("company_requests", scoped([](const json&, const std::string& user, const std::string& role, Company& c) {
    json out = json::array();
    // Copied on purpose: `mine` depends on the caller and must not reach the stored request.
    for (auto r : c.requests) {
      bool mine = r.value("requested_by", "") == user;
      if (!mine && !manages(role)) continue;
      r["mine"] = mine;
      out.push_back(std::move(r));
    }
    return reply(out);
  }));
  cloud.set_rpc("company_request_decide", scoped([](const json& args, const std::string& user, const std::string& role, Company& c) {
    std::string id = text(args, "p_id");
    std::string decision = text(args, "p_decision");
    if (decision != "approve" && decision != "decline" && decision != "cancel")
      return pg_error(400, "22023", "p_decision is approve, decline or cancel");
    for (auto& r : c.requests) {
      if (r.value("id", "") != id) continue;
      bool mine = r.value("requested_by", "") == user;
      // Leaving the loop gives the same 404 as an unknown id, so the caller does not learn that
      // the request exists. Visibility comes first, then the right to decide, then the pending
      // check.
      if (!mine && !manages(role)) break;
      // An administrator cancelling someone else's request gets 403, as does a plain member
      // approving their own; an owner may approve their own.
      if (decision == "cancel" ? !mine : !manages(role))
        return pg_error(403, "42501", decision == "cancel" ? "only the requester cancels a request" : "only owners and administrators decide requests");
      if (r["status"] != "pending") return pg_error(409, "P0001", "this request was already decided");
      r["status"] = decision == "approve" ? "approved" : decision == "decline" ? "declined" : "cancelled";
      r["decided_by"] = user;
      auto comment = args.find("p_comment");
      r["comment"] = comment != args.end() && comment->is_string() ? *comment : json();
      return reply(r);
    }
    return pg_error(404, "P0002", "no such request");
  }));
}

}  // namespace novra::testing
