/*
 * Fuzzes the MP4 box reader through a real descriptor on a scratch file; a refused input is a
 * normal outcome.
 */
#include <fcntl.h>
#include <unistd.h>

#include "novra-assets/fuzz/fuzz_input.hpp"
#include "novra-assets/fuzz/fuzz_scratch.hpp"
#include "novra-assets/probe/mp4.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace novra::assets;
  // With three extensions, a first byte of 4 picks index 1, "mov".
  const auto input = fuzz::split_input(data, size, fuzz::kVideoExtensions);
  const auto path = fuzz::write_input(input.ext, input.content.data(), input.content.size());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  auto probe = probe::mp4_read_probe(fd, input.ext);
  ::close(fd);
  if (probe && probe->kind != "video") __builtin_trap();  // the box reader describes videos only
  return 0;
}
