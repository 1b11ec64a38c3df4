#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "novra-tunnel/wire/line_splitter.hpp"
#include "novra-tunnel/wire/wire_constants.hpp"

namespace novra::tunnel::wire {
namespace {

std::vector<std::string> drain(LineSplitter& s) {
  std::vector<std::string> out;
  while (auto line = s.next()) out.push_back(*line);
  return out;
}

TEST(LineSplitter, ControlLinesDropACarriageReturnBeforeTheLineFeedOnly) {
  LineSplitter s(kControlLineLimit, LineEnding::OptionalCarriageReturn);
  s.push("{\"id\":1}\r\n\r\nmid\rdle\n\r\r\nlast");
  EXPECT_EQ(drain(s), (std::vector<std::string>{"{\"id\":1}", "", "mid\rdle", "\r"}));
  EXPECT_EQ(s.finish(), std::optional<std::string>("last"));
  EXPECT_EQ(s.finish(), std::nullopt);
}

TEST(LineSplitter, DataLinesKeepTheCarriageReturnAndLeaveTheRestBehind) {
  LineSplitter s(kDialLineLimit, LineEnding::LineFeed);
  s.push("{\"host\":\"h\"}\r");
  EXPECT_EQ(s.next(), std::nullopt);
  s.push("\nearly bytes\nmore");
  EXPECT_EQ(s.next(), std::optional<std::string>("{\"host\":\"h\"}\r"));
  EXPECT_EQ(s.rest(), "early bytes\nmore");
}

TEST(LineSplitter, LinesArriveWhateverTheChunking) {
  const std::string stream = "alpha\nbe\r\nta\n\ngamma\n";
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    LineSplitter s(64, LineEnding::OptionalCarriageReturn);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      s.push(std::string_view(stream).substr(i, chunk));
      for (auto& line : drain(s)) got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "be", "ta", "", "gamma"})) << chunk;
    EXPECT_EQ(s.finish(), std::nullopt);
  }
}

TEST(LineSplitter, TheLimitCountsTheLineFeed) {
  struct Case {
    std::size_t body;  // bytes before the line feed
    bool fed;          // whether the line feed arrives at all
    bool fits;
  };
  // The app's limit on a reply line: 4096 bytes before the line feed.
  const std::size_t limit = kDialLineLimit + 1;
  const Case cases[] = {
      {4096, true, true},
      {4097, true, false},
      {4096, false, true},
      {4097, false, false},
  };
  for (const Case& c : cases) {
    LineSplitter s(limit, LineEnding::LineFeed);
    s.push(std::string(c.body, 'x'));
    if (c.fed) s.push("\nnext\n");
    auto line = s.next();
    EXPECT_EQ(s.overflowed(), !c.fits) << c.body << " " << c.fed;
    if (c.fits && c.fed) {
      EXPECT_EQ(line->size(), c.body);
      EXPECT_EQ(s.next(), std::optional<std::string>("next"));
    } else {
      EXPECT_EQ(line, std::nullopt);
    }
    if (!c.fits) {
      s.push("later\n");
      EXPECT_EQ(s.next(), std::nullopt) << "nothing after an overflow";
      EXPECT_EQ(s.finish(), std::nullopt);
    }
  }
}

TEST(LineSplitter, AControlLineOfOneMebibyteFitsAndOneByteMoreEndsTheStream) {
  LineSplitter fits(kControlLineLimit, LineEnding::OptionalCarriageReturn);
  fits.push(std::string(kControlLineLimit - 1, 'a') + "\n");
  auto line = fits.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), kControlLineLimit - 1);

  LineSplitter over(kControlLineLimit, LineEnding::OptionalCarriageReturn);
  over.push(std::string(kControlLineLimit, 'a') + "\n");
  EXPECT_EQ(over.next(), std::nullopt);
  EXPECT_TRUE(over.overflowed());
}

}  // namespace
}  // namespace novra::tunnel::wire
