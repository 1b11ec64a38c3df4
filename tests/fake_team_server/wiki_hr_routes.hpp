#pragma once
// The team server's wiki (under /v1/flow/) and people-operations (under
// /v1/hr/) paths as the wiki and hr chips call them, kept in memory:
//   wiki: GET/POST wiki/books; GET/POST wiki/books/<book>/pages; GET and
//   PUT pages/<page> (a PUT whose "revision" is not the page's current one
//   answers 409 with the current page); GET/POST pages/<page>/comments;
//   GET pages/<page>/history; GET search?q=; POST favourites.
//   hr: GET people; GET people/<handle> (the record with its "records");
//   PUT people/<handle> (an "If-Match" that is not the record's revision
//   answers 412 with the current record; a new handle makes a record);
//   POST people/<handle>/records; DELETE records/<id>; GET/POST
//   letter-templates; GET leave/requests (?status=, ?from= and ?to= filter);
//   POST leave/requests; POST leave/requests/decide {ids, approve}; GET and
//   PUT leave/rules; GET leave/balances; GET/POST payroll/runs.
// Conflicts carry {"error":{"code":"conflict"},"current":...}.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.hpp"

namespace novra::testing {

struct TeamServerReply;

class FakeWikiHr {
 public:
  // The answer for a /v1/flow/ or /v1/hr/ path this serves, none for any
  // other; `user` is the signed-in account. Not thread-safe: the team
  // server calls it under its own lock.
  std::optional<TeamServerReply> answer(const HttpRequest& r, std::string_view path, const std::string& user);

 private:
  std::optional<TeamServerReply> wiki(const HttpRequest& r, std::string_view rest, const std::string& user);
  std::optional<TeamServerReply> hr(const HttpRequest& r, std::string_view rest);
  std::string next_id(char prefix);

  nlohmann::json books_ = nlohmann::json::array();
  nlohmann::json pages_ = nlohmann::json::object();     // by id
  nlohmann::json comments_ = nlohmann::json::object();  // by page id
  nlohmann::json history_ = nlohmann::json::object();   // by page id
  nlohmann::json people_ = nlohmann::json::object();    // by handle
  nlohmann::json records_ = nlohmann::json::array();
  nlohmann::json templates_ = nlohmann::json::array();
  nlohmann::json requests_ = nlohmann::json::array();
  nlohmann::json rules_ = {{"blackoutWeeks", nlohmann::json::array()}, {"holidays", nlohmann::json::array()}, {"teams", nlohmann::json::object()}};
  nlohmann::json runs_ = nlohmann::json::array();
  long counter_ = 0;
};

}  // namespace novra::testing
