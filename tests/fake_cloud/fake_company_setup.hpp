#pragma once
// The cloud's company-setup functions as the backend keeps them: per company
// the setup steps saved (get_setup answers {step, done, steps: [{step,
// skipped}], completed, domain}), the company record, teams, chips, domains, the
// profile with its version, the legal form, invitations, logo and colours.
// Only an owner or administrator of the company may call them (42501); bad
// arguments are refused with 22023, a stale profile version with 40001, a
// domain another company holds with 23505.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace novra::testing {

class FakeCloud;

class FakeCompanySetup {
 public:
  // The caller's role in a company ("owner", "admin", "member", or "" when
  // not in it).
  using RoleOf = std::function<std::string(const std::string& user, const std::string& org)>;

  explicit FakeCompanySetup(RoleOf role_of);
  ~FakeCompanySetup();
  FakeCompanySetup(const FakeCompanySetup&) = delete;
  FakeCompanySetup& operator=(const FakeCompanySetup&) = delete;

  // The answer (status, JSON body) to one of the setup functions, none for
  // another name.
  std::optional<std::pair<int, std::string>> call(const std::string& name, const nlohmann::json& args,
                                                  const std::string& user);

  // Everything the setup of `org` holds, with the calls made in order.
  nlohmann::json record(const std::string& org) const;
  bool completed(const std::string& org) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Makes `cloud` answer the setup functions from `setup`.
void serve_company_setup(FakeCloud& cloud, FakeCompanySetup& setup);

}  // namespace novra::testing
