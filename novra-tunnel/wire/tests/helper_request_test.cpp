#include <gtest/gtest.h>

#include <string>

#include "novra-tunnel/wire/helper_request.hpp"

namespace novra::tunnel::wire {
namespace {

TEST(HelperRequest, ReadsEveryKeyAndIgnoresUnknownOnes) {
  auto r = decode_helper_request(
      R"({"op":"up","id":9,"future":{"x":[1]},"config":{"privateKey":"k","addresses":[" 10.0.0.2/32"],)"
      R"("dns":["10.0.0.1"],"mtu":1380,"publicKey":"p","presharedKey":"s","endpoint":"h:51820",)"
      R"("allowedIPs":["10.0.0.0/24","fd00::/64"],"keepalive":25,"extra":true}})");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->id, 9);
  EXPECT_EQ(r->op, "up");
  ASSERT_TRUE(r->config);
  EXPECT_EQ(*r->config, (TunnelConfig{.privateKey = "k",
                                      .addresses = {" 10.0.0.2/32"},
                                      .dns = {"10.0.0.1"},
                                      .mtu = 1380,
                                      .publicKey = "p",
                                      .presharedKey = "s",
                                      .endpoint = "h:51820",
                                      .allowedIPs = {"10.0.0.0/24", "fd00::/64"},
                                      .keepalive = 25}));
}

TEST(HelperRequest, MissingAndNullKeysReadAsEmpty) {
  struct Case {
    const char* line;
    HelperRequest want;
  };
  const Case cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"({"id":null,"op":null,"token":null,"parentPid":null,"config":null})", {}},
      {R"({"op":"status"})", {.op = "status"}},
      {R"({"id":3,"op":"up","config":{}})", {.id = 3, .op = "up", .config = TunnelConfig{}}},
      {R"({"id":1,"op":"hello","token":"abc","parentPid":4294967295})",
       {.id = 1, .op = "hello", .token = "abc", .parentPid = 4294967295u}},
      {" {\"id\":-4} \t", {.id = -4}},
  };
  for (const Case& c : cases) {
    auto r = decode_helper_request(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().text;
    EXPECT_EQ(*r, c.want) << c.line;
  }
}

TEST(HelperRequest, RefusesWhatIsNotARequest) {
  const char* lines[] = {
      "",
      "   ",
      "hello",
      "[]",
      "[1,\"status\"]",
      "\"status\"",
      "7",
      R"({"id":"7","op":"status"})",
      R"({"id":1.5})",
      R"({"id":1e3})",
      R"({"id":9223372036854775808})",
      R"({"op":5})",
      R"({"op":"hello","parentPid":-1})",
      R"({"op":"hello","parentPid":4294967296})",
      R"({"op":"hello","token":["x"]})",
      R"({"op":"status"} {"op":"status"})",
      R"({"op":"status"}x)",
      R"({"op":"up","config":"x"})",
      R"({"op":"up","config":[]})",
      R"({"op":"up","config":{"mtu":"1420"}})",
      R"({"op":"up","config":{"addresses":"10.0.0.2"}})",
      R"({"op":"up","config":{"dns":[1]}})",
      R"({"op":"up","config":{"keepalive":2.5}})",
      "{\"op\":\"st\xff\"}",
  };
  for (const char* line : lines) EXPECT_FALSE(decode_helper_request(line)) << line;
}

TEST(HelperRequest, WritesOnlyTheKeysOfItsOperation) {
  struct Case {
    HelperRequest request;
    const char* want;
  };
  const Case cases[] = {
      {{.id = 1, .op = "hello", .token = "t0k", .parentPid = 4242},
       R"({"id":1,"op":"hello","token":"t0k","parentPid":4242})"},
      {{.id = 2, .op = "status", .token = "ignored", .parentPid = 1}, R"({"id":2,"op":"status"})"},
      {{.id = 3, .op = "up", .config = TunnelConfig{.privateKey = "a", .mtu = 0, .publicKey = "b"}},
       R"({"id":3,"op":"up","config":{"privateKey":"a","addresses":[],"dns":[],"mtu":0,"publicKey":"b",)"
       R"("endpoint":"","allowedIPs":[],"keepalive":0}})"},
      {{.id = 4,
        .op = "up",
        .config = TunnelConfig{.presharedKey = "psk", .allowedIPs = {"10.1.0.0/16"}, .keepalive = 25}},
       R"({"id":4,"op":"up","config":{"privateKey":"","addresses":[],"dns":[],"mtu":0,"publicKey":"",)"
       R"("presharedKey":"psk","endpoint":"","allowedIPs":["10.1.0.0/16"],"keepalive":25}})"},
  };
  for (const Case& c : cases) {
    std::string line = encode_helper_request(c.request);
    EXPECT_EQ(line, c.want);
    auto back = decode_helper_request(line);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->config, c.request.config);
  }
}

TEST(HelperRequest, TextThatIsNotUtf8StillMakesALine) {
  std::string line = encode_helper_request({.id = 1, .op = "st\xff"});
  EXPECT_EQ(line, "{\"id\":1,\"op\":\"st\xef\xbf\xbd\"}");
  EXPECT_TRUE(decode_helper_request(line));
}

}  // namespace
}  // namespace novra::tunnel::wire
