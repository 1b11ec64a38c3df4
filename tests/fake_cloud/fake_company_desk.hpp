#pragma once
// The cloud's company functions that Home's filings widget, Help's company
// requests page and Settings' Trash card call, per company (`p_org`), with
// the rules a real backend applies; failures answer as PostgREST does
// ({code, message} with 400, 403, 404 or 409). The setup functions are
// FakeCompanySetup's.
//   compliance_calendar {p_org, p_from (a day), p_months (1 to 24)}: the
//   company's deadlines from that day for that many months, soonest first;
//   company_requests {p_org}: owners and administrators see every request,
//   others their own; each answer carries `mine` for the caller;
//   company_request_decide {p_org, p_id, p_decision, p_comment}: "approve"
//   and "decline" by owners and administrators, "cancel" by the requester,
//   only while the request is pending (409 after), 404 for a request the
//   caller cannot see.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace novra::testing {

class FakeCloud;

class FakeCompanyDesk {
 public:
  // `role_of` answers the caller's role ("owner", "admin", "member" or "")
  // in a company, from the cloud user id and the company id.
  using RoleOf = std::function<std::string(const std::string& user_id, const std::string& org)>;
  explicit FakeCompanyDesk(RoleOf role_of);

  // Registers the functions above on `cloud`; the desk must outlive it.
  void serve(FakeCloud& cloud);

  // Seeds a request {id, title, detail, kind, requested_by (a cloud user
  // id)}; it starts pending.
  void add_request(const std::string& org, nlohmann::json request);
  // Seeds a deadline {due_date, title, authority}.
  void add_filing(const std::string& org, nlohmann::json filing);

 private:
  struct Company {
    nlohmann::json requests = nlohmann::json::array();
    nlohmann::json filings = nlohmann::json::array();
  };
  RoleOf role_of_;
  std::mutex mutex_;  // guards companies_
  std::map<std::string, Company> companies_;
};

}  // namespace novra::testing
