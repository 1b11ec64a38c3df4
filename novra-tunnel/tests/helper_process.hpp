#pragma once
// The helper program run by a test the way the app runs it: requests on its
// standard input, replies from its standard output, and data-channel
// connections from this process to its loopback port.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "novra-tunnel/wire/dial_messages.hpp"
#include "novra-tunnel/wire/helper_response.hpp"
#include "platform/unique_fd.hpp"

namespace novra::tunnel::testing {

class HelperProcess {
 public:
  HelperProcess();
  ~HelperProcess();

  // Writes one request line; reads the reply line (none when the output ended).
  std::optional<wire::HelperResponse> request(const std::string& line);
  // The same, giving the reply line as written.
  std::optional<std::string> request_raw(const std::string& line);
  // Writes bytes without waiting for a reply.
  bool write_raw(const std::string& bytes);
  // The next reply line, waiting up to `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void close_input() { in_.reset(); }
  // The exit code once it ended (-1 for a signal), waiting up to `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }
  std::string stderr_text();

 private:
  pid_t pid_ = -1;
  platform::UniqueFd in_, out_, err_;
  std::string pending_;
  bool reaped_ = false;
};

// One data-channel connection: connects, sends `request_line` (and `early`
// bytes right behind it) and reads the reply line.
struct DataConnection {
  platform::UniqueFd fd;
  std::optional<wire::DialReply> reply;  // none when the helper closed without one
  std::string raw_reply;

  static DataConnection open(std::uint16_t port, const std::string& request_line, const std::string& early = "");
  // Sends `data`, half-closes, and reads until the other side ends.
  std::string echo(const std::string& data);
};

std::string dial_line(const std::string& token, const std::string& host, std::int64_t port);

}  // namespace novra::tunnel::testing
