#include "novra-tunnel/wire/line_splitter.hpp"

namespace novra::tunnel::wire {

void LineSplitter::push(std::string_view bytes) {
  if (overflowed_) return;
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::string LineSplitter::strip(std::string_view line) const {
  if (ending_ == LineEnding::OptionalCarriageReturn && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::optional<std::string> LineSplitter::next() {
  if (overflowed_) return std::nullopt;
  std::string_view pending = std::string_view(buffer_).substr(start_);
  std::size_t lf = pending.find('\n', scanned_);
  if (lf == std::string_view::npos) {
    scanned_ = pending.size();
    if (pending.size() >= limit_) overflowed_ = true;  // no room left for its line feed
    return std::nullopt;
  }
  if (lf + 1 > limit_) {
    overflowed_ = true;
    return std::nullopt;
  }
  std::string line = strip(pending.substr(0, lf));
  start_ += lf + 1;
  scanned_ = 0;
  return line;
}

std::optional<std::string> LineSplitter::finish() {
  if (overflowed_ || start_ == buffer_.size()) return std::nullopt;
  std::string line = strip(std::string_view(buffer_).substr(start_));
  start_ = buffer_.size();
  scanned_ = 0;
  return line;
}

}  // namespace novra::tunnel::wire
