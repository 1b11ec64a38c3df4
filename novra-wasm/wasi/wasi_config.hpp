#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-wasm/wasi/wasi_types.hpp"

namespace novra::wasm::wasi {

// What a guest is given. The defaults are what a chip gets: no arguments,
// no environment, no folders, stdin at end of file, stdout and stderr
// dropped unless a sink is set.
struct WasiConfig {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  // Receives each write to fd 1 or 2 (the stream number is passed).
  std::function<void(int stream, std::string_view bytes)> output;
  // Fills fd 0 reads; returns the number of bytes read, 0 at end of file.
  std::function<std::expected<size_t, Errno>(std::span<uint8_t>)> input;
  // What fd_fdstat_get reports for streams 0, 1 and 2. A character device
  // without seek rights is what the guest's C library takes for a terminal.
  std::array<Filetype, 3> stdio_types{Filetype::character_device,
                                       Filetype::character_device,
                                       Filetype::character_device};
};

}  // namespace novra::wasm::wasi
