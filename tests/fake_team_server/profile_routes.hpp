#pragma once
// The team server's joining and leaving journeys as Home's welcome widget
// reads them, kept in memory: GET /v1/offboarding/cases (administrators
// all, others their own); POST /v1/offboarding/cases {kind, person,
// startDate, steps} (administrators).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

struct TeamServerReply;

class FakeProfileDesk {
 public:
  // The answer for a path this serves, none for any other. Not
  // thread-safe: the team server calls it under its own lock.
  std::optional<TeamServerReply> answer(const HttpRequest& r, std::string_view path, const std::string& user, bool admin);

 private:
  std::optional<TeamServerReply> journeys(const HttpRequest& r, std::string_view rest, const std::string& user, bool admin);
  std::string next_id(char prefix);

  nlohmann::json cases_ = nlohmann::json::array();
  long counter_ = 0;
};

}  // namespace novra::testing
