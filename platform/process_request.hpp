#pragma once
// What a child process is started with, how it ended, and why it could not be
// started. Children get an argument vector and nothing else: no shell ever
// sees the arguments.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace novra::platform {

struct EnvOverride {
  std::string name;
  std::optional<std::string> value;  // nullopt removes the variable
};

struct ProcessSpec {
  // argv[0] is looked up on PATH (the child's PATH when `env` changes it)
  // unless it holds a "/"; a relative path with a "/" counts from
  // `working_dir` when that is set.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> working_dir;
  // Applied in order on top of this process's environment.
  std::vector<EnvOverride> env;
  // Bytes fed to the child's standard input, which is then closed; nullopt
  // connects it to /dev/null (empty input, never a closed descriptor).
  std::optional<std::string> stdin_bytes;
  // Output beyond these sizes is read and dropped, so the child never blocks.
  std::size_t stdout_limit = 16 * 1024 * 1024;
  std::size_t stderr_limit = 16 * 1024 * 1024;
  // When it passes, the child's whole process group gets SIGKILL.
  std::optional<std::chrono::milliseconds> timeout;
  // PR_SET_PDEATHSIG(SIGKILL) in the child. Linux sends it when the *thread*
  // that started the child ends, so start long-lived children from a thread
  // that lives as long as they should.
  bool die_with_parent = false;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it

  bool exited_with(int expected) const { return code == expected; }
  bool operator==(const ExitStatus&) const = default;
};

ExitStatus exit_status_from_wait(int wait_status);

enum class ProcessStep : std::uint8_t {
  invalid_spec,  // empty argv, a NUL inside an argument, a bad variable name
  find_program,  // argv[0] not found on PATH
  pipe,
  fork,
  working_dir,   // chdir in the child
  exec,          // execve in the child
  io,            // poll, read or write on the child's pipes
  wait,
};

struct ProcessError {
  ProcessStep step = ProcessStep::exec;
  std::string program;  // argv[0]
  std::error_code error;

  // "start <program>: <error>" and the like.
  std::string text() const;
};

}  // namespace novra::platform
