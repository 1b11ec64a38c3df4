#include "tests/fake_cloud/fake_company.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra::testing {

using json = nlohmann::json;

namespace {

struct Refusal {
  int status;
  std::string code;
  std::string message;
};
using Result = std::expected<json, Refusal>;
using Answer = std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>;

// PostgREST's statuses for the SQL states raised.
std::unexpected<Refusal> denied(std::string m) { return std::unexpected(Refusal{403, "42501", std::move(m)}); }
std::unexpected<Refusal> invalid(std::string m) { return std::unexpected(Refusal{400, "22023", std::move(m)}); }
std::unexpected<Refusal> missing(std::string m) { return std::unexpected(Refusal{404, "P0002", std::move(m)}); }
std::unexpected<Refusal> taken(std::string m) { return std::unexpected(Refusal{409, "23505", std::move(m)}); }
std::unexpected<Refusal> dangling(std::string m) { return std::unexpected(Refusal{409, "23503", std::move(m)}); }
std::unexpected<Refusal> broken_rule(std::string m) { return std::unexpected(Refusal{400, "P0001", std::move(m)}); }

Answer to_answer(const Result& r) {
  if (r) return {200, r->dump(), {}};
  json body = {{"code", r.error().code}, {"message", r.error().message}, {"details", nullptr}, {"hint", nullptr}};
  return {r.error().status, body.dump(), {}};
}

std::optional<std::string> text(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

// A required text argument that is not blank.
std::expected<std::string, Refusal> required(const json& args, const char* key) {
  auto t = text(args, key);
  if (!t || t->find_first_not_of(" \t\n") == std::string::npos) return invalid(fmt::format("{} is required", key));
  return *t;
}

// An optional text argument: absent or null is none, anything else but text is refused.
std::expected<std::optional<std::string>, Refusal> optional_text(const json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::optional<std::string>{};
  if (!args[key].is_string()) return invalid(fmt::format("{} must be text", key));
  return std::optional<std::string>{args[key].get<std::string>()};
}

std::expected<json, Refusal> object_arg(const json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_object()) return invalid(fmt::format("{} must be an object", key));
  return args[key];
}

json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

bool is_colour(const std::string& c) {
  return c.size() == 7 && c[0] == '#' && std::all_of(c.begin() + 1, c.end(), [](char x) { return std::isxdigit(static_cast<unsigned char>(x)); });
}

constexpr std::string_view kFunctions[] = {"hr_manager", "payroll_preparer", "payroll_approver", "finance", "it"};
constexpr std::string_view kMyFields[] = {"displayName", "status", "title", "interests", "desiredToLearn",
                                          "portfolioUrl", "portfolioAssets", "personalEmail"};
constexpr std::string_view kAdminFields[] = {"displayName", "status", "title", "role", "rank", "category", "startDate", "teamId"};
constexpr std::string_view kGrantKinds[] = {"team", "subteam", "user", "function"};

template <typename List>
bool among(const List& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// One request of a business chip's API as the envelope functions carry it.
struct Envelope {
  std::string method;
  std::string path;
  json body;
};

json http_reply(int status, json body) { return {{"status", status}, {"body", std::move(body)}}; }

std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) out.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

bool is_base64(const std::string& s) {
  if (s.size() % 4 != 0) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; });
}

}  // namespace

struct FakeCompany::State {
  std::mutex mutex;  // guards everything below
  std::string org;
  struct Member {
    std::string user_id;
    std::string handle;
    std::string role;
    json profile = json::object();
    json private_record = json::object();
    std::vector<std::string> functions;
  };
  std::vector<Member> members;
  struct Team {
    std::string id, name;
    std::optional<std::string> description, lead;
    bool sub = false;
    std::set<std::string> subs;  // attached sub-teams of a team
  };
  std::vector<Team> teams;
  std::vector<json> categories, ranks, skill_categories, tags, skills;
  std::map<std::string, json> chips;  // id -> {id, accessLevel, grants, teamConfig, notifyScopes}
  std::map<std::string, json> my_chip_config;  // "<user>|<chip>"
  std::map<std::string, json> data;  // "<chip>|<collection>|<id>" -> {body, acl, revision}
  std::optional<std::string> flow_owner;
  bool flow_on = true;
  std::map<std::string, std::vector<std::string>> flow_docs;  // doc id -> stored file paths
  std::vector<std::string> flow_garbage;
  std::map<std::string, std::vector<json>> contracts;  // by handle
  json company_facts = json::object();
  int facts_version = 1;
  std::map<std::string, json> person_forms;  // "<handle>|<form>" -> {answers, overrides}
  json agent_settings = {{"enabled", false}, {"writesEnabled", false}};
  std::vector<json> agent_connections, agent_audit;
  std::map<std::string, json> tickets;
  std::vector<json> trash;     // {plugin, what, collection, id, record}
  int next_id = 1;

  std::string new_id(std::string_view kind) { return fmt::format("{}-{}", kind, next_id++); }

  Member* member_by_user(const std::string& user) {
    for (auto& m : members)
      if (m.user_id == user) return &m;
    return nullptr;
  }
  Member* member_by_handle(std::string_view handle) {
    for (auto& m : members)
      if (m.handle == handle) return &m;
    return nullptr;
  }
  Team* team_by_id(std::string_view id) {
    for (auto& t : teams)
      if (t.id == id) return &t;
    return nullptr;
  }

  // The caller as a member of the company the call names.
  std::expected<Member*, Refusal> caller(const json& args, const std::string& user) {
    auto org_arg = text(args, "p_org");
    if (!org_arg) return invalid("p_org is required");
    Member* m = member_by_user(user);
    if (*org_arg != org || !m) return denied("not a member of this company");
    return m;
  }
  std::expected<Member*, Refusal> admin(const json& args, const std::string& user) {
    auto m = caller(args, user);
    if (!m) return std::unexpected(m.error());
    if ((*m)->role != "admin") return denied("only the company's administrators can do this");
    return *m;
  }

