#pragma once
// A pattern in which each "*" stands for any run of characters (the empty
// run, "/", "\" and ":" included) and every other character for itself,
// matched case-sensitively against the whole text. Window labels and the
// opener's URL scope are matched this way.
#include <string>
#include <string_view>
#include <vector>

namespace novra::shell::access {

class GlobPattern {
 public:
  GlobPattern() = default;
  explicit GlobPattern(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // the literal runs between the stars
};

}  // namespace novra::shell::access
