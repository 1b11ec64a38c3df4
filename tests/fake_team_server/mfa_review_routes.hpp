#pragma once
// The signed-in person's second sign-in step under /v1/me/mfa and the
// vault's review under /v1/vault/, kept in memory, with the rules a real
// server applies:
//   mfa: GET state; POST enroll (409 when already on); POST confirm {code}
//   (409 with nothing to confirm); POST verify {code} or {recoveryCode}
//   (412 when it is not on; answers {verifiedAt, validUntil} 12 h on);
//   POST recovery-codes {code}; POST disable {code} (403 while the company
//   requires it). A code missing is 400, a wrong one 400 "mfa_invalid_code",
//   and after five wrong ones in a row 423 "mfa_locked" until a test unlocks.
//   The one right code is made at random at each enrolment and confirmation
//   and read by tests with mfa_code().
//   vault: GET assets (those in a folder kept from the person are absent);
//   GET assets/<id>/review; POST, PUT and DELETE annotations and comments
//   (400 with the reason for a bad body, 403 for another's, 404 unknown,
//   412 for a stale "ifRevision", 423 on an asset locked for sign-off);
//   PUT resolutions/<id2> {resolved}; PUT folders/<id>/acl {mode, users};
//   POST folders/<id>/adopt {assetIds} (409 into a deleted folder);
//   POST unfile {assetIds}; POST rights {folderIds, assetIds}; GET
//   features; DELETE and POST .../undelete of folders and library items
//   (409 when already so).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

struct TeamServerReply;

class FakeMfaReview {
 public:
  // The answer for a path this serves, none for any other; `user` is the
  // signed-in account. Not thread-safe: the team server calls it under its
  // own lock.
  std::optional<TeamServerReply> answer(const HttpRequest& r, std::string_view path, const std::string& user);

  // The code that is right for `user` now, "" when none is.
  std::string mfa_code(const std::string& user) const;
  void set_mfa_required(bool on) { required_ = on; }
  void unlock_mfa(const std::string& user);
  // A vault asset in the library; `locked` keeps its review from changes.
  void add_vault_asset(const std::string& id, const std::string& name, const std::string& owner, bool locked);

 private:
  struct Mfa {
    bool enrolled = false, pending = false;
    std::string code;
    int wrong = 0;
    long long verified_at = 0;
    nlohmann::json recovery = nlohmann::json::array();
  };
  TeamServerReply mfa(const HttpRequest& r, std::string_view rest, const std::string& user);
  TeamServerReply vault(const HttpRequest& r, std::string_view rest, const std::string& user);
  TeamServerReply review_item(const HttpRequest& r, const std::string& asset, const std::string& kind,
                              const std::optional<std::string>& item, const std::string& user);
  TeamServerReply folder(const HttpRequest& r, const std::string& id, std::string_view action, const std::string& user);
  bool can_see(const nlohmann::json& asset, const std::string& user) const;
  std::string next_id(char prefix);

  std::map<std::string, Mfa> mfa_;
  bool required_ = false;
  nlohmann::json assets_ = nlohmann::json::object();   // by id
  nlohmann::json folders_ = nlohmann::json::object();  // by id
  nlohmann::json reviews_ = nlohmann::json::object();  // by asset id: {annotations, comments}
  long counter_ = 0;
};

}  // namespace novra::testing