  json person_json(const Member& m) const {
    json p = m.profile;
    p["id"] = m.handle;
    p["username"] = m.handle;
    p["role"] = m.role;
    return p;
  }
  json team_json(const Team& t) const {
    json subs = json::array();
    for (const auto& s : t.subs) subs.push_back(s);
    json j = {{"id", t.id}, {"name", t.name}, {"description", nullable(t.description)}, {"lead", nullable(t.lead)}, {"sub", t.sub}};
    if (!t.sub) j["subTeams"] = subs;
    return j;
  }

  // A record of a named list by id, P0002 when there is none.
  static std::expected<json*, Refusal> find_in(std::vector<json>& list, const json& args, std::string_view what) {
    auto id = text(args, "p_id");
    if (!id) return invalid("p_id is required");
    for (auto& r : list)
      if (r["id"] == *id) return &r;
    return missing(fmt::format("no such {}", what));
  }
  static bool name_taken(const std::vector<json>& list, const char* key, const std::string& name, const std::string& except = "") {
    return std::any_of(list.begin(), list.end(), [&](const json& r) { return r[key] == name && r["id"] != except; });
  }

  Result handle(std::string_view fn, const json& args, const std::string& user);
  Result flow_http(const Envelope& e, Member& me);
  Result papers_http(const Envelope& e, Member& me);
};

FakeCompany::FakeCompany(FakeCloud& cloud, std::string org_id) : state_(std::make_shared<State>()) {
  state_->org = std::move(org_id);
  for (const char* name : {"Concept", "Modelling"})
    state_->categories.push_back({{"id", state_->new_id("cat")}, {"name", name}, {"kind", "discipline"}});
  // Stored flow files are named "<org>/<sha256>".
  state_->flow_docs["doc-brief"] = {state_->org + "/" + std::string(64, 'a'), state_->org + "/" + std::string(64, 'b')};
  state_->flow_docs["doc-keep"] = {state_->org + "/" + std::string(64, 'c')};
  state_->chips["flow"] = {{"id", "flow"}, {"accessLevel", "everyone"}, {"grants", json::array()}};
  state_->chips["hr"] = {{"id", "hr"}, {"accessLevel", "restricted"},
                         {"grants", json::array({{{"kind", "function"}, {"ref", "hr_manager"}}})}};
  constexpr std::string_view kNames[] = {
      "get_me", "list_profiles", "list_directory", "team_directory", "update_my_details", "update_my_profile", "my_skills",
      "admin_update_person", "remove_person", "read_person_private", "list_functions", "set_functions", "set_team_lead",
      "admin_list_teams", "list_sub_teams", "create_team", "update_team", "delete_team", "attach_sub_team", "detach_sub_team",
      "list_categories", "create_category", "update_category", "delete_category", "add_default_categories", "list_ranks",
      "create_rank", "update_rank", "reorder_ranks", "delete_rank", "list_skill_categories", "create_skill_category",
      "update_skill_category", "delete_skill_category", "list_tags", "create_tag", "delete_tag", "list_all_skills",
      "set_person_skill", "set_person_skill_tier", "remove_person_skill", "admin_list_chips", "admin_set_chip",
      "admin_set_chip_grants", "set_my_chip_config", "pd_put", "pd_set_acl", "get_flow_owner", "transfer_flow_owner",
      "flow_http", "papers_http", "gov_forms_current", "gov_form_company_facts", "gov_form_save_company_facts",
      "gov_form_person", "gov_form_save_person", "gov_form_save_overrides", "agent_settings", "agent_settings_set",
      "agent_connections_list", "agent_connection_revoke", "agent_audit_list", "support_create_ticket", "support_attach",
      "support_attachment", "support_set_status", "support_rate", "support_whatsapp_consent", "pd_delete", "chip_trash",
      "chip_trash_restore"};
  std::weak_ptr<State> weak = state_;
  for (std::string_view name : kNames) {
    cloud.set_rpc(std::string(name), [weak, fn = std::string(name)](const json& args, const std::string& user) -> Answer {
      auto s = weak.lock();
      if (!s) return {404, R"({"code":"PGRST202","message":"no such function"})", {}};
      std::lock_guard lock(s->mutex);
      return to_answer(s->handle(fn, args, user));
    });
  }
}

FakeCompany::~FakeCompany() = default;

std::string FakeCompany::role_of(const std::string& user_id, const std::string& org_id) const {
  std::lock_guard lock(state_->mutex);
  if (org_id != state_->org) return "";
  const State::Member* m = state_->member_by_user(user_id);
  return m ? m->role : "";
}

void FakeCompany::add_member(const std::string& user_id, const std::string& handle, const std::string& role) {
  std::lock_guard lock(state_->mutex);
  State::Member m{user_id, handle, role};
  m.profile = {{"displayName", handle}, {"title", nullptr}, {"status", "active"}};
  m.private_record = {{"homeAddress", fmt::format("{} Street 1", handle)}, {"emergencyContacts", json::array({"+1 555 0100"})}};
  state_->members.push_back(std::move(m));
  if (!state_->flow_owner) state_->flow_owner = handle;
}

