#pragma once
// Running a program from a test (an oracle tool, a packer) to completion.
#include <string>
#include <vector>

namespace novra::testing {

struct ProgramRun {
  int exit_code = -1;  // -1 when it could not start or a signal ended it
  std::string out;
  std::string err;

  bool succeeded() const { return exit_code == 0; }
};

// Runs argv[0] from PATH with an argument vector (never a shell) and collects
// both output streams.
ProgramRun run_program(const std::vector<std::string>& argv);

// Whether `name` is an executable on PATH.
bool program_available(const std::string& name);

}  // namespace novra::testing
