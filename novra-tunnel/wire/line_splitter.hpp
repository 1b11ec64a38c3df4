#pragma once
// Cuts a byte stream into lines ended by a line feed. A line longer than the
// limit (counted with its line feed) is an overflow, after which the splitter
// yields nothing more: both channels treat it as the end of the stream.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace novra::tunnel::wire {

enum class LineEnding {
  LineFeed,            // only the line feed ends a line
  OptionalCarriageReturn,  // a carriage return right before it goes too
};

class LineSplitter {
 public:
  LineSplitter(std::size_t limit, LineEnding ending) : limit_(limit), ending_(ending) {}

  // Adds bytes read from the stream.
  void push(std::string_view bytes);
  // The next whole line without its ending, if one is complete.
  std::optional<std::string> next();
  // At the end of the stream: the last line when it had no line feed.
  std::optional<std::string> finish();
  // Bytes pushed behind the lines taken so far (what follows a request line).
  std::string_view rest() const { return std::string_view(buffer_).substr(start_); }
  bool overflowed() const { return overflowed_; }

 private:
  std::string strip(std::string_view line) const;

  std::size_t limit_;
  LineEnding ending_;
  std::string buffer_;
  std::size_t start_ = 0;     // first byte not yet handed out
  std::size_t scanned_ = 0;   // bytes after start_ known to hold no line feed
  bool overflowed_ = false;
};

}  // namespace novra::tunnel::wire
