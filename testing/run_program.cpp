/*
 * Passes the program to platform::run_process and folds a failure to start into the same result
 * type as a finished run.
 */
#include "testing/run_program.hpp"

#include "platform/find_program.hpp"
#include "platform/run_process.hpp"

namespace novra::testing {

ProgramRun run_program(const std::vector<std::string>& argv) {
  ProgramRun run;
  auto result = platform::run_process({.argv = argv});
  if (!result) {
    run.err = result.error().text();
    return run;
  }
  // A status without an exit code becomes -1, so succeeded() is false.
  run.exit_code = result->status.code.value_or(-1);
  run.out = std::move(result->stdout_bytes);
  run.err = std::move(result->stderr_bytes);
  return run;
}

bool program_available(const std::string& name) { return platform::find_program(name).has_value(); }

}  // namespace novra::testing
