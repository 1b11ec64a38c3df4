#pragma once
// The one error of the WebAssembly runtime: what kind of failure and a
// message naming what is wrong. Decoding, linking, calls, host functions and
// the module cache all fail with it.
#include <string>

namespace novra::wasm {

enum class ErrorKind {
  Malformed,    // the binary cannot be decoded
  Invalid,      // decoded, but fails validation
  Unlinkable,   // an import is missing or has the wrong type
  Trap,         // the guest trapped (also a trap during instantiation)
  Exhaustion,   // call stack exhausted
  Timeout,      // deadline passed or interrupt flag set
  HostError,    // a host function failed; the message is its text
  Usage,        // the embedder asked for something impossible (no such export, wrong arguments, busy instance)
  Io,           // the runtime's own files (the module cache) could not be written
};

struct Error {
  ErrorKind kind = ErrorKind::Trap;
  std::string message;
};

const char* to_string(ErrorKind k);

}  // namespace novra::wasm
