#pragma once
// The subcommands of the novra-wasm tool. Each gets its own argv, with the
// subcommand's name in argv[0], and returns the process exit code.

namespace novra::wasm::cli {

int spectest_main(int argc, char** argv);

}  // namespace novra::wasm::cli