Result FakeCompany::State::handle(std::string_view fn, const json& args, const std::string& user) {
  if (!args.is_object()) return invalid("arguments must be an object");
  if (fn == "gov_forms_current") {
    if (!member_by_user(user)) return denied("not a member of any company");
    return json::array({{{"id", "td4"}, {"name", "TD4 employee declaration"}}, {{"id", "nis1"}, {"name", "NIS registration"}}});
  }
  // The support desk knows a ticket by its id, and only its author may act on it.
  if (fn == "support_attach" || fn == "support_attachment" || fn == "support_set_status" || fn == "support_rate" ||
      fn == "support_whatsapp_consent") {
    auto id = required(args, "p_id");
    if (!id) return std::unexpected(id.error());
    if (fn == "support_attachment") {
      for (auto& [tid, t] : tickets)
        for (const auto& a : t["attachments"])
          if (a["id"] == *id) {
            if (t["user"] != user) return denied("not your ticket");
            return a;
          }
      return missing("no such attachment");
    }
    auto it = tickets.find(*id);
    if (it == tickets.end()) return missing("no such ticket");
    json& t = it->second;
    if (t["user"] != user) return denied("not your ticket");
    if (fn == "support_attach") {
      auto name = required(args, "p_name");
      if (!name) return std::unexpected(name.error());
      auto mime = text(args, "p_mime").value_or("");
      auto data = text(args, "p_data");
      std::string ext = name->find('.') == std::string::npos ? "" : name->substr(name->rfind('.') + 1);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      constexpr std::string_view kExt[] = {"png", "jpg", "jpeg", "gif", "webp", "pdf", "txt", "log", "csv", "json", "zip"};
      bool typed = among(kExt, ext) || mime.starts_with("image/") || mime.starts_with("text/") || mime == "application/pdf" ||
                   mime == "application/json" || mime == "application/zip";
      if (!typed) return invalid("attach an image, PDF, text or zip file");
      if (!data || !is_base64(*data)) return invalid("p_data must be base64");
      if (data->size() / 4 * 3 > 4 * 1024 * 1024 + 3) return std::unexpected(Refusal{413, "54000", "attachment over 4 MB"});
      json a = {{"id", new_id("att")}, {"name", *name}, {"mime", mime}, {"data", *data}};
      t["attachments"].push_back(a);
      return json{{"id", a["id"]}};
    }
    if (fn == "support_set_status") {
      auto action = required(args, "p_action");
      if (!action) return std::unexpected(action.error());
      if (*action == "close") {
        if (t["status"] == "closed") return broken_rule("the ticket is already closed");
        t["status"] = "closed";
      } else if (*action == "reopen") {
        if (t["status"] != "closed") return broken_rule("only a closed ticket can be reopened");
        t["status"] = "open";
      } else {
        return invalid("p_action must be close or reopen");
      }
      return json{{"id", *id}, {"status", t["status"]}};
    }
    if (fn == "support_rate") {
      if (!args.contains("p_csat") || !args["p_csat"].is_number_integer() || args["p_csat"].get<int>() < 1 || args["p_csat"].get<int>() > 5)
        return invalid("p_csat must be a whole number from 1 to 5");
      if (t["status"] != "closed") return broken_rule("rate a ticket once it is closed");
      auto comment = optional_text(args, "p_comment");
      if (!comment) return std::unexpected(comment.error());
      t["csat"] = args["p_csat"];
      t["comment"] = nullable(*comment);
      return json{{"id", *id}, {"csat", t["csat"]}, {"comment", t["comment"]}};
    }
    if (!args.contains("p_consent") || !args["p_consent"].is_boolean()) return invalid("p_consent must be true or false");
    if (t["contact"].value("method", "") != "whatsapp") return broken_rule("the ticket asks for no WhatsApp contact");
    t["whatsappConsent"] = args["p_consent"];
    return json{{"id", *id}, {"whatsappConsent", t["whatsappConsent"]}};
  }

  auto me_or = caller(args, user);
  if (!me_or) return std::unexpected(me_or.error());
  Member& me = **me_or;
  auto need_admin = [&]() -> std::expected<void, Refusal> {
    if (me.role != "admin") return denied("only the company's administrators can do this");
    return {};
  };
#define ADMIN_ONLY()                                  \
  if (auto ok = need_admin(); !ok) return std::unexpected(ok.error())
#define TAKE(var, expr)                             \
  auto var##_or = (expr);                           \
  if (!var##_or) return std::unexpected(var##_or.error()); \
  auto& var = *var##_or

  if (fn == "support_create_ticket") {
    TAKE(ticket, object_arg(args, "p_ticket"));
    if (ticket.value("subject", "").empty()) return invalid("a ticket needs a subject");
    std::string id = new_id("ticket");
    tickets[id] = {{"id", id}, {"user", user}, {"status", "open"}, {"subject", ticket["subject"]},
                   {"contact", ticket.value("contact", json::object())}, {"attachments", json::array()}};
    return json{{"id", id}};
  }
  if (fn == "get_me") {
    json p = person_json(me);
    p["functions"] = me.functions;
    p["mfa"] = {{"required", false}};
    return p;
  }
  if (fn == "list_profiles" || fn == "list_directory") {
    json out = json::array();
    for (const auto& m : members) out.push_back(person_json(m));
    return out;
  }
  if (fn == "team_directory") {
    json out = json::array();
    for (const auto& t : teams) out.push_back(team_json(t));
    return out;
  }
  if (fn == "update_my_details") {
    TAKE(patch, object_arg(args, "p_patch"));
    for (const auto& [k, v] : patch.items())
      if (!among(kMyFields, k)) return invalid(fmt::format("{} cannot be changed here", k));
    if (patch.contains("displayName") && (!patch["displayName"].is_string() || patch["displayName"].get<std::string>().empty()))
      return invalid("displayName must not be empty");
    me.profile.update(patch);
    return person_json(me);
  }
  if (fn == "update_my_profile") {
    TAKE(photo, optional_text(args, "p_photo_path"));
    if (photo) {
      if (!photo->empty() && !photo->starts_with(org + "/people/")) return invalid("the photo must be one of the company's images");
      me.profile["photoPath"] = photo->empty() ? json(nullptr) : json(*photo);
    }
    return person_json(me);
  }
  if (fn == "my_skills") {
    json out = json::array();
    for (const auto& s : skills)
      if (s["username"] == me.handle) out.push_back(s);
    return out;
  }
  if (fn == "admin_update_person" || fn == "remove_person" || fn == "read_person_private" || fn == "set_functions") {
    ADMIN_ONLY();
    TAKE(handle, required(args, "p_handle"));
    Member* who = member_by_handle(handle);
    if (!who) return missing(fmt::format("no person {}", handle));
    if (fn == "read_person_private") return who->private_record;
    if (fn == "remove_person") {
      if (who == &me) return broken_rule("you cannot remove yourself");
      std::string gone = who->handle;
      std::erase_if(members, [&](const Member& m) { return m.handle == gone; });
      std::erase_if(skills, [&](const json& s) { return s["username"] == gone; });
      return json{{"removed", gone}};
    }
    if (fn == "set_functions") {
      if (!args.contains("p_functions") || !args["p_functions"].is_array()) return invalid("p_functions must be a list");
      std::vector<std::string> fs;
      for (const auto& f : args["p_functions"]) {
        if (!f.is_string() || !among(kFunctions, f.get<std::string>())) return invalid(fmt::format("unknown function {}", f.dump()));
        fs.push_back(f);
      }
      who->functions = fs;
      return json{{"username", who->handle}, {"functions", fs}};
    }
    TAKE(patch, object_arg(args, "p_patch"));
    for (const auto& [k, v] : patch.items())
      if (!among(kAdminFields, k)) return invalid(fmt::format("unknown field {}", k));
    if (patch.contains("role")) {
      if (patch["role"] != "admin" && patch["role"] != "member") return invalid("role must be admin or member");
      who->role = patch["role"];
      patch.erase("role");
    }
    who->profile.update(patch);
    return person_json(*who);
  }
  if (fn == "list_functions") {
    ADMIN_ONLY();
    json out = json::array();
    for (const auto& m : members) out.push_back({{"username", m.handle}, {"functions", m.functions}});
    return out;
  }
  if (fn == "admin_list_teams" || fn == "list_sub_teams") {
    if (fn == "admin_list_teams") ADMIN_ONLY();
    json out = json::array();
    for (const auto& t : teams)
      if (t.sub == (fn == "list_sub_teams")) out.push_back(team_json(t));
    return out;
  }
  if (fn == "create_team") {
    ADMIN_ONLY();
    TAKE(name, required(args, "p_name"));
    TAKE(description, optional_text(args, "p_description"));
    if (!args.contains("p_sub") || !args["p_sub"].is_boolean()) return invalid("p_sub must be true or false");
    bool sub = args["p_sub"];
    for (const auto& t : teams)
      if (t.sub == sub && t.name == name) return taken(fmt::format("a team named {} exists", name));
    teams.push_back(Team{new_id(sub ? "sub" : "team"), name, description, std::nullopt, sub, {}});
    return team_json(teams.back());
  }
  if (fn == "update_team" || fn == "delete_team" || fn == "set_team_lead") {
    ADMIN_ONLY();
    TAKE(id, required(args, "p_id"));
    Team* t = team_by_id(id);
    if (!t) return missing(fmt::format("no team {}", id));
    if (fn == "delete_team") {
      for (auto& other : teams) other.subs.erase(id);
      std::erase_if(teams, [&](const Team& x) { return x.id == id; });
      return json{{"deleted", id}};
    }
    if (fn == "set_team_lead") {
      TAKE(handle, optional_text(args, "p_handle"));
      if (handle && !member_by_handle(*handle)) return missing(fmt::format("no person {}", *handle));
      t->lead = handle;
      return team_json(*t);
    }
    TAKE(patch, object_arg(args, "p_patch"));
    for (const auto& [k, v] : patch.items())
      if (k != "name" && k != "description") return invalid(fmt::format("unknown field {}", k));
    if (patch.contains("name")) {
      if (!patch["name"].is_string() || patch["name"].get<std::string>().empty()) return invalid("name must not be empty");
      for (const auto& o : teams)
        if (o.id != id && o.sub == t->sub && o.name == patch["name"]) return taken("a team of that name exists");
      t->name = patch["name"];
    }
    if (patch.contains("description")) t->description = patch["description"].is_string() ? std::optional<std::string>(patch["description"]) : std::nullopt;
    return team_json(*t);
  }
  if (fn == "attach_sub_team" || fn == "detach_sub_team") {
    ADMIN_ONLY();
    TAKE(team_id, required(args, "p_team"));
    TAKE(sub_id, required(args, "p_sub"));
    Team* team = team_by_id(team_id);
    Team* sub = team_by_id(sub_id);
    if (!team || team->sub) return missing(fmt::format("no team {}", team_id));
    if (!sub || !sub->sub) return missing(fmt::format("no sub-team {}", sub_id));
    if (fn == "attach_sub_team") {
      for (const auto& other : teams)
        if (other.subs.contains(sub_id)) return taken("that sub-team belongs to a team already");
      team->subs.insert(sub_id);
    } else if (team->subs.erase(sub_id) == 0) {
      return missing("that sub-team is not in this team");
    }
    return team_json(*team);
  }
  // Categories, ranks, skill categories and tags: lists of named records.
  if (fn == "list_categories") return json(categories);
  if (fn == "list_ranks") return json(ranks);
  if (fn == "list_skill_categories") return json(skill_categories);
  if (fn == "list_tags") return json(tags);
  if (fn == "create_category" || fn == "update_category") {
    ADMIN_ONLY();
    TAKE(name, required(args, "p_name"));
    TAKE(kind, optional_text(args, "p_kind"));
    std::string id = fn == "update_category" ? text(args, "p_id").value_or("") : "";
    if (name_taken(categories, "name", name, id)) return taken(fmt::format("a category named {} exists", name));
    if (fn == "create_category") {
      categories.push_back({{"id", new_id("cat")}, {"name", name}, {"kind", nullable(kind)}});
      return categories.back();
    }
    TAKE(record, find_in(categories, args, "category"));
    (*record)["name"] = name;
    (*record)["kind"] = nullable(kind);
    return *record;
  }
  if (fn == "add_default_categories") {
    ADMIN_ONLY();
    for (const char* name : {"Concept", "Modelling", "Texturing", "Animation", "Lighting", "Production"})
      if (!name_taken(categories, "name", name)) categories.push_back({{"id", new_id("cat")}, {"name", name}, {"kind", "discipline"}});
    return json(categories);
  }
  if (fn == "create_rank" || fn == "create_skill_category") {
    ADMIN_ONLY();
    bool rank = fn == "create_rank";
    const char* key = rank ? "p_name" : "p_label";
    TAKE(name, required(args, key));
    TAKE(colour, optional_text(args, "p_color"));
    if (colour && !is_colour(*colour)) return invalid("p_color must be #rrggbb");
    auto& list = rank ? ranks : skill_categories;
    if (name_taken(list, rank ? "name" : "label", name)) return taken(fmt::format("{} exists already", name));
    list.push_back({{"id", new_id(rank ? "rank" : "skcat")}, {rank ? "name" : "label", name}, {"color", nullable(colour)}});
    return list.back();
  }
  if (fn == "update_rank" || fn == "update_skill_category") {
    ADMIN_ONLY();
    bool rank = fn == "update_rank";
    auto& list = rank ? ranks : skill_categories;
    TAKE(record, find_in(list, args, rank ? "rank" : "skill category"));
    TAKE(patch, object_arg(args, "p_patch"));
    std::string label = rank ? "name" : "label";
    for (const auto& [k, v] : patch.items()) {
      if (k != label && k != "color") return invalid(fmt::format("unknown field {}", k));
      if (k == "color" && !(v.is_null() || (v.is_string() && is_colour(v.get<std::string>())))) return invalid("color must be #rrggbb");
      if (k == label && (!v.is_string() || v.get<std::string>().empty())) return invalid(fmt::format("{} must not be empty", label));
      if (k == label && name_taken(list, label.c_str(), v.get<std::string>(), (*record)["id"])) return taken("that name exists already");
    }
    record->update(patch);
    return *record;
  }
  if (fn == "reorder_ranks") {
    ADMIN_ONLY();
    if (!args.contains("p_ids") || !args["p_ids"].is_array()) return invalid("p_ids must be a list");
    std::vector<json> ordered;
    for (const auto& id : args["p_ids"]) {
      auto it = std::find_if(ranks.begin(), ranks.end(), [&](const json& r) { return r["id"] == id; });
      if (it == ranks.end()) return invalid(fmt::format("unknown rank {}", id.dump()));
      if (std::find(ordered.begin(), ordered.end(), *it) != ordered.end()) return invalid("a rank is named twice");
      ordered.push_back(*it);
    }
    if (ordered.size() != ranks.size()) return invalid("p_ids must name every rank");
    ranks = ordered;
    return json(ranks);
  }
  if (fn == "delete_category" || fn == "delete_rank" || fn == "delete_skill_category" || fn == "delete_tag") {
    ADMIN_ONLY();
    auto& list = fn == "delete_category" ? categories : fn == "delete_rank" ? ranks : fn == "delete_skill_category" ? skill_categories : tags;
    TAKE(record, find_in(list, args, "record"));
    json gone = *record;
    if (fn == "delete_skill_category" && std::any_of(tags.begin(), tags.end(), [&](const json& t) { return t["category"] == gone["id"]; }))
      return dangling("tags still use this skill category");
    if (fn == "delete_tag") std::erase_if(skills, [&](const json& s) { return s["tag"] == gone["id"]; });
    std::erase(list, gone);
    return json{{"deleted", gone["id"]}};
  }
  if (fn == "create_tag") {
    ADMIN_ONLY();
    TAKE(label, required(args, "p_label"));
    TAKE(category, optional_text(args, "p_category"));
    if (category && std::none_of(skill_categories.begin(), skill_categories.end(), [&](const json& c) { return c["id"] == *category; }))
      return dangling(fmt::format("no skill category {}", *category));
    if (name_taken(tags, "label", label)) return taken(fmt::format("a tag {} exists", label));
    tags.push_back({{"id", new_id("tag")}, {"label", label}, {"category", nullable(category)}});
    return tags.back();
  }
  if (fn == "list_all_skills") return json(skills);
  if (fn == "set_person_skill" || fn == "set_person_skill_tier" || fn == "remove_person_skill") {
    ADMIN_ONLY();
    TAKE(handle, required(args, "p_handle"));
    TAKE(tag, required(args, "p_tag"));
    if (!member_by_handle(handle)) return missing(fmt::format("no person {}", handle));
    auto held = std::find_if(skills.begin(), skills.end(), [&](const json& s) { return s["username"] == handle && s["tag"] == tag; });
    if (fn == "set_person_skill") {
      TAKE(category, optional_text(args, "p_category"));
      auto t = std::find_if(tags.begin(), tags.end(), [&](const json& x) { return x["id"] == tag; });
      if (t == tags.end()) return dangling(fmt::format("no tag {}", tag));
      if (held != skills.end()) return taken("the person has that skill already");
      skills.push_back({{"username", handle}, {"tag", tag}, {"category", category ? json(*category) : (*t)["category"]}, {"tier", 1}});
      return skills.back();
    }
    if (held == skills.end()) return missing("the person has no such skill");
    if (fn == "remove_person_skill") {
      skills.erase(held);
      return json{{"removed", tag}};
    }
    if (!args.contains("p_tier") || !args["p_tier"].is_number_integer() || args["p_tier"].get<int>() < 1 || args["p_tier"].get<int>() > 5)
      return invalid("p_tier must be a whole number from 1 to 5");
    (*held)["tier"] = args["p_tier"];
    return *held;
  }
  if (fn == "admin_list_chips") {
    ADMIN_ONLY();
    json out = json::array();
    for (const auto& [id, c] : chips) out.push_back(c);
    return out;
  }
  if (fn == "admin_set_chip" || fn == "admin_set_chip_grants" || fn == "set_my_chip_config") {
    TAKE(chip, required(args, "p_chip"));
    auto c = chips.find(chip);
    if (c == chips.end()) return missing(fmt::format("no chip {} in this company", chip));
    if (fn == "set_my_chip_config") {
      if (!args.contains("p_config") || !(args["p_config"].is_object() || args["p_config"].is_null()))
        return invalid("p_config must be an object or null");
      my_chip_config[user + "|" + chip] = args["p_config"];
      return json{{"chip", chip}, {"config", args["p_config"]}};
    }
    ADMIN_ONLY();
    if (fn == "admin_set_chip") {
      TAKE(patch, object_arg(args, "p_patch"));
      for (const auto& [k, v] : patch.items()) {
        if (k == "accessLevel") {
          if (v != "everyone" && v != "restricted" && v != "admins") return invalid("accessLevel must be everyone, restricted or admins");
        } else if (k == "teamConfig") {
          if (!v.is_object() && !v.is_null()) return invalid("teamConfig must be an object or null");
        } else if (k == "notifyScopes") {
          if (!v.is_array()) return invalid("notifyScopes must be a list");
        } else {
          return invalid(fmt::format("unknown field {}", k));
        }
      }
      c->second.update(patch);
      return c->second;
    }
    if (!args.contains("p_grants") || !args["p_grants"].is_array()) return invalid("p_grants must be a list");
    for (const auto& g : args["p_grants"]) {
      if (!g.is_object() || !g.contains("kind") || !g["kind"].is_string() || !among(kGrantKinds, g["kind"].get<std::string>()))
        return invalid("a grant needs a kind of team, subteam, user or function");
      if (!g.contains("ref") || !g["ref"].is_string()) return invalid("a grant needs a ref");
      std::string kind = g["kind"], ref = g["ref"];
      bool known = kind == "function" ? among(kFunctions, ref)
                   : kind == "user"   ? member_by_handle(ref) != nullptr
                                      : (team_by_id(ref) && team_by_id(ref)->sub == (kind == "subteam"));
      if (!known) return dangling(fmt::format("no {} {}", kind, ref));
    }
    c->second["grants"] = args["p_grants"];
    return c->second;
  }
  if (fn == "pd_put" || fn == "pd_set_acl") {
    TAKE(plugin, required(args, "p_plugin"));
    TAKE(collection, required(args, "p_collection"));
    TAKE(id, required(args, "p_id"));
    std::string key = plugin + "|" + collection + "|" + id;
    if (fn == "pd_put") {
      json& r = data[key];
      int revision = r.is_object() ? r.value("revision", 0) : 0;
      if (args.contains("p_if_revision") && !args["p_if_revision"].is_null() && args["p_if_revision"] != revision)
        return json{{"conflict", true}, {"current", r}};
      r = {{"body", args.value("p_body", json(nullptr))}, {"acl", args.value("p_acl", json(nullptr))}, {"revision", revision + 1},
           {"owner", me.handle}};
      return r;
    }
    auto r = data.find(key);
    if (r == data.end()) return missing("no such record");
    if (r->second["owner"] != me.handle && me.role != "admin") return denied("only the record's owner can share it");
    if (!args.contains("p_acl") || !args["p_acl"].is_object()) return invalid("p_acl must be an object");
    const json& acl = args["p_acl"];
    if (acl.contains("mode") && acl["mode"] != "private" && acl["mode"] != "team" && acl["mode"] != "company" && acl["mode"] != "custom")
      return invalid("mode must be private, team, company or custom");
    r->second["acl"] = acl;
    return r->second;
  }
  if (fn == "pd_delete") {
    TAKE(plugin, required(args, "p_plugin"));
    TAKE(collection, required(args, "p_collection"));
    TAKE(id, required(args, "p_id"));
    if (!args.contains("p_admin_override") || !args["p_admin_override"].is_boolean()) return invalid("p_admin_override must be true or false");
    bool override = args["p_admin_override"];
    auto r = data.find(plugin + "|" + collection + "|" + id);
    if (r == data.end()) return missing("no such record");
    if (override) {
      ADMIN_ONLY();
      TAKE(reason, required(args, "p_reason"));
      if (reason.size() > 200) return invalid("p_reason is at most 200 characters");
    } else if (args.contains("p_reason")) {
      return invalid("p_reason goes only with p_admin_override");
    } else if (r->second["owner"] != me.handle) {
      return denied("only the record's owner can delete it");
    }
    trash.push_back({{"plugin", plugin}, {"what", "record"}, {"collection", collection}, {"id", id}, {"record", r->second}});
    data.erase(r);
    return json{{"deleted", id}};
  }
  if (fn == "chip_trash") {
    TAKE(plugin, optional_text(args, "p_plugin"));
    json out = json::array();
    for (const auto& t : trash)
      if (!plugin || t["plugin"] == *plugin) out.push_back({{"plugin", t["plugin"]}, {"what", t["what"]}, {"collection", t["collection"]}, {"id", t["id"]}});
    return out;
  }
  if (fn == "chip_trash_restore") {
    TAKE(plugin, required(args, "p_plugin"));
    TAKE(what, required(args, "p_what"));
    TAKE(id, required(args, "p_id"));
    TAKE(collection, optional_text(args, "p_collection"));
    auto it = std::find_if(trash.begin(), trash.end(), [&](const json& t) {
      return t["plugin"] == plugin && t["what"] == what && t["id"] == id && t["collection"] == nullable(collection);
    });
    if (it == trash.end()) return missing("nothing of that in the trash");
    std::string key = plugin + "|" + collection.value_or("") + "|" + id;
    if (data.contains(key)) return taken("a record of that id exists again");
    data[key] = (*it)["record"];
    trash.erase(it);
    return json{{"restored", id}};
  }
  if (fn == "get_flow_owner") {
    json owners = json::array();
    for (const auto& m : members)
      if (m.role == "admin") owners.push_back(m.handle);
    return json{{"owner", nullable(flow_owner)}, {"isMe", flow_owner == me.handle}, {"flowOn", flow_on}, {"owners", owners}};
  }
  if (fn == "transfer_flow_owner") {
    TAKE(handle, required(args, "p_handle"));
    if (!flow_on) return broken_rule("flow is off for this company");
    if (flow_owner != me.handle) return denied("only the flow owner can hand it on");
    Member* who = member_by_handle(handle);
    if (!who) return missing(fmt::format("no person {}", handle));
    if (who->role != "admin") return broken_rule("the flow owner must be an administrator");
    if (handle == me.handle) return broken_rule("you own the flow already");
    flow_owner = handle;
    return json{{"owner", handle}};
  }
  if (fn == "flow_http" || fn == "papers_http") {
    Envelope e{text(args, "p_method").value_or(""), text(args, "p_path").value_or(""), args.value("p_body", json(nullptr))};
    if (e.method.empty() || e.path.empty()) return invalid("p_method and p_path are required");
    return fn == "flow_http" ? flow_http(e, me) : papers_http(e, me);
  }
  if (fn == "gov_form_company_facts") return json{{"version", facts_version}, {"facts", company_facts}};
  if (fn == "gov_form_save_company_facts") {
    ADMIN_ONLY();
    TAKE(patch, object_arg(args, "p_patch"));
    if (!args.contains("p_version") || !args["p_version"].is_number_integer()) return invalid("p_version must be a number");
    if (args["p_version"] != facts_version) return std::unexpected(Refusal{409, "CL409", "the company facts changed meanwhile"});
    company_facts.update(patch);
    ++facts_version;
    return json{{"version", facts_version}, {"facts", company_facts}};
  }
  if (fn == "gov_form_person" || fn == "gov_form_save_person" || fn == "gov_form_save_overrides") {
    TAKE(handle, required(args, "p_handle"));
    if (!member_by_handle(handle)) return missing(fmt::format("no person {}", handle));
    if (handle != me.handle && me.role != "admin") return denied("only administrators see another person's forms");
    bool person = fn == "gov_form_save_person";
    std::string form = person ? "*" : text(args, "p_form").value_or("");
    if (!person && form != "td4" && form != "nis1") return invalid("p_form must be one of the forms in force");
    json& record = person_forms[handle + "|" + form];
    if (!record.is_object()) record = {{"answers", json::object()}, {"overrides", json::object()}};
    if (fn == "gov_form_person") {
      json merged = person_forms[handle + "|*"].is_object() ? person_forms[handle + "|*"]["answers"] : json::object();
      merged.update(record["overrides"]);
      return json{{"form", form}, {"username", handle}, {"fields", merged}, {"overrides", record["overrides"]}};
    }
    TAKE(patch, object_arg(args, "p_patch"));
    if (fn == "gov_form_save_overrides") {
      ADMIN_ONLY();
      record["overrides"].update(patch);
      return record;
    }
    if (handle != me.handle) return denied("people fill in their own forms");
    record["answers"].update(patch);
    return record;
  }
  if (fn == "agent_settings") return agent_settings;
  if (fn == "agent_settings_set") {
    ADMIN_ONLY();
    if (!args.contains("p_enabled") || !args["p_enabled"].is_boolean() || !args.contains("p_writes_enabled") ||
        !args["p_writes_enabled"].is_boolean())
      return invalid("p_enabled and p_writes_enabled must be true or false");
    if (args["p_writes_enabled"] == true && args["p_enabled"] == false) return broken_rule("writes need assistants switched on");
    agent_settings = {{"enabled", args["p_enabled"]}, {"writesEnabled", args["p_writes_enabled"]}};
    agent_audit.push_back({{"at", agent_audit.size() + 1}, {"user", me.handle}, {"action", "settings"}});
    return agent_settings;
  }
  if (fn == "agent_connections_list") {
    ADMIN_ONLY();
    if (agent_connections.empty())
      for (const auto& m : members) agent_connections.push_back({{"user", m.handle}, {"client", "desk-agent"}, {"scopes", {"read"}}});
    return json(agent_connections);
  }
  if (fn == "agent_connection_revoke") {
    ADMIN_ONLY();
    TAKE(who, required(args, "p_user"));
    TAKE(client, required(args, "p_client"));
    auto n = std::erase_if(agent_connections, [&](const json& c) { return c["user"] == who && c["client"] == client; });
    if (n == 0) return missing("no such connection");
    agent_audit.push_back({{"at", agent_audit.size() + 1}, {"user", me.handle}, {"action", "revoke"}, {"client", client}});
    return json{{"revoked", true}};
  }
  if (fn == "agent_audit_list") {
    ADMIN_ONLY();
    if (!args.contains("p_limit") || !args["p_limit"].is_number_integer() || args["p_limit"].get<int>() < 1 || args["p_limit"].get<int>() > 500)
      return invalid("p_limit must be a whole number from 1 to 500");
    std::size_t limit = args["p_limit"].get<std::size_t>();
    json out = json::array();
    for (auto it = agent_audit.rbegin(); it != agent_audit.rend() && out.size() < limit; ++it) out.push_back(*it);
    return out;
  }
#undef TAKE
#undef ADMIN_ONLY
  return missing(fmt::format("no function {}", fn));
}

// The flow chip's API: its members and documents, and the sweep of stored
// files no document refers to any more.
Result FakeCompany::State::flow_http(const Envelope& e, Member& me) {
  auto parts = segments(e.path);
  if (e.method == "GET" && parts.size() == 1 && parts[0] == "members") {
    json out = json::array();
    for (const auto& m : members) {
      // Records name people by cloud id (kind "user") or by handle, some with a company image already.
      out.push_back({{"kind", "user"}, {"id", m.user_id}, {"name", m.profile.value("displayName", m.handle)}});
      out.push_back({{"username", m.handle}});
    }
    out.push_back({{"username", "ghost"}});
    return http_reply(200, out);
  }
  if (e.method == "GET" && parts.size() == 2 && parts[0] == "docs") {
    if (!flow_docs.contains(parts[1])) return http_reply(404, {{"error", "no such document"}});
    return http_reply(200, {{"id", parts[1]}, {"owner", {{"username", me.handle}}}});
  }
  if (e.method == "DELETE" && parts.size() == 2 && parts[0] == "docs") {
    auto it = flow_docs.find(parts[1]);
    if (it == flow_docs.end()) return http_reply(404, {{"error", "no such document"}});
    flow_garbage.insert(flow_garbage.end(), it->second.begin(), it->second.end());
    flow_docs.erase(it);
    return http_reply(200, {{"deleted", parts[1]}});
  }
  // A file of a document: a probe first, then the stored file's digest.
  if (e.method == "POST" && parts.size() == 3 && parts[0] == "docs" && parts[2] == "files") {
    auto doc = flow_docs.find(parts[1]);
    if (doc == flow_docs.end()) return http_reply(404, {{"error", "no such document"}});
    const json upload = e.body.is_object() ? e.body.value("upload", json(nullptr)) : json(nullptr);
    if (!upload.is_object() || !upload.contains("size") || !upload["size"].is_number_unsigned() || upload.value("name", "").empty())
      return http_reply(400, {{"error", "upload needs a size and a name"}});
    if (upload["size"].get<std::uint64_t>() > 3ULL * 1024 * 1024 * 1024) return http_reply(413, {{"error", "file too large"}});
    if (upload.value("probe", false)) return http_reply(200, {{"ok", true}});
    std::string sha = upload.value("sha256", "");
    if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos)
      return http_reply(400, {{"error", "sha256 must be 64 lower-case hex digits"}});
    doc->second.push_back(org + "/" + sha);
    return http_reply(201, {{"file", {{"name", upload["name"]}, {"sha256", sha}, {"size", upload["size"]}}}});
  }
  if (e.method == "POST" && e.path == "/_files/gc") {
    json paths = flow_garbage;
    flow_garbage.clear();
    return http_reply(200, {{"paths", paths}});
  }
  return http_reply(404, {{"error", fmt::format("no such route: {} {}", e.method, e.path)}});
}

