/*
 * Plays the company-setup backend from memory, with one record per company. serve_company_setup
 * registers every name in kNames on the cloud and forwards each call to FakeCompanySetup::call,
 * which takes the mutex and hands over to State::answer. That checks the company and the caller's
 * role, then runs the branch for the function name. Changes that succeed are also logged in the
 * company's `calls`, which tests read back through record.
 */
#include "tests/fake_cloud/fake_company_setup.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <regex>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra::testing {

namespace {

using Answer = std::pair<int, std::string>;
using json = nlohmann::json;

constexpr std::array<std::string_view, 8> kSteps = {"welcome", "company", "about", "teams",
                                                     "chips",   "domain",  "details", "invite"};
constexpr std::array<std::string_view, 8> kSectors = {"animation", "architecture", "design", "film",
                                                      "games",     "music",        "photography", "other"};
constexpr std::array<std::string_view, 3> kRoles = {"member", "admin", "guest"};
constexpr std::array<std::string_view, 3> kPolicies = {"invite_only", "request", "auto"};
constexpr std::array<std::string_view, 7> kLegalForms = {"sole_trader", "partnership", "limited", "public_limited",
                                                         "cooperative", "nonprofit",   "other"};
// Serves both as the filter in call and as the list of handlers to register. A new function needs
// an entry here and a branch in State::answer, because a name without a branch ends up in the
// create_invites code.
constexpr std::array<std::string_view, 14> kNames = {
    "get_setup",       "save_setup_step",       "complete_setup",         "update_company",    "upsert_teams",
    "create_invites",  "add_domain",            "set_org_chips",          "get_company_profile",
    "save_company_profile", "set_company_legal_form", "admin_set_company_logo", "admin_set_company_background",
    "update_my_profile"};

// Anything but a string fails, so an argument left out, which callers pass as null, is refused
// like an unknown word.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, const json& v) {
  return v.is_string() && std::find(list.begin(), list.end(), v.get<std::string>()) != list.end();
}

Answer refuse(int status, std::string_view code, std::string message) {
  return {status, json{{"code", code}, {"message", std::move(message)}, {"details", nullptr}, {"hint", nullptr}}.dump()};
}
Answer invalid(std::string message) { return refuse(400, "22023", std::move(message)); }

