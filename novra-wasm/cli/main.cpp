// novra-wasm: the runtime's command-line tool.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "novra-wasm/cli/commands.hpp"
#include "novra-wasm/cli/run.hpp"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand
  const char* usage;
};

// Dispatch and the usage text both walk this table, so a new subcommand needs one row here and a
// declaration in an included header.
constexpr Command kCommands[] = {
    {"spectest", novra::wasm::cli::spectest_main, "spectest DIR   run the wast2json command files in DIR"},
    {"run", novra::wasm::cli::run_main, "run [--cache DIR] MODULE.wasm [ARGS]   run a WASI command module"},
};

int usage() {
  std::fputs("usage: novra-wasm COMMAND [ARGS]\n", stderr);
  for (const Command& c : kCommands) std::fprintf(stderr, "  novra-wasm %s\n", c.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view name = argv[1];
  // Shifting argv by one puts the subcommand's name in argv[0]: `novra-wasm run a.wasm` calls
  // run_main with argc 2 and {"run", "a.wasm"}.
  for (const Command& c : kCommands)
    if (name == c.name) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "novra-wasm: unknown command '%s'\n", argv[1]);
  return usage();
}
