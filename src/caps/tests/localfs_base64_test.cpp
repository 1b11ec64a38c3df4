/*
 * Checks a strict base64 decoder from both sides. One test feeds it text that Python's encoder
 * made from generated bytes and expects those bytes back; the other gives malformed text and
 * expects the exact error wording.
 */
#include "src/caps/localfs_base64.hpp"

#include <gtest/gtest.h>

#include "novra-assets/tests/tar_test_support.hpp"

namespace novra::app::caps {
namespace {

TEST(LocalfsBase64, DecodesWhatPythonEncodes) {
  std::string bytes;
  // 151 is odd, so the first 256 values all differ and every byte value occurs: 7, 158, 53 and so
  // on.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) % 256));
  // Must match the list in the Python script, since output lines are paired with lengths by
  // position.
  const std::vector<std::size_t> lengths = {0, 1, 2, 3, 4, 5, 299, 300};
  // One line per length, each the encoding of that many leading bytes.
  auto r = assets::tar::testing::run_tool({"python3", "-c",
                              "import base64,sys\n"
                              "data = sys.stdin.buffer.read()\n"
                              "for n in (0, 1, 2, 3, 4, 5, 299, 300): print(base64.b64encode(data[:n]).decode())\n"},
                             bytes);
  ASSERT_EQ(r.code, 0) << r.err;
  std::size_t start = 0;
  for (std::size_t len : lengths) {
    const std::size_t end = r.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(localfs_base64_decode(r.out.substr(start, end - start)), bytes.substr(0, len)) << len;
    start = end + 1;
  }
}

TEST(LocalfsBase64, RefusesWhatIsNotCanonical) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Offsets count from zero and symbols appear as decimal character codes. A last symbol fails
  // when its unused low bits are not zero: R stands for 17, binary 010001, and QR== would drop the
  // final 0001.
  const std::vector<Case> cases = {
      {"QUJD*EFG", "Invalid symbol 42, offset 4."},
      {"QUJD RUY=", "Invalid symbol 32, offset 4."},     // no white space inside
      {"QUJDRA==\n", "Invalid symbol 10, offset 8."},    // nor after
      {"QU=D", "Invalid symbol 61, offset 2."},          // padding before the end
      {"QUJDR", "Invalid input length: 5"},
      {"QUI", "Invalid padding"},                        // padding required
      {"QUI==", "Invalid padding"},
      {"QUJD====", "Invalid padding"},
      {"QUJ=", "Invalid last symbol 74, offset 2."},     // "AB" encodes as "QUI="
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJD-_==", "Invalid symbol 45, offset 4."},      // the URL alphabet is not this one
  };
  for (const Case& c : cases) {
    auto r = localfs_base64_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace novra::app::caps
