// The helper program's control channel and the refusals of its data
// channel that need no tunnel: no root, no peer.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "novra-tunnel/tests/helper_process.hpp"
#include "novra-tunnel/wire/helper_request.hpp"

namespace novra::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::DataConnection;
using testing::dial_line;
using testing::HelperProcess;

const std::string kToken(64, 'e');

std::string hello_line(std::int64_t id, const std::string& token, std::uint32_t pid) {
  return wire::encode_helper_request({.id = id, .op = "hello", .token = token, .parentPid = pid});
}

TEST(HelperControl, AnswersEachLineInOrderWithItsId) {
  HelperProcess h;
  struct Case {
    std::string line;
    const char* reply;
  };
  const std::string config = R"("config":{"privateKey":"","addresses":[]})";
  const Case cases[] = {
      {R"({"id":7,"op":"status"})", R"({"id":7,"ok":false,"error":"tunnel is not up"})"},
      {R"({"id":8,"op":"reset"})", R"({"id":8,"ok":false,"error":"tunnel is not up"})"},
      {R"({"id":9,"op":"rebind"})", R"({"id":9,"ok":false,"error":"tunnel is not up"})"},
      {R"({"id":10,"op":"down"})", R"({"id":10,"ok":true})"},
      {R"({"id":11,"op":"up"})", R"({"id":11,"ok":false,"error":"config required"})"},
      {R"({"id":12,"op":"up","config":null})", R"({"id":12,"ok":false,"error":"config required"})"},
      {R"({"id":13,"op":"up",)" + config + "}", R"({"id":13,"ok":false,"error":"hello first"})"},
      {R"({"id":14,"op":"Status"})", R"({"id":14,"ok":false,"error":"unknown op"})"},
      {R"({"id":15})", R"({"id":15,"ok":false,"error":"unknown op"})"},
      {"null", R"({"id":0,"ok":false,"error":"unknown op"})"},
      {"", R"({"id":0,"ok":false,"error":"bad request"})"},
      {"not json", R"({"id":0,"ok":false,"error":"bad request"})"},
      {R"({"id":"16","op":"status"})", R"({"id":0,"ok":false,"error":"bad request"})"},
      {R"({"id":17,"op":"hello","parentPid":-1})", R"({"id":0,"ok":false,"error":"bad request"})"},
      {R"({"id":18,"op":"status"} {})", R"({"id":0,"ok":false,"error":"bad request"})"},
      {R"({"id":19,"op":"status"})" "\r", R"({"id":19,"ok":false,"error":"tunnel is not up"})"},
      {hello_line(20, std::string(31, 't'), 1), R"({"id":20,"ok":false,"error":"token too short"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.request_raw(c.line), c.reply) << c.line;

  // After a refused hello another one may follow; a second successful one may not.
  auto first = h.request(hello_line(21, std::string(32, 't'), 1));
  ASSERT_TRUE(first && first->ok);
  EXPECT_EQ(first->protocol, 1);
  EXPECT_EQ(first->version, "0.1.0");
  EXPECT_GT(first->dataPort, 0);
  EXPECT_EQ(h.request_raw(hello_line(22, kToken, 1)), R"({"id":22,"ok":false,"error":"hello already done"})");
  auto up = h.request(R"({"id":23,"op":"up",)" + config + "}");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->error, "no interface address");
  // The first data port still listens.
  DataConnection c = DataConnection::open(std::uint16_t(first->dataPort), "x");
  EXPECT_TRUE(c.fd.get() >= 0);

  EXPECT_EQ(h.request_raw(R"({"id":24,"op":"shutdown"})"), R"({"id":24,"ok":true})");
  // Nothing after shutdown is read.
  h.write_raw(R"({"id":25,"op":"status"})" "\n");
  EXPECT_EQ(h.read_line(2s), std::nullopt);
  EXPECT_EQ(h.wait_exit(10s), 0);
}

TEST(HelperControl, EndsWithExitZeroWhenItsInputEndsOrALineIsTooLong) {
  {
    HelperProcess h;
    ASSERT_TRUE(h.request(hello_line(1, kToken, 1)));
    h.write_raw(R"({"id":2,"op":"status"})");  // a last line without its line feed counts
    h.close_input();
    EXPECT_EQ(h.read_line(10s), R"({"id":2,"ok":false,"error":"tunnel is not up"})");
    EXPECT_EQ(h.wait_exit(10s), 0);
  }
  {
    HelperProcess h;
    h.write_raw(std::string(1024 * 1024, ' ') + "\n");
    EXPECT_EQ(h.read_line(10s), std::nullopt);
    EXPECT_EQ(h.wait_exit(10s), 0);
  }
  {
    // One byte less is a line (of blanks, so a bad request).
    HelperProcess h;
    EXPECT_EQ(h.request_raw(std::string(1024 * 1024 - 1, ' ')), R"({"id":0,"ok":false,"error":"bad request"})");
  }
}

TEST(HelperControl, DataChannelAnswersOnlyItsParentWithTheToken) {
  HelperProcess h;
  auto hello = h.request(hello_line(1, kToken, std::uint32_t(::getpid())));
  ASSERT_TRUE(hello && hello->ok);
  auto port = std::uint16_t(hello->dataPort);

  auto down = DataConnection::open(port, dial_line(kToken, "10.0.0.1", 80));
  EXPECT_EQ(down.raw_reply, R"({"ok":false,"code":"tunnelDown","message":"tunnel is not up"})");
  for (std::int64_t bad_port : {0, 70000, -1}) {
    auto c = DataConnection::open(port, dial_line(kToken, "10.0.0.1", bad_port));
    EXPECT_EQ(c.raw_reply, R"({"ok":false,"code":"badRequest","message":"host and port required"})") << bad_port;
  }
  auto empty = DataConnection::open(port, dial_line(kToken, "", 80));
  EXPECT_EQ(empty.raw_reply, R"({"ok":false,"code":"badRequest","message":"host and port required"})");
  for (const std::string& token : {kToken.substr(1), kToken.substr(0, 63) + "f"}) {
    auto c = DataConnection::open(port, dial_line(token, "10.0.0.1", 80));
    EXPECT_FALSE(c.reply);
    EXPECT_EQ(c.raw_reply, "");
  }
}

TEST(HelperControl, TheRequestLineHasFiveSecondsFromTheOwnerCheck) {
  HelperProcess h;
  auto hello = h.request(hello_line(1, kToken, std::uint32_t(::getpid())));
  ASSERT_TRUE(hello && hello->ok);
  auto port = std::uint16_t(hello->dataPort);
  for (auto [wait, answered] : {std::pair{4s, true}, std::pair{6s, false}}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::this_thread::sleep_for(wait);
    std::string line = dial_line(kToken, "10.0.0.1", 80) + "\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char buf[256];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(n > 0, answered) << wait.count();
    ::close(fd);
  }
}

TEST(HelperControl, HelloWithoutParentRefusesEveryDataConnection) {
  HelperProcess h;
  auto hello = h.request(R"({"id":1,"op":"hello","token":")" + kToken + R"("})");
  ASSERT_TRUE(hello && hello->ok);
  auto c = DataConnection::open(std::uint16_t(hello->dataPort), dial_line(kToken, "10.0.0.1", 80));
  EXPECT_FALSE(c.reply);
  EXPECT_EQ(c.raw_reply, "");
}

}  // namespace
}  // namespace novra::tunnel
