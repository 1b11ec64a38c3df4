#pragma once
// The team server's forms, time-off and joining-journey paths as Profile and
// Home call them, kept in memory:
//   forms: POST /v1/perf/batches {title, usernames, questions, dueDate}
//   (administrators; one request per user name); GET /v1/perf/requests (the
//   user's own); GET /v1/perf/requests/<id>; PUT .../answers {answers}
//   (only known questions, ratings 1 to 5; 409 once submitted); POST
//   .../submit (400 while a required question is unanswered, 409 twice).
//   time off: GET /v1/timeoff/requests (the user's own and everyone's
//   approved or pending ones); POST /v1/timeoff/requests {type, from, to,
//   note}; POST /v1/timeoff/requests/<id>/decision {approved, note}
//   (administrators; 409 once decided).
//   journeys: GET /v1/offboarding/cases (administrators all, others their
//   own); POST /v1/offboarding/cases {kind, person, startDate, steps}
//   (administrators).
// Another user's form or an unknown id answers 404, so nothing is told of
// items the user may not see.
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
  std::optional<TeamServerReply> forms(const HttpRequest& r, std::string_view rest, const std::string& user, bool admin);
  std::optional<TeamServerReply> timeoff(const HttpRequest& r, std::string_view rest, const std::string& user, bool admin);
  std::optional<TeamServerReply> journeys(const HttpRequest& r, std::string_view rest, const std::string& user, bool admin);
  std::string next_id(char prefix);

  nlohmann::json forms_ = nlohmann::json::array();
  nlohmann::json leave_ = nlohmann::json::array();
  nlohmann::json cases_ = nlohmann::json::array();
  long counter_ = 0;
};

}  // namespace novra::testing
