// A program that takes the single-instance guard the way the app does and
// reports what happened, so tests can run two real copies side by side.
//
// usage: probe <dir> <app id> [args...]
// First copy: prints "primary", then for each later copy "second <cwd> <args...>";
// ends after the first report. A later copy prints "secondary" and ends 0.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  novra::shell::InstanceMessage self;
  for (int i = 3; i < argc; ++i) self.args.push_back(argv[i]);
  char cwd[4096];
  self.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  std::mutex m;
  std::condition_variable cv;
  bool told = false;
  auto r = novra::shell::single_instance_acquire(argv[1], argv[2], self, [&](novra::shell::InstanceMessage msg) {
    std::string line = "second " + msg.cwd;
    for (const auto& a : msg.args) line += " " + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    std::lock_guard lock(m);
    told = true;
    cv.notify_all();
  });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return 1;
  }
  if (!r->primary) {
    std::printf("secondary\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return told; });
  return 0;
}