// People's contracts, for the company's administrators only.
Result FakeCompany::State::papers_http(const Envelope& e, Member& me) {
  auto parts = segments(e.path);  // v1 papers talent <handle> contracts [<id> download]
  if (parts.size() < 5 || parts[0] != "v1" || parts[1] != "papers" || parts[2] != "talent" || parts[4] != "contracts")
    return http_reply(404, {{"error", fmt::format("no such route: {} {}", e.method, e.path)}});
  if (me.role != "admin") return http_reply(403, {{"error", {{"code", "forbidden"}, {"message", "only administrators see contracts"}}}});
  const std::string& handle = parts[3];
  if (!member_by_handle(handle)) return http_reply(404, {{"error", fmt::format("no person {}", handle)}});
  auto& list = contracts[handle];
  if (parts.size() == 5 && e.method == "GET") {
    json out = json::array();
    for (const auto& c : list) out.push_back({{"id", c["id"]}, {"filename", c["filename"]}, {"mime", c["mime"]}});
    return http_reply(200, out);
  }
  if (parts.size() == 5 && e.method == "POST") {
    std::string filename = e.body.is_object() ? e.body.value("filename", "") : "";
    std::string content = e.body.is_object() ? e.body.value("contentBase64", "") : "";
    if (filename.empty() || content.empty() || !is_base64(content))
      return http_reply(400, {{"error", "filename and contentBase64 are required"}});
    std::string mime = filename.ends_with(".pdf") ? "application/pdf" : "application/octet-stream";
    list.push_back({{"id", new_id("contract")}, {"filename", filename}, {"mime", mime}, {"content", content}});
    return http_reply(201, {{"id", list.back()["id"]}, {"filename", filename}});
  }
  if (parts.size() == 7 && parts[6] == "download" && e.method == "GET") {
    for (const auto& c : list)
      if (c["id"] == parts[5]) return http_reply(200, {{"contentBase64", c["content"]}, {"mime", c["mime"]}, {"filename", c["filename"]}});
    return http_reply(404, {{"error", "no such contract"}});
  }
  return http_reply(405, {{"error", "method not allowed"}});
}

}  // namespace novra::testing
