/*
 * Checks the two plain functions behind file dropping, without a window: one turns a URI list into
 * local paths, the other builds the JSON text of a drag event.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/gtk_file_drop.hpp"

namespace novra::shell {
namespace {

// An empty host and `localhost` both count as local; entries with another host or scheme are
// skipped without failing the rest, and order is kept.
TEST(FileDrop, OnlyLocalFilesOfAUriListAreDropped) {
  EXPECT_EQ(dropped_paths({"file:///home/ana/plate%20one.png", "file://localhost/tmp/a%23b.txt", "https://example.test/x.png",
                           "file://fileserver/share/x.png", "not a uri", "file:///srv/%C3%A9t%C3%A9.exr"}),
            (std::vector<std::string>{"/home/ana/plate one.png", "/tmp/a#b.txt", "/srv/\xC3\xA9t\xC3\xA9.exr"}));
}

// Paths appear for "drop" alone, even as an empty array; "over" leaves out the ones it is given.
TEST(FileDrop, EventsCarryTheirTypePathsAndPosition) {
  struct Case {
    const char* type;
    std::vector<std::string> paths;
    std::optional<DropPoint> at;
    const char* want;
  };
  const Case cases[] = {
      {"enter", {}, DropPoint{3, 4}, R"({"position":{"x":3,"y":4},"type":"enter"})"},
      {"over", {"/ignored"}, DropPoint{5, 6}, R"({"position":{"x":5,"y":6},"type":"over"})"},
      {"drop", {"/a", "/b c"}, DropPoint{7, 8}, R"({"paths":["/a","/b c"],"position":{"x":7,"y":8},"type":"drop"})"},
      {"drop", {}, DropPoint{0, 0}, R"({"paths":[],"position":{"x":0,"y":0},"type":"drop"})"},
      {"leave", {}, std::nullopt, R"({"type":"leave"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_drop_payload(c.type, c.paths, c.at), c.want) << c.type;
}

}  // namespace
}  // namespace novra::shell
