#pragma once
// A stand-in for the desktop's terminal emulator, put first on PATH as
// x-terminal-emulator. It writes its working folder and its arguments, one
// a line, to a log, then runs what follows "-e" the way the window would
// (with nobody at the keyboard), keeping that output beside the log.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"

namespace novra::media::testing {

class FakeTerminal {
 public:
  explicit FakeTerminal(const std::filesystem::path& dir)
      : bin_(dir / "terminal-bin"), log_(dir / "terminal.log"), path_("PATH", (bin_.string() + ":/usr/bin:/bin").c_str()) {
    const std::string log = log_.string();
    novra::testing::write_file(bin_ / "x-terminal-emulator",
                               "#!/bin/sh\n"
                               "{ pwd; printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + log + ".tmp'\n"
                               "while [ $# -gt 0 ] && [ \"$1\" != \"-e\" ]; do shift; done\n"
                               "[ $# -gt 0 ] && shift\n"
                               "\"$@\" < /dev/null > '" + log + ".out' 2>&1\n"
                               "/bin/mv '" + log + ".tmp' '" + log + "'\n");
    ::chmod((bin_ / "x-terminal-emulator").c_str(), 0755);
  }
  // The working folder and argv[0..] of the last window, once it has run.
  std::vector<std::string> wait_for_window() {
    for (int i = 0; i < 3000 && !std::filesystem::exists(log_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    if (!std::filesystem::exists(log_)) return lines;
    std::string text = novra::testing::read_file(log_);
    std::filesystem::remove(log_);
    std::size_t at = 0;
    while (at < text.size()) {
      auto nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
  }
  // What the script printed inside the window.
  std::string window_output() const { return novra::testing::read_file(log_.string() + ".out"); }
  std::filesystem::path program() const { return bin_ / "x-terminal-emulator"; }
  bool opened() const { return std::filesystem::exists(log_) || std::filesystem::exists(log_.string() + ".tmp"); }

 private:
  std::filesystem::path bin_;
  std::filesystem::path log_;
  novra::testing::ScopedEnv path_;
};

}  // namespace novra::media::testing