// Trims the value, so blank text counts as missing: "  Ada \n" has b = 2 and e = 4, and substr(2,
// 3) gives "Ada".
std::string text_of(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return "";
  std::string s = it->get<std::string>();
  auto b = s.find_first_not_of(" \t\n");
  auto e = s.find_last_not_of(" \t\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold for bytes outside ASCII;
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct FakeCompanySetup::State {
  RoleOf role_of;
  mutable std::mutex mutex;
  struct Company {
    // Steps in the order they were first saved, without repeats.
    std::vector<std::string> done;
    json skipped = json::object();  // by step: whether it was last saved as skipped
    // The step saved last, empty until the first save.
    std::optional<std::string> step;
    bool completed = false;
    json company = json::object();
    json teams = json::array();
    json chips = json::array();
    json domains = json::array();
    json profile = json::object();
    // Grows by one with each accepted profile save; a save must send the current number.
    int version = 0;
    json legal_form = nullptr;
    json invites = json::array();
    json logo = nullptr;
    json background = nullptr;
    json people = json::object();  // by user: what update_my_profile set
    // Only calls that went through ok: the two reads and all refusals are left out.
    json calls = json::array();
  };
  std::map<std::string, Company> companies;
  // Shared by all companies, so an invitation id is unique across the whole fake.
  int invite_clock = 0;

  // Expects the mutex to be held by the caller. role_of therefore runs under the lock and must not
  // call back into call, record or completed, which would deadlock.
  Answer answer(const std::string& name, const json& args, const std::string& user) {
    if (!args.is_object() || !args.contains("p_org") || !args["p_org"].is_string())
      return invalid("p_org is required");
    const std::string org = args["p_org"].get<std::string>();
    const std::string role = role_of(user, org);
    if (role.empty()) return refuse(403, "42501", "you are not a member of this company");
    // update_my_profile concerns the caller's own entry, so any role in the company may use it.
    if (name != "update_my_profile" && role != "owner" && role != "admin")
      return refuse(403, "42501", "only owners and administrators can set up the company");
    // Created only after the role checks, so a stranger's call leaves no record. A member's call
    // creates one even if its arguments are refused below.
    Company& c = companies[org];
    // Each branch that changes something returns through this, after the change, so the log keeps
    // the order in which changes took effect.
    auto ok = [&](json body) -> Answer {
      c.calls.push_back({{"fn", name}, {"args", args}});
      return {200, body.dump()};
    };

    if (name == "get_setup") {
      json steps = json::array();
      for (const auto& s : c.done) steps.push_back({{"step", s}, {"skipped", c.skipped.value(s, false)}});
      return {200, json{{"step", c.step ? json(*c.step) : json(nullptr)}, {"done", c.done}, {"steps", steps},
                        {"completed", c.completed}, {"domain", nullptr}}.dump()};
    }
    if (name == "get_company_profile") return {200, json{{"profile", c.profile}, {"version", c.version}}.dump()};
    if (name == "save_setup_step") {
      // Both arguments are checked before anything is stored, and the check also proves that the
      // key exists: operator[] on a const json must not be given a missing key.
      if (!one_of(kSteps, args.value("p_step", json()))) return invalid("unknown setup step");
      if (!args.value("p_skipped", json()).is_boolean()) return invalid("p_skipped must be true or false");
      std::string step = args["p_step"].get<std::string>();
      // Saving a step again keeps its place in `done` but updates its skipped flag and makes it
      // the current step. Saving welcome, company, welcome leaves done = [welcome, company] and
      // step = welcome.
      if (std::find(c.done.begin(), c.done.end(), step) == c.done.end()) c.done.push_back(step);
      c.skipped[step] = args["p_skipped"].get<bool>();
      c.step = step;
      return ok(json{{"step", step}});
    }
    if (name == "complete_setup") {
      c.completed = true;
      return ok(json{{"completed", true}});
    }
    if (name == "update_company") {
      std::string company_name = text_of(args, "p_name");
      if (company_name.empty()) return invalid("the company needs a name");
      if (company_name.size() > 80) return invalid("the company name is at most 80 characters");
      // value() returns a copy; binding it to a const reference keeps that copy alive to the end
      // of the block.
      const json& sector = args.value("p_sector", json());
      if (!sector.is_null() && !one_of(kSectors, sector)) return invalid("unknown sector");
      if (sector == "other" && text_of(args, "p_sector_other").empty()) return invalid("say which sector");
      const json& logo = args.value("p_logo_path", json());
      // Images are tied to a company by path prefix: for org "acme", "acme/logo/a.png" passes and
      // "beta/logo/a.png" does not. Null means no logo.
      if (!logo.is_null() && !(logo.is_string() && logo.get<std::string>().starts_with(org + "/logo/")))
        return invalid("the logo is not one of this company's images");
      // Replaces the whole record, so an optional field that is left out becomes null instead of
      // keeping its earlier value.
      c.company = {{"name", company_name},       {"sector", sector},
                   {"sector_other", args.value("p_sector_other", json())}, {"size", args.value("p_size", json())},
                   {"studio_type", args.value("p_studio_type", json())},   {"logo_path", logo}};
      return ok(c.company);
    }
    if (name == "update_my_profile") {
      // A display name that is absent or null is accepted; one that is sent but blank is refused.
      if (text_of(args, "p_display_name").empty() && !args.value("p_display_name", json()).is_null())
        return invalid("the display name cannot be empty");
      c.people[user] = {{"display_name", args.value("p_display_name", json())},
                        {"job_title", args.value("p_job_title", json())}};
      return ok(c.people[user]);
    }
    if (name == "upsert_teams") {
      const json& teams = args.value("p_teams", json());
      if (!teams.is_array()) return invalid("p_teams must be a list");
      for (const auto& t : teams) {
        if (!t.is_object() || text_of(t, "name").empty()) return invalid("every team needs a name");
        std::string key = lower(text_of(t, "name"));
        // Teams match by name regardless of case, and the newest row wins: "Art" followed by "ART"
        // leaves one team spelled "ART". The search also covers rows added earlier in this call,
        // so repeats within one list merge too. Teams not in the list stay.
        auto same = std::find_if(c.teams.begin(), c.teams.end(), [&](const json& e) { return lower(e["name"]) == key; });
        json row = {{"name", text_of(t, "name")}, {"description", t.value("description", json())}};
        if (same == c.teams.end()) c.teams.push_back(row);
        else *same = row;
      }
      return ok(c.teams);
    }
    if (name == "set_org_chips") {
      const json& chips = args.value("p_chips", json());
      if (!chips.is_array()) return invalid("p_chips must be a list");
      // One letter plus up to 63 more characters, so an id has 1 to 64.
      static const std::regex id("^[a-z][a-z0-9-]{0,63}$");
      for (const auto& chip : chips)
        if (!chip.is_string() || !std::regex_match(chip.get<std::string>(), id)) return invalid("invalid chip id");
      // The list is swapped whole, and only once every id has passed; an empty list clears the
      // chips.
      c.chips = chips;
      return ok(c.chips);
    }
    if (name == "add_domain") {
      std::string domain = lower(text_of(args, "p_domain"));
      // One or more dot-ended labels of up to 63 characters that neither start nor end with a
      // dash, then a final label of letters: "mail.example.org" passes, "example" and "-a.org" do
      // not.
      static const std::regex shape("^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63}$");
      if (!std::regex_match(domain, shape)) return invalid("not an e-mail domain");
      if (!one_of(kPolicies, args.value("p_join_policy", json()))) return invalid("unknown join policy");
      // A domain belongs to one company at most. The caller's own company is skipped, so that
      // adding the domain again can change its join policy.
      for (const auto& [other, held] : companies)
        if (other != org)
          for (const auto& d : held.domains)
            if (d["domain"] == domain) return refuse(409, "23505", "that domain belongs to another company");
      auto same = std::find_if(c.domains.begin(), c.domains.end(), [&](const json& d) { return d["domain"] == domain; });
      json row = {{"domain", domain}, {"join_policy", args["p_join_policy"]}, {"verified", false}};
      if (same == c.domains.end()) c.domains.push_back(row);
      else *same = row;
      return ok(row);
    }
    if (name == "save_company_profile") {
      const json& profile = args.value("p_profile", json());
      const json& version = args.value("p_version", json());
      if (!profile.is_object()) return invalid("p_profile must be an object");
      if (!version.is_number_integer()) return invalid("p_version must be a whole number");
      // Guards against lost updates: the first save sends 0 and gets back 1, and a second editor
      // still sending 0 gets 409 and must reload.
      if (version.get<int>() != c.version)
        return refuse(409, "40001", "the company profile was changed meanwhile; reload it and try again");
      c.profile = profile;
      ++c.version;
      return ok(json{{"version", c.version}});
    }
    if (name == "set_company_legal_form") {
      if (!one_of(kLegalForms, args.value("p_legal_form", json()))) return invalid("unknown legal form");
      if (args["p_legal_form"] == "other" && text_of(args, "p_legal_form_other").empty())
        return invalid("say which legal form");
      c.legal_form = {{"legal_form", args["p_legal_form"]}, {"other", args.value("p_legal_form_other", json())}};
      return ok(c.legal_form);
    }
    if (name == "admin_set_company_logo") {
      std::string path = text_of(args, "p_path");
      if (!path.starts_with(org + "/logo/")) return invalid("the logo is not one of this company's images");
      c.logo = path;
      return ok(json{{"logo_path", path}});
    }
    if (name == "admin_set_company_background") {
      const json& mode = args.value("p_mode", json());
      static const std::regex colour("^#[0-9a-f]{6}$");
      // A missing mode is null, equals neither word and is refused below. Colours are checked only
      // for "colour": "#1a2b3c" passes, "#1A2B3C" does not.
      if (mode == "colour") {
        std::string light = text_of(args, "p_light"), dark = text_of(args, "p_dark");
        if (!std::regex_match(light, colour) || !std::regex_match(dark, colour))
          return invalid("a company colour is # and six lower-case hexadecimal digits");
      } else if (mode != "default") {
        return invalid("unknown background mode");
      }
      c.background = {{"mode", mode}, {"light", args.value("p_light", json())}, {"dark", args.value("p_dark", json())}};
      return ok(c.background);
    }
    // create_invites
    const json& rows = args.value("p_rows", json());
    // call lets through only names from kNames and the others have returned by now, so this is
    // create_invites.
    if (!rows.is_array() || rows.empty()) return invalid("p_rows must be a list of invitations");
    static const std::regex email("^[^\\s@]+@([a-z0-9-]+\\.)+[a-z]{2,63}$");
    // All rows are checked before the first invitation is made, so a refused list stores nothing
    // and uses up no ids.
    for (const auto& r : rows) {
      if (!r.is_object() || !std::regex_match(lower(text_of(r, "email")), email)) return invalid("not an e-mail address");
      if (!one_of(kRoles, r.value("role", json()))) return invalid("an invitation's role is member, admin or guest");
    }
    json made = json::array();
    for (const auto& r : rows) {
      // Each row gets its own invitation, even for a repeated address: two equal rows on a new
      // fake become invite-1 and invite-2.
      json invite = {{"id", "invite-" + std::to_string(++invite_clock)}, {"email", lower(text_of(r, "email"))},
                     {"role", r["role"]}, {"status", "pending"}};
      c.invites.push_back(invite);
      made.push_back(invite);
    }
    return ok(made);
  }
};

FakeCompanySetup::FakeCompanySetup(RoleOf role_of) : state_(std::make_unique<State>()) {
  state_->role_of = std::move(role_of);
}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
FakeCompanySetup::~FakeCompanySetup() = default;

std::optional<std::pair<int, std::string>> FakeCompanySetup::call(const std::string& name, const nlohmann::json& args,
                                                                  const std::string& user) {
  // Checked without the lock, since kNames is constant.
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->answer(name, args, user);
}

// Returns a copy made under the lock, or null while no permitted call has reached the company.
nlohmann::json FakeCompanySetup::record(const std::string& org) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->companies.find(org);
  if (it == state_->companies.end()) return nullptr;
  const auto& c = it->second;
  return {{"done", c.done},       {"completed", c.completed}, {"company", c.company},   {"teams", c.teams},
          {"chips", c.chips},     {"domains", c.domains},     {"profile", c.profile},   {"version", c.version},
          {"legal_form", c.legal_form}, {"invites", c.invites}, {"logo", c.logo},     {"background", c.background},
          {"people", c.people},   {"calls", c.calls}};
}

bool FakeCompanySetup::completed(const std::string& org) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->companies.find(org);
  return it != state_->companies.end() && it->second.completed;
}

void serve_company_setup(FakeCloud& cloud, FakeCompanySetup& setup) {
  for (std::string_view name : kNames) {
    // The handler keeps its own copy of the name but only a reference to `setup`, which must
    // outlive the handlers. Dereferencing the result is sound because each name comes from kNames,
    // so call always returns an answer.
    cloud.set_rpc(std::string(name), [&setup, name = std::string(name)](const nlohmann::json& args, const std::string& user) {
      auto [status, body] = *setup.call(name, args, user);
      return std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>{status, body, {}};
    });
  }
}

}  // namespace novra::testing
