#pragma once
#include <span>
#include <string>

namespace novra::wasm::cli {

// `novra-wasm run [--cache DIR] MODULE.wasm [ARGS...]`, given what follows
// "run": runs a WASI command module with the program's stdin, stdout and
// stderr, the module path and ARGS as its arguments, no environment and no
// folders. Gives the module's exit status; 134 after a trap, 2 for a usage
// error, 1 when the module cannot be loaded.
int run_command(std::span<const std::string> args);

// The same in the command table's form: argv[0] is "run".
int run_main(int argc, char** argv);

}  // namespace novra::wasm::cli
