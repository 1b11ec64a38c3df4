#include <gtest/gtest.h>

#include <string>

#include "novra-tunnel/wire/helper_response.hpp"

namespace novra::tunnel::wire {
namespace {

TEST(HelperResponse, WritesKeysInOrderAndLeavesEmptyOnesOut) {
  struct Case {
    HelperResponse response;
    const char* want;
  };
  const Case cases[] = {
      {{.id = 0, .ok = false, .error = "bad request"}, R"({"id":0,"ok":false,"error":"bad request"})"},
      {{.id = 7, .ok = false, .error = "tunnel is not up"}, R"({"id":7,"ok":false,"error":"tunnel is not up"})"},
      {{.id = 1, .ok = true, .protocol = 1, .version = "0.1.0", .dataPort = 40123},
       R"({"id":1,"ok":true,"protocol":1,"version":"0.1.0","dataPort":40123})"},
      {{.id = 5, .ok = true, .status = PeerStatus{}},
       R"({"id":5,"ok":true,"status":{"handshakeAgeSec":-1,"rxBytes":0,"txBytes":0,"endpoint":""}})"},
      {{.id = 6,
        .ok = true,
        .status = PeerStatus{.handshakeAgeSec = 3, .rxBytes = 9007199254740993, .txBytes = 148,
                             .endpoint = "[fd00::1]:51820"}},
       R"({"id":6,"ok":true,"status":{"handshakeAgeSec":3,"rxBytes":9007199254740993,"txBytes":148,)"
       R"("endpoint":"[fd00::1]:51820"}})"},
      {{.id = 8, .ok = true, .closed = 0}, R"({"id":8,"ok":true})"},
      {{.id = 9, .ok = true, .closed = 3}, R"({"id":9,"ok":true,"closed":3})"},
  };
  for (const Case& c : cases) {
    std::string line = encode_helper_response(c.response);
    EXPECT_EQ(line, c.want);
    auto back = decode_helper_response(line);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, c.response) << line;
  }
}

TEST(HelperResponse, AppReadsOkOnlyAsTheBooleanTrue) {
  struct Case {
    const char* line;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":1,"ok":true})", true, ""},
      {R"({"id":1,"ok":"true"})", false, ""},
      {R"({"id":1,"ok":1})", false, ""},
      {R"({"id":1})", false, ""},
      {R"({"id":1,"ok":false,"error":42})", false, ""},
      {R"({"id":1,"ok":false,"error":"config required"})", false, "config required"},
  };
  for (const Case& c : cases) {
    auto r = decode_helper_response(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->ok, c.ok) << c.line;
    EXPECT_EQ(r->error, c.error) << c.line;
  }
}

TEST(HelperResponse, AnIdThatIsNotAnIntegerMatchesNoRequest) {
  for (const char* line : {R"({"id":"3","ok":true})", R"({"id":3.0,"ok":true})", R"({"ok":true})"}) {
    auto r = decode_helper_response(line);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->id, 0) << line;
  }
}

TEST(HelperResponse, RefusesALineThatIsNoReplyOrAStatusOutOfRange) {
  const char* lines[] = {
      "",
      "not json",
      "[1,true]",
      "null",
      R"({"id":1,"ok":true} trailing)",
      R"({"id":1,"ok":true,"status":{"handshakeAgeSec":1.5,"rxBytes":0,"txBytes":0,"endpoint":""}})",
      R"({"id":1,"ok":true,"status":{"handshakeAgeSec":1,"rxBytes":9223372036854775808,"txBytes":0}})",
      R"({"id":1,"ok":true,"status":{"handshakeAgeSec":1,"rxBytes":0,"txBytes":"5"}})",
      R"({"id":1,"ok":true,"status":{"rxBytes":0,"txBytes":0}})",
      R"({"id":1,"ok":true,"status":[]})",
  };
  for (const char* line : lines) EXPECT_FALSE(decode_helper_response(line)) << line;
}

}  // namespace
}  // namespace novra::tunnel::wire
