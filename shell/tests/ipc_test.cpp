#include "shell/ipc.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace novra::shell {
namespace {

TEST(Responder, FirstAnswerFromAnyCopyWinsAcrossThreads) {
  std::mutex m;
  std::vector<IpcAnswer> delivered;
  Responder r([&](IpcAnswer a) {
    std::lock_guard lock(m);
    delivered.push_back(std::move(a));
  });
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([copy = r, i, &accepted]() mutable {
      if (copy.ok_json(std::to_string(i))) accepted++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<JsonAnswer>(delivered[0]));
  EXPECT_TRUE(r.answered());
  EXPECT_FALSE(r.error("\"late\""));
}

TEST(Responder, ErrorMessageIsAJsonString) {
  std::string got;
  Responder r([&](IpcAnswer a) { got = std::get<ErrorAnswer>(a).json_text; });
  r.error_message("bad \"quote\"\n");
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
  EXPECT_EQ(req.header("X-NOVRA-OFFSET").value(), "12");
  EXPECT_EQ(req.header("Content-Type").value(), "application/octet-stream");
  EXPECT_FALSE(req.header("x-novra").has_value());
}

TEST(UnknownCommand, TextNamesTheCommand) {
  EXPECT_EQ(unknown_command_error("get_setting"), R"("Command get_setting not found")");
  EXPECT_EQ(unknown_command_error(" get_settings"), R"("Command  get_settings not found")");
}

}  // namespace
}  // namespace novra::shell
