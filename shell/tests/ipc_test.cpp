/*
 * Checks how a command gets its answer and which incoming calls pass as the page's own. A
 * Responder hands an IpcAnswer to the callback it was built with, and its copies share one
 * answered state, so the tests look both at what the callback received and at the bool the
 * answering call returned. The rest call the request helpers directly; an empty result from
 * scheme_call_refusal means the call is taken.
 */
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace novra::shell {
namespace {

TEST(Responder, FirstAnswerFromAnyCopyWinsAcrossThreads) {
  std::mutex m;
  std::vector<IpcAnswer> delivered;
  // The callback runs on whichever thread answers, so the vector is locked: a second answer would
  // then show up in the size check instead of as a data race.
  Responder r([&](IpcAnswer a) {
    std::lock_guard lock(m);
    delivered.push_back(std::move(a));
  });
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread answers through its own copy, so a single acceptance proves that the answered
    // state is not held per copy.
    threads.emplace_back([copy = r, i, &accepted]() mutable {
      if (copy.ok_json(std::to_string(i))) accepted++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<JsonAnswer>(delivered[0]));
  // r itself never answered; it reports answered and turns the late error down because a copy came
  // first.
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.error("\"late\""));
}

TEST(Responder, ErrorMessageIsAJsonString) {
  std::string got;
  Responder r([&](IpcAnswer a) { got = std::get<ErrorAnswer>(a).json_text; });
  r.error_message("bad \"quote\"\n");
  // The outer quotes belong to the JSON text, and the newline arrives as a backslash followed by
  // n.
  EXPECT_EQ(got, R"("bad \"quote\"\n")");
}

TEST(Responder, DefaultConstructedDropsAnswers) {
  Responder r;
  EXPECT_FALSE(r.valid());
  EXPECT_FALSE(r.ok_json("null"));
}

TEST(IpcRequest, HeaderLookupIgnoresCase) {
  IpcRequest req;
  req.headers = {{"content-type", "application/octet-stream"}, {"x-novra-offset", "12"}, {"X-Novra-Offset", "13"}};
  // Two stored names match when case is ignored; the first one, 12, wins over 13.
  EXPECT_EQ(req.header("X-NOVRA-OFFSET").value(), "12");
  EXPECT_EQ(req.header("Content-Type").value(), "application/octet-stream");
  // The beginning of a stored name is not a match.
  EXPECT_FALSE(req.header("x-novra").has_value());
}

TEST(UnknownCommand, TextNamesTheCommand) {
  EXPECT_EQ(unknown_command_error("get_setting"), R"("Command get_setting not found")");
  EXPECT_EQ(unknown_command_error(" get_settings"), R"("Command  get_settings not found")");
}

// The window's command scheme: what an image, a script, a frame, a
// stylesheet, a navigation or a no-cors fetch sends (a GET without an
// Origin), what a frame of the page's own origin sends (no key), and what
// the page's own bridge sends.
TEST(SchemeCall, OnlyThePagesOwnPostsPassForThePage) {
  const std::string key(64, 'k');
  using H = std::vector<Header>;
  const H bridge = {{"Origin", "novra://localhost"}, {"Content-Type", "application/json"}, {"X-Novra-Page-Key", key}};
  struct Case {
    const char* name;
    std::string method;
    H headers;
    std::size_t body;
    // When this is false a call without the key can still be taken, as the frame of another origin
    // shows; when true, the same lack gives 403.
    bool names_page_origin;
    int status;  // 0: taken
  };
  // Rows with several faults pin the order of the checks: a GET with neither Origin nor key gets
  // 405, not 403. An empty body is refused as JSON but taken as bytes.
  const Case cases[] = {
      {"the page's bridge", "POST", bridge, 2, true, 0},
      {"the page's bridge, bytes", "POST",
       {{"origin", "novra://localhost"}, {"content-type", "application/octet-stream"}, {"x-novra-page-key", key}}, 0, true, 0},
      {"a frame of another origin", "POST", {{"origin", "null"}, {"content-type", "application/json"}}, 2, false, 0},
      {"an image or a navigation", "GET", {}, 0, true, 405},
      {"a GET with the key", "GET", bridge, 0, true, 405},
      {"HEAD", "HEAD", bridge, 0, true, 405},
      {"a form", "POST", {{"origin", "null"}, {"content-type", "application/x-www-form-urlencoded"}}, 3, false, 415},
      {"no Origin", "POST", {{"content-type", "application/json"}, {"x-novra-page-key", key}}, 2, true, 403},
      {"no key: a frame of the page's origin", "POST", {{"origin", "novra://localhost"}, {"content-type", "application/json"}},
       2, true, 403},
      {"a wrong key", "POST",
       {{"origin", "novra://localhost"}, {"content-type", "application/json"}, {"x-novra-page-key", std::string(64, 'x')}},
       2, true, 403},
      {"an empty body", "POST", bridge, 0, true, 415},
      {"plain text", "POST", {{"origin", "novra://localhost"}, {"content-type", "text/plain"}, {"x-novra-page-key", key}},
       2, true, 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refusal = scheme_call_refusal(c.method, c.headers, c.body, c.names_page_origin, key);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << (refusal ? refusal->text : "");
  }
  // Without a key of its own the shell takes nothing for the page's.
  EXPECT_TRUE(scheme_call_refusal("POST", {{"origin", "novra://localhost"}, {"content-type", "application/json"},
                                           {"x-novra-page-key", ""}}, 2, true, ""));
}

}  // namespace
}  // namespace novra::shell
