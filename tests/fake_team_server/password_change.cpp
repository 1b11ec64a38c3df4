/*
 * Checks a change in a fixed order, the body's shape, then the old password, then the new one, and
 * writes through the caller's two references only after the last check, so a refused request
 * leaves both as they were.
 */
#include "tests/fake_team_server/password_change.hpp"

#include <nlohmann/json.hpp>

namespace novra::testing {

TeamServerReply change_password(std::string_view body, std::string& password, bool& must_change) {
  // Parsing without exceptions turns broken JSON into a discarded value, which is_object() rejects
  // before value() could throw on it.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.value("oldPassword", nlohmann::json()).is_string() ||
      !doc.value("newPassword", nlohmann::json()).is_string())
    return {400, R"({"error":"oldPassword and newPassword are required"})"};
  auto old_password = doc["oldPassword"].get<std::string>();
  auto new_password = doc["newPassword"].get<std::string>();
  if (old_password != password) return {403, R"({"error":"The current password is not right."})"};
  if (new_password.size() < 6) return {400, R"({"error":"The new password needs at least 6 characters."})"};
  if (new_password == old_password) return {400, R"({"error":"The new password must differ from the old one."})"};
  password = new_password;
  must_change = false;
  return {204, ""};
}

}  // namespace novra::testing
