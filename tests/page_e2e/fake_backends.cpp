// The fake cloud backend and the fake team server as one program, for the
// browser tests written in JavaScript. It prints one JSON line with both
// addresses (and the team server's session token), then answers commands on standard input, one per line:
//   code <email>               prints the last e-mail code sent to <email>
//   companies <email> <json>   my_companies answers <json> for that user
//   account <user> <password> [role]  adds a team-server account (a member by default)
//   admin <user> <password>    adds a team-server account with the administrator role
//   session <user>             prints a team-server token of that user's own
//   teams <json>               the team server's list of teams
//   firstrun                   the team server waits for its first account
//   mustchange <user>          that team-server account must replace its issued password
//   domain <domain>            the team server approves only that e-mail domain
//   plugin <id> <version> <file>   the team server offers that chip package
//   catalog <json>             GET /v1/modules answers <json>
//   notifications <json>       GET /v1/notifications answers <json>
//   directory <json>           GET /v1/directory answers <json>
//   sideload <true|false>      GET /v1/me/can-sideload answers that
//   me <json>                  GET /v1/me answers <json>
//   push <event> <json>        the notification stream sends that event
//   fault <method> <path> <status>  the next such request gets that status
//   count <method> <prefix>    prints how many such requests came
//   bodies <method> <prefix>   prints the bodies of those requests as a JSON list
//   cloudfault <method> <path> <status> <times>  the cloud answers that status
//   cloudhold <method> <path>  the next such cloud request waits for cloudrelease
//   cloudrelease               lets the held cloud requests go on to their usual answers
//   cloudcount <method> <prefix>   prints how many such requests the cloud got
//   cloudbodies <method> <prefix>  prints the bodies of those cloud requests as a JSON list
//   cloudrpc <name> <json>     the cloud's database function <name> answers <json>
//   cloudrpcbodies <name>      prints the bodies of the calls of that database function as a JSON list
//   companyrequest <org> <json>  the company has that request, pending
//   filing <org> <json>        the company's compliance calendar lists that deadline
//   cloudobject <bucket> <path>    prints the size of that stored object, or "none"
//   cloudcompany <org>         the company's functions answer by its rules from now on
//   cloudmember <email> <handle> <role>  that cloud user is a member of that company
//   setup <org>                prints what the company setup of <org> holds, with its calls
//   mfacode <user>             prints the team server's right second-step code for that user
//   mfarequired <true|false>   the team server's company requires the second step
//   vaultasset <id> <owner> <locked 0|1> <name>   the team server's vault holds that asset
// and stops at the end of its input.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fake_cloud/fake_bookkeeping.hpp"
#include "tests/fake_cloud/fake_cloud.hpp"
#include "tests/fake_cloud/fake_company.hpp"
#include "tests/fake_cloud/fake_company_setup.hpp"
#include "tests/fake_cloud/fake_company_desk.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

