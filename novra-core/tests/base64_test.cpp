/*
 * Checks the base64 coders from two sides: against Python's encoder for generated bytes, and
 * against hand-written tables for refusals, round trips and the URL alphabet. The Python
 * comparison needs python3 on the path and a generator that matches the one here. The tables also
 * pin the error texts, so a reworded message or a changed order of checks shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/base64.hpp"

namespace novra::core {
namespace {

// 300 bytes that cover every value; python3 builds the same ones below.
std::string sample_bytes() {
  std::string bytes;
  // 151 is odd, so the first 256 steps give 256 different values. The sequence starts 7, 158, 53,
  // as 2 * 151 + 7 = 309 wraps to 53.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) % 256));
  return bytes;
}

TEST(Base64, AgreesWithPython) {
  // The same lengths in the same order as in the Python script, since output lines are matched by
  // position. They cover each remainder modulo 3, and so each amount of padding.
  const std::vector<std::size_t> lengths = {0, 1, 2, 3, 4, 5, 299, 300};
  // One line per length, each the encoding of that many leading bytes.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen("python3 -c 'import base64\n"
              "data = bytes((i * 151 + 7) % 256 for i in range(300))\n"
              "for n in (0, 1, 2, 3, 4, 5, 299, 300): print(base64.b64encode(data[:n]).decode())\n'",
              "r"),
      ::pclose);
  // A null pipe means that popen failed; reading from it must not be tried.
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  // release() gives up ownership first, so the stream is closed once and the deleter does not run
  // again. A non-zero status means that the script did not succeed.
  ASSERT_EQ(::pclose(pipe.release()), 0);
  const std::string bytes = sample_bytes();
  std::size_t start = 0;
  for (const std::size_t len : lengths) {
    // Length 0 prints an empty line, so the first search finds its line feed at offset 0 and the
    // expected text is empty.
    const std::size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    EXPECT_EQ(base64_encode(bytes.substr(0, len)), line) << len;
    // The "?" stands for a refused decode and equals none of the expected byte strings, not even
    // the empty one.
    EXPECT_EQ(base64_decode(line).value_or("?"), bytes.substr(0, len)) << len;
    start = end + 1;
  }
}

TEST(Base64, StrictDecodingSaysWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Symbols are reported as decimal byte values and offsets count from 0: "*" is 42 at offset 4.
  // In "QUJ=" the last symbol J has the value 9, binary 001001, whose two low bits belong to no
  // byte and must be zero; I, with the value 8, passes.
  const std::vector<Case> cases = {
      {"QUJD*EFG", "Invalid symbol 42, offset 4."},
      {"QUJD RUY=", "Invalid symbol 32, offset 4."},     // no white space inside
      {"QUJDRA==\n", "Invalid symbol 10, offset 8."},    // nor after
      {"YW\nJj", "Invalid symbol 10, offset 2."},
      {"QU=D", "Invalid symbol 61, offset 2."},          // padding before the end
      {"YW=j", "Invalid symbol 61, offset 2."},
      {"QUJDR", "Invalid input length: 5"},
      {"Y===", "Invalid input length: 4"},
      {"QUI", "Invalid padding"},                        // padding required
      {"YQ", "Invalid padding"},
      {"YQ=", "Invalid padding"},
      {"QUI==", "Invalid padding"},
      {"QUJD====", "Invalid padding"},
      {"QUJ=", "Invalid last symbol 74, offset 2."},     // "AB" encodes as "QUI="
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},      // the URL alphabet is not this one
  };
  for (const Case& c : cases) {
    const auto r = base64_decode(c.text);
    // Stops the test here on an unexpected success, because error() may only be read when there is
    // no value.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text, c.error) << c.text;
  }
}

TEST(Base64, RoundTripsAndShortForms) {
  // The explicit length 3 keeps the leading NUL, at which a plain literal would end.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text).value_or("?"), c.bytes) << c.text;
  }
}

TEST(Base64, UrlFormWithoutPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"-_8", "\xfb\xff"},
      {"YWJj", "abc"},
      {"YQ", "a"},
      {"-_9", std::nullopt},   // leftover bits must be zero
      {"YQ==", std::nullopt},  // no padding accepted
      {"+/8", std::nullopt},   // the standard alphabet is not this one
      {"Y", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = base64url_decode_unpadded(c.text);
    // The result becomes an optional, so a refusal compares equal to the table's nullopt whatever
    // its error says.
    EXPECT_EQ(r ? std::optional<std::string>(*r) : std::nullopt, c.bytes) << c.text;
    // Only accepted texts have bytes to encode back.
    if (c.bytes) {
      EXPECT_EQ(base64url_encode_unpadded(*c.bytes), c.text);
    }
  }
  // The PKCE example of RFC 7636, appendix B.
  EXPECT_EQ(base64url_encode_unpadded(std::string("\x13\xd3\x1e\x96\x1a\x1a\xd8\xec\x2f\x16\xb1\x0c\x4c\x98\x2e\x08"
                                                  "\x76\xa8\x78\xad\x6d\xf1\x44\x56\x6e\xe1\x89\x4a\xcb\x70\xf9\xc3", 32)),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace novra::core
