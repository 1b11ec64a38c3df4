// Writes documents to a target with write_file_atomic until it is killed,
// printing one byte after each write that landed. Used by the crash test.
#include <unistd.h>

#include <cstdlib>

#include "platform/atomic_write.hpp"
#include "platform/tests/crash_document.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path target = argv[1];
  const int writer = std::atoi(argv[2]);
  for (int seq = 1;; ++seq) {
    if (!novra::platform::write_file_atomic(target, novra::platform::testing::crash_document(writer, seq))) return 3;
    char done = 1;
    if (::write(1, &done, 1) != 1) return 4;
  }
}