int main() {
  novra::testing::FakeCloud cloud;
  novra::testing::FakeTeamServer team;
  // The bookkeeping chip's API answers from books of its own, seeded today.
  novra::testing::serve_bookkeeping(cloud);
  std::mutex mutex;  // guards companies
  std::map<std::string, nlohmann::json> companies;  // by cloud user id
  std::unique_ptr<novra::testing::FakeCompany> company;
  // The setup functions answer for the companies listed above, by the role
  // each lists; a finished setup shows in my_companies.
  novra::testing::FakeCompanySetup setup([&](const std::string& user, const std::string& org) {
    std::lock_guard lock(mutex);
    auto it = companies.find(user);
    if (it == companies.end()) return std::string();
    for (const auto& c : it->second)
      if (c.value("org_id", "") == org) return c.value("role", std::string("member"));
    return std::string();
  });
  novra::testing::serve_company_setup(cloud, setup);
  auto setup_done = [&setup](nlohmann::json list) {
    for (auto& c : list)
      if (c.is_object() && setup.completed(c.value("org_id", ""))) c["setup_completed"] = true;
    return list;
  };
  cloud.set_rpc("my_companies", [&](const nlohmann::json&, const std::string& user) {
    nlohmann::json list = nlohmann::json::array();
    {
      std::lock_guard lock(mutex);
      if (auto it = companies.find(user); it != companies.end()) list = it->second;
    }
    std::string body = setup_done(std::move(list)).dump();  // outside the lock: the setup takes it
    return std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>{200, body, {}};
  });
  // The company functions take the caller's role from the same lists, or
  // from the members of the company `cloudcompany` started.
  novra::testing::FakeCompanyDesk desk([&](const std::string& user, const std::string& org) {
    std::lock_guard lock(mutex);
    auto it = companies.find(user);
    if (it != companies.end() && it->second.is_array())
      for (const auto& c : it->second)
        if (c.is_object() && c.value("org_id", "") == org) return c.value("role", "member");
    return company ? company->role_of(user, org) : std::string();
  });
  desk.serve(cloud);
  cloud.set_rpc("set_active_org", [](const nlohmann::json&, const std::string&) {
    return std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>{200, "null", {}};
  });
  std::cout << nlohmann::json{{"cloud", cloud.base_url()},
                              {"publishableKey", novra::testing::FakeCloud::kPublishableKey},
                              {"team", team.base_url()},
                              {"teamToken", team.token()}}.dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "code") {
      std::cout << cloud.code_for(rest).value_or("") << std::endl;
    } else if (verb == "companies") {
      auto gap = rest.find(' ');
      auto user = cloud.user_id_for(rest.substr(0, gap));
      auto list = nlohmann::json::parse(gap == std::string::npos ? "" : rest.substr(gap + 1), nullptr, false);
      if (user && !list.is_discarded()) {
        std::lock_guard lock(mutex);
        companies[*user] = list;
      }
      std::cout << (user && !list.is_discarded() ? "ok" : "unknown user or bad list") << std::endl;
    } else if (verb == "account") {
      std::istringstream words(rest);
      std::string user, password, role;
      words >> user >> password >> role;
      team.add_account(user, password, role.empty() ? "member" : role);
      std::cout << "ok" << std::endl;
    } else if (verb == "admin") {
      auto gap = rest.find(' ');
      team.add_account(rest.substr(0, gap), gap == std::string::npos ? "" : rest.substr(gap + 1), "admin");
      std::cout << "ok" << std::endl;
    } else if (verb == "session") {
      std::cout << team.member_session(rest) << std::endl;
    } else if (verb == "mustchange") {
      team.require_new_password(rest);
      std::cout << "ok" << std::endl;
    } else if (verb == "firstrun") {
      team.set_first_run(true);
      std::cout << "ok" << std::endl;
    } else if (verb == "domain") {
      team.set_approved_domain(rest);
      std::cout << "ok" << std::endl;
    } else if (verb == "plugin") {
      std::istringstream words(rest);
      std::string id, version, file;
      words >> id >> version >> file;
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      team.add_plugin(id, version, bytes);
      std::cout << (in || !bytes.empty() ? "ok" : "unreadable package") << std::endl;
    } else if (verb == "catalog") {
      team.set_catalog(rest);
      std::cout << "ok" << std::endl;
    } else if (verb == "notifications") {
      team.set_notifications(rest);
      std::cout << "ok" << std::endl;
    } else if (verb == "teams") {
      team.set_teams(rest);
      std::cout << "ok" << std::endl;
    } else if (verb == "directory") {
      team.set_directory(rest);
      std::cout << "ok" << std::endl;
    } else if (verb == "sideload") {
      team.set_can_sideload({200, nlohmann::json{{"canSideload", rest == "true"}}.dump()});
      std::cout << "ok" << std::endl;
    } else if (verb == "me") {
      team.set_me_reply({200, rest});
      std::cout << "ok" << std::endl;
    } else if (verb == "push") {
      auto gap = rest.find(' ');
      team.push_stream_event(rest.substr(0, gap), gap == std::string::npos ? "" : rest.substr(gap + 1));
      std::cout << "ok" << std::endl;
    } else if (verb == "fault") {
      std::istringstream words(rest);
      std::string method, path;
      int status = 500;
      words >> method >> path >> status;
      team.add_fault(method, path, {status, R"({"error":"injected"})"});
      std::cout << "ok" << std::endl;
    } else if (verb == "cloudfault") {
      std::istringstream words(rest);
      novra::testing::Fault fault;
      words >> fault.method >> fault.path_prefix >> fault.status >> fault.times;
      fault.body = R"({"message":"injected"})";
      cloud.add_fault(fault);
      std::cout << "ok" << std::endl;
    } else if (verb == "cloudhold") {
      std::istringstream words(rest);
      novra::testing::Fault fault;
      words >> fault.method >> fault.path_prefix;
      fault.kind = novra::testing::FaultKind::held;
      cloud.add_fault(fault);
      std::cout << "ok" << std::endl;
    } else if (verb == "cloudrelease") {
      cloud.release_held();
      std::cout << "ok" << std::endl;
    } else if (verb == "cloudcount") {
      std::istringstream words(rest);
      std::string method, prefix;
      words >> method >> prefix;
      std::cout << cloud.count(method, prefix) << std::endl;
    } else if (verb == "cloudbodies") {
      std::istringstream words(rest);
      std::string method, prefix;
      words >> method >> prefix;
      auto list = nlohmann::json::array();
      for (const auto& r : cloud.requests())
        if (r.method == method && r.target.starts_with(prefix)) list.push_back(r.body);
      std::cout << list.dump() << std::endl;
    } else if (verb == "cloudrpcbodies") {
      auto list = nlohmann::json::array();
      for (const auto& r : cloud.requests())
        if (r.method == "POST" && r.target == "/rest/v1/rpc/" + rest) list.push_back(r.body);
      std::cout << list.dump() << std::endl;
    } else if (verb == "cloudrpc") {
      auto gap = rest.find(' ');
      std::string answer = gap == std::string::npos ? "null" : rest.substr(gap + 1);
      cloud.set_rpc(rest.substr(0, gap), [answer](const nlohmann::json&, const std::string&) {
        return std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>{200, answer, {}};
      });
      std::cout << "ok" << std::endl;
    } else if (verb == "companyrequest" || verb == "filing") {
      auto gap = rest.find(' ');
      auto item = nlohmann::json::parse(gap == std::string::npos ? "" : rest.substr(gap + 1), nullptr, false);
      if (item.is_object()) {
        if (verb == "filing") desk.add_filing(rest.substr(0, gap), item);
        else desk.add_request(rest.substr(0, gap), item);
      }
      std::cout << (item.is_object() ? "ok" : "bad record") << std::endl;
    } else if (verb == "cloudobject") {
      std::istringstream words(rest);
      std::string bucket, path;
      words >> bucket >> path;
      auto bytes = cloud.object(bucket, path);
      std::cout << (bytes ? std::to_string(bytes->size()) : std::string("none")) << std::endl;
    } else if (verb == "cloudcompany") {
      auto started = std::make_unique<novra::testing::FakeCompany>(cloud, rest);
      std::lock_guard lock(mutex);  // the desk reads roles from it
      company = std::move(started);
      std::cout << "ok" << std::endl;
    } else if (verb == "cloudmember") {
      std::istringstream words(rest);
      std::string email, handle, role;
      words >> email >> handle >> role;
      auto user = cloud.user_id_for(email);
      if (company && user) company->add_member(*user, handle, role);
      std::cout << (company && user ? "ok" : "no company or unknown user") << std::endl;
    } else if (verb == "setup") {
      std::cout << setup.record(rest).dump() << std::endl;
    } else if (verb == "mfacode") {
      std::cout << team.mfa_code(rest) << std::endl;
    } else if (verb == "mfarequired") {
      team.set_mfa_required(rest == "true");
      std::cout << "ok" << std::endl;
    } else if (verb == "vaultasset") {
      std::istringstream words(rest);
      std::string id, owner, name;
      int locked = 0;
      words >> id >> owner >> locked;
      std::getline(words >> std::ws, name);
      team.add_vault_asset(id, name, owner, locked != 0);
      std::cout << "ok" << std::endl;
    } else if (verb == "count" || verb == "bodies") {
      std::istringstream words(rest);
      std::string method, prefix;
      words >> method >> prefix;
      if (verb == "count") {
        std::cout << team.count(method, prefix) << std::endl;
      } else {
        auto list = nlohmann::json::array();
        for (const auto& r : team.requests())
          if (r.method == method && r.target.starts_with(prefix)) list.push_back(r.body);
        std::cout << list.dump() << std::endl;
      }
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  cloud.stop();  // its handlers use what lives in this function
  return 0;
}
