#include <gtest/gtest.h>

#include <string>

#include "novra-tunnel/wire/dial_messages.hpp"

namespace novra::tunnel::wire {
namespace {

TEST(DialMessages, RepliesAreExactlyTheseLines) {
  struct Case {
    DialReply reply;
    const char* want;
  };
  const Case cases[] = {
      {{.ok = true}, R"({"ok":true})"},
      {{.ok = false, .code = std::string(kDialBadRequest), .message = std::string(kHostAndPortRequired)},
       R"({"ok":false,"code":"badRequest","message":"host and port required"})"},
      {{.ok = false, .code = std::string(kDialTunnelDown), .message = std::string(kTunnelNotUp)},
       R"({"ok":false,"code":"tunnelDown","message":"tunnel is not up"})"},
      {{.ok = false, .code = std::string(kDialNotAllowed), .message = std::string(kOutsideAllowedIPs)},
       R"({"ok":false,"code":"notAllowed","message":"destination outside AllowedIPs"})"},
      {{.ok = false, .code = std::string(kDialFailed), .message = "connect: \"refused\"\n"},
       R"({"ok":false,"code":"dialFailed","message":"connect: \"refused\"\n"})"},
      {{.ok = false}, R"({"ok":false})"},
  };
  for (const Case& c : cases) {
    std::string line = encode_dial_reply(c.reply);
    EXPECT_EQ(line, c.want);
    auto back = decode_dial_reply(line);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, c.reply);
  }
}

TEST(DialMessages, RequestRoundTripsAndKeepsPortsOutOfRangeForTheServerToRefuse) {
  DialRequest request{.token = std::string(64, 'a'), .host = "fd00::5", .port = 443};
  std::string line = encode_dial_request(request);
  EXPECT_EQ(line, R"({"token":")" + std::string(64, 'a') + R"(","host":"fd00::5","port":443})");
  auto back = decode_dial_request(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, request);

  struct Case {
    const char* line;
    DialRequest want;
  };
  const Case cases[] = {
      {R"({"host":"h","port":70000,"token":"t"})", {.token = "t", .host = "h", .port = 70000}},
      {R"({"host":"","port":0})", {}},
      {R"({"port":-1,"x":[{}]})", {.port = -1}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    auto r = decode_dial_request(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.line;
  }
}

TEST(DialMessages, RefusesRequestsOfTheWrongShape) {
  const char* lines[] = {
      "", "GET / HTTP/1.1", "[]", R"({"port":"80"})", R"({"port":80.5})", R"({"host":1})",
      R"({"token":null,"host":"h","port":1}{})",
  };
  for (const char* line : lines) EXPECT_FALSE(decode_dial_request(line)) << line;
}

TEST(DialMessages, AppReadsRepliesLeniently) {
  struct Case {
    const char* line;
    bool decodes;
    DialReply want;
  };
  const Case cases[] = {
      {R"({"ok":true,"extra":1})", true, {.ok = true}},
      {R"({"ok":"yes"})", true, {.ok = false}},
      {R"({"ok":false,"code":7,"message":null})", true, {.ok = false}},
      {R"({"message":"m"})", true, {.ok = false, .message = "m"}},
      {"not json", false, {}},
      {"[true]", false, {}},
  };
  for (const Case& c : cases) {
    auto r = decode_dial_reply(c.line);
    ASSERT_EQ(r.has_value(), c.decodes) << c.line;
    if (r) {
      EXPECT_EQ(*r, c.want) << c.line;
    }
  }
}

}  // namespace
}  // namespace novra::tunnel::wire
