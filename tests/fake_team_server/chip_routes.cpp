// The chips' blobs, module settings, versions and usage across chips.
#include <algorithm>
#include <cctype>

#include "tests/fake_team_server/catalogue_routes.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"
#include "tests/fake_team_server/flow_json.hpp"

namespace novra::testing {

using nlohmann::json;
using flow_json::error;
using flow_json::ok;

namespace {

// The extension becomes the tail of the blob's id, so it is held to 1 to 8 lower-case letters or
// digits: "png" and "mp3" pass, while "PNG", "tar.gz" and an absent one are refused. The lambda
// takes unsigned char because islower and isdigit are undefined for negative values.
bool is_ext(const std::string& ext) {
  return !ext.empty() && ext.size() <= 8 &&
         std::all_of(ext.begin(), ext.end(), [](unsigned char ch) { return std::islower(ch) || std::isdigit(ch); });
}

}  // namespace

// Writes blobs_, module_configs_ and module_admin_ but only reads plugins_, so a chip's versions
// can be listed only once another handler has put the chip there.
std::optional<TeamServerReply> FakeCatalogue::chips(const CatalogueCall& c) {
  if (c.is("POST", {"plugin-blobs", "*"})) {
    std::string ext = c.param("ext").value_or("");
    if (!is_ext(ext)) return error(400, "ext must be 1 to 8 lower-case letters or digits");
    if (c.request.body.empty()) return error(400, "empty body");
    std::string id = next_id("blob") + "." + ext;
    blobs_[c.parts[1] + "/" + id] = c.request.body;
    return ok({{"id", id}, {"size", c.request.body.size()}}, 201);
  }
  if (c.is("GET", {"plugin-blobs", "*", "*"})) {
    auto b = blobs_.find(c.parts[1] + "/" + c.parts[2]);
    if (b == blobs_.end()) return error(404, "no such blob");
    return TeamServerReply{200, b->second, "application/octet-stream"};
  }
  if (c.is("PUT", {"modules", "*", "config"})) {
    if (!c.body.is_object() || !c.body.contains("userConfig")) return error(400, "userConfig is required");
    if (!c.body.value("configVersion", json()).is_number_unsigned()) return error(400, "configVersion must be a whole number");
    // The key starts with the caller, so each user has their own settings for a chip. An equal
    // version overwrites: with 5 stored, 4 answers 409 with the stored record, while 5 or 6 is
    // kept.
    std::string key = c.user + "/" + c.parts[1];
    if (module_configs_.contains(key) && module_configs_[key]["configVersion"].get<std::int64_t>() >
                                             c.body["configVersion"].get<std::int64_t>())
      return TeamServerReply{409, json{{"error", "a newer configuration is stored"}, {"current", module_configs_[key]}}.dump()};
    module_configs_[key] = {{"userConfig", c.body["userConfig"]}, {"configVersion", c.body["configVersion"]}};
    return ok(module_configs_[key]);
  }
  if (c.is("PUT", {"modules", "*"}) || c.is("PUT", {"modules", "*", "users", "*"}) || c.is("GET", {"modules", "admin"})) {
    if (!c.admin) return error(403, "admin only");
    if (c.method() == "GET") {
      json list = json::array();
      for (const auto& [chip, settings] : module_admin_.items()) {
        json entry = settings;
        entry["id"] = chip;
        list.push_back(std::move(entry));
      }
      return ok({{"modules", list}});
    }
    json& chip = module_admin_[c.parts[1]];
    // Four segments can only be the users shape here, since the GET has already returned.
    if (c.parts.size() == 4) {
      if (!c.body.is_object() || !c.body.value("available", json()).is_boolean()) return error(400, "available must be true or false");
      chip["users"][c.parts[3]] = c.body["available"];
      return ok(chip);
    }
    if (!c.body.is_object()) return error(400, "the changes are a record");
    if (c.body.contains("teamConfig") && !c.body["teamConfig"].is_object() && !c.body["teamConfig"].is_null())
      return error(400, "teamConfig is a record");
    if (c.body.contains("notifyScopes") && !c.body["notifyScopes"].is_array()) return error(400, "notifyScopes is a list");
    // Merged at the top level only: a key that is sent replaces its stored value whole, and a key
    // left out keeps its value.
    for (const auto& [key, value] : c.body.items()) chip[key] = value;
    return ok(chip);
  }
  if (c.is("GET", {"plugins", "*", "versions"})) {
    auto p = plugins_.find(c.parts[1]);
    if (p == plugins_.end()) return error(404, "no such chip");
    return ok({{"current", p->value("version", json())}, {"builds", p->value("builds", json::array())}});
  }
  if (c.is("GET", {"plugin-metrics"})) {
    if (!c.admin) return error(403, "admin only");
    std::string days = c.param("days").value_or("30");
    // The order matters: the digit and length checks come first so that std::stoi can neither
    // throw nor overflow. "0" and "366" then fail the range, and an absent parameter counts as 30.
    if (days.empty() || days.size() > 3 || !std::all_of(days.begin(), days.end(), ::isdigit) || std::stoi(days) < 1 ||
        std::stoi(days) > 365)
      return error(400, "days must be 1 to 365");
    return ok({{"days", std::stoi(days)}, {"chips", json::object()}});
  }
  return std::nullopt;
}

}  // namespace novra::testing
