/*
 * Starts real child processes and checks what they receive, what is captured from them and how
 * they end. Most tests describe a child with command(), run it to completion through run_ok() and
 * compare the result with a table. Tests about grandchildren first make this process a subreaper,
 * since only then can reap() collect an orphan and see the signal that ended it. Others fork
 * directly and use pipes to hold a child alive or to pass a pid back. Signal state, descriptors
 * and variables changed here belong to the whole test process and are put back within the test.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/child_group.hpp"
#include "platform/find_program.hpp"
#include "platform/process_alive.hpp"
#include "platform/run_process.hpp"
#include "platform/spawn_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono_literals;

ProcessSpec command(std::vector<std::string> argv) {
  ProcessSpec desc;
  desc.argv = std::move(argv);
  return desc;
}

// A failed start is recorded without ending the test, and the caller goes on with a default
// result. Tests that expect a start failure call run_process directly.
ProcessResult run_ok(const ProcessSpec& desc) {
  auto result = run_process(desc);
  EXPECT_TRUE(result.has_value()) << result.error().text();
  return result.value_or(ProcessResult{});
}

// Orphaned grandchildren are handed to this process, so a test can reap them
// and see how they ended.
void become_subreaper() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// Blocks until this pid ends. It must be a child of this process, or an orphan handed over after
// become_subreaper(); otherwise waitpid fails and a default status comes back. A signal that
// interrupts the wait merely repeats it.
ExitStatus reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  return exit_status_from_wait(status);
}

// The mode is set after writing, because the one given at creation would depend on the umask.
void make_script(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  novra::testing::write_file(path, text);
  ::chmod(path.c_str(), mode);
}

TEST(FindProgram, SearchesAbsoluteEntriesForExecutableFiles) {
  novra::testing::ScratchDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "a/tool-dir");
  make_script(dir / "a/plain", "#!/bin/sh\n", 0644);
  make_script(dir / "b/plain", "#!/bin/sh\n", 0755);
  make_script(dir / "b/tool", "#!/bin/sh\n", 0755);
  make_script(dir / "b/tool-dir", "#!/bin/sh\n", 0755);
  const std::string a = (dir / "a").string(), b = (dir / "b").string();

  struct Case {
    std::string name, search_path;
    std::optional<std::filesystem::path> found;
  };
  // Empty and relative entries are skipped, though a shell would take an empty one as the current
  // folder. A name with a slash bypasses the search: b/tool is found with an empty path, and
  // a/plain is refused although b holds an executable of that name.
  const Case cases[] = {
      {"tool", a + ":" + b, dir / "b/tool"},
      {"plain", a + ":" + b, dir / "b/plain"},        // not executable in a
      {"tool-dir", a + ":" + b, dir / "b/tool-dir"},  // a folder in a
      {"tool", "::relative:" + a, std::nullopt},
      {"missing", a + ":" + b, std::nullopt},
      {"", a + ":" + b, std::nullopt},
      {(dir / "b/tool").string(), "", dir / "b/tool"},
      {(dir / "a/plain").string(), b, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + c.search_path);
    EXPECT_EQ(find_program(c.name, c.search_path), c.found);
  }

  // The PATH of this process, against the shell's own lookup.
  std::string expected;
  // popen's shell inherits the PATH of this process, so both lookups search the same folders.
  if (FILE* pipe = ::popen("command -v sh", "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, pipe)) expected = line;
    ::pclose(pipe);
  }
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(find_program("sh"), std::optional<std::filesystem::path>(expected));
}

TEST(RunProcess, CapturesOutputExitCodesAndSignals) {
  // The status holds an exit code or a signal, with the other side empty: {3, nullopt} is exit 3,
  // {nullopt, SIGTERM} a death by signal.
  struct Case {
    ProcessSpec desc;
    std::string out, err;
    ExitStatus status;
  };
  ProcessSpec with_input = command({"cat"});
  // The length 14 counts the zero byte in the middle, which would otherwise end the string after
  // "binary".
  with_input.stdin_bytes = std::string("binary\0input\xff\n", 14);
  // In ${NOVRA_GONE-unset} the default applies only to an unset variable, not to an empty one. The
  // final dot makes the empty last value visible.
  ProcessSpec with_env = command({"sh", "-c", "echo \"$NOVRA_X-${NOVRA_GONE-unset}-$NOVRA_EMPTY.\""});
  ::setenv("NOVRA_GONE", "present", 1);
  // nullopt must remove a variable the child would inherit, which is why it is set in this process
  // first. For a name given twice the later entry wins, so the output starts with 2.
  with_env.env = {{"NOVRA_X", "1"}, {"NOVRA_GONE", std::nullopt}, {"NOVRA_EMPTY", ""}, {"NOVRA_X", "2"}};
  const Case cases[] = {
      {command({"sh", "-c", "echo out; echo err >&2; exit 3"}), "out\n", "err\n", {3, std::nullopt}},
      {command({"true"}), "", "", {0, std::nullopt}},
      {with_input, std::string("binary\0input\xff\n", 14), "", {0, std::nullopt}},
      {command({"cat"}), "", "", {0, std::nullopt}},  // /dev/null, not our own input
      {command({"sh", "-c", "kill -TERM $$"}), "", "", {std::nullopt, SIGTERM}},
      {with_env, "2-unset-.\n", "", {0, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.desc.argv, " ")));
    auto result = run_ok(c.desc);
    EXPECT_EQ(result.stdout_bytes, c.out);
    EXPECT_EQ(result.stderr_bytes, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.timed_out);
  }
  ::unsetenv("NOVRA_GONE");
}

TEST(RunProcess, ArgumentsReachTheProgramLiterally) {
  // Each of these would be split, expanded or run if a shell ever saw it.
  const std::vector<std::string> args = {"a b",   "'single'", "\"double\"", "x; touch /tmp/novra-pwned", "$(id)",
                                         "`id`",  "*",        "",           "tab\there",                 "new\nline",
                                         "back\\slash", "&& exit 1", "|cat", ">out"};
  std::vector<std::string> argv = {"python3", "-c", "import sys, json; print(json.dumps(sys.argv[1:]))"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_ok(command(argv));
  ASSERT_TRUE(result.succeeded()) << result.stderr_bytes;

  // python3 as the oracle for what it received.
  std::vector<std::string> quoted;
  // Each argument is also sent alone and the answers are joined as a JSON list. A split, merged or
  // dropped argument in the full call then makes the two texts differ.
  for (const auto& arg : args) {
    auto check = run_ok(command({"python3", "-c", "import sys, json; print(json.dumps(sys.argv[1]))", arg}));
    auto text = check.stdout_bytes;
    // Removes the newline print adds; one inside an argument is escaped by JSON.
    text.pop_back();
    quoted.push_back(text);
  }
  EXPECT_EQ(result.stdout_bytes, fmt::format("[{}]\n", fmt::join(quoted, ", ")));
  // A shell that ran the fourth argument would have created this file.
  EXPECT_FALSE(std::filesystem::exists("/tmp/novra-pwned"));
}

TEST(RunProcess, WorkingFolderAndRelativeProgramPath) {
  novra::testing::ScratchDir dir;
  make_script(dir / "hello", "#!/bin/sh\necho \"hi from $(pwd)\"\n", 0755);
  // The program path is relative to the child's working folder, so it is found only if the folder
  // changes before exec.
  ProcessSpec desc = command({"./hello"});
  desc.working_dir = dir.path();
  auto result = run_ok(desc);
  // The script prints the folder with links resolved, so the scratch path is resolved as well.
  EXPECT_EQ(result.stdout_bytes, fmt::format("hi from {}\n", std::filesystem::canonical(dir.path()).string()));
}

TEST(RunProcess, LargeStreamsDoNotDeadlockAndLimitsDropTheRest) {
  // 3 MiB is far more than a pipe holds. Writing all input before reading output would deadlock:
  // cat stops reading once its own output pipe is full.
  std::string big(3 * 1024 * 1024, '\0');
  // The pattern repeats every 23 bytes, which no power-of-two buffer size is a multiple of, so a
  // lost or swapped block changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  ProcessSpec echo = command({"sh", "-c", "cat; cat /dev/zero | head -c 2000000 >&2"});
  echo.stdin_bytes = big;
  // Of 2000000 bytes 1000 are kept. The rest must still be read and dropped, or head would block
  // on a full pipe and never exit with 0.
  echo.stderr_limit = 1000;
  auto result = run_ok(echo);
  // EXPECT_EQ would print megabytes on a mismatch; the sizes are enough.
  EXPECT_TRUE(result.stdout_bytes == big) << result.stdout_bytes.size() << " bytes came back";
  EXPECT_FALSE(result.stdout_truncated);
  EXPECT_EQ(result.stderr_bytes, std::string(1000, '\0'));
  EXPECT_TRUE(result.stderr_truncated);
  EXPECT_EQ(result.status, (ExitStatus{0, std::nullopt}));

  // A child that never reads its input must not take us down with SIGPIPE.
  ProcessSpec deaf = command({"true"});
  deaf.stdin_bytes = big;
  EXPECT_EQ(run_ok(deaf).status, (ExitStatus{0, std::nullopt}));
}

TEST(RunProcess, TimeOutKillsAChildThatNeverEnds) {
  // In the second command both output pipes close at once while the shell lives on, so the time
  // limit must also cover the wait for the exit, not just the reading.
  const std::vector<std::vector<std::string>> stuck = {
      {"sleep", "30"},
      {"sh", "-c", "exec >&- 2>&-; sleep 30"},   // no pipes left to wait on
      {"sh", "-c", "echo partial; exec sleep 30"},
  };
  for (const auto& argv : stuck) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(argv, " ")));
    ProcessSpec desc = command(argv);
    desc.timeout = 100ms;
    auto result = run_ok(desc);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.status, (ExitStatus{std::nullopt, SIGKILL}));
    // Output that arrived before the limit is kept, even though the run counts as failed.
    if (argv.back() == "echo partial; exec sleep 30") {
      EXPECT_EQ(result.stdout_bytes, "partial\n");
    }
  }
}

TEST(RunProcess, TimeOutKillsGrandchildrenHoldingThePipes) {
  become_subreaper();
  // The shell leaves at once; its background child keeps stdout open.
  ProcessSpec desc = command({"sh", "-c", "sleep 30 & echo $!"});
  desc.timeout = 200ms;
  auto result = run_ok(desc);
  EXPECT_TRUE(result.timed_out);
  // The status is that of the direct child, which had already exited with 0; the time limit was
  // hit only because the pipe stayed open.
  EXPECT_EQ(result.status, (ExitStatus{0, std::nullopt}));
  const pid_t grandchild = std::stoi(result.stdout_bytes);
  // The kill must reach the whole process group, as the shell that started this sleep is long
  // gone.
  EXPECT_EQ(reap(grandchild), (ExitStatus{std::nullopt, SIGKILL}));
}

TEST(RunProcess, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
  // An ignored signal stays ignored across exec and a blocked one stays blocked, so the child
  // needs both reset. SIGTERM is ignored here to test the first, SIGINT blocked to test the
  // second.
  struct sigaction ignore {}, saved_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &saved_action);
  // Despite its name, term holds SIGINT.
  sigset_t term, saved_mask;
  ::sigemptyset(&term);
  ::sigaddset(&term, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &term, &saved_mask);
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  // A descriptor made by dup2 has no close-on-exec flag, so it reaches the child unless it is
  // closed on purpose.
  ASSERT_GE(::dup2(leaked, 57), 0);

  // With the signal still ignored or blocked, the shell would go on to sleep and exit with 0. The
  // results are judged only after the process state is restored.
  auto killed = run_ok(command({"sh", "-c", "kill -TERM $$; sleep 1"}));
  auto interrupted = run_ok(command({"sh", "-c", "kill -INT $$; sleep 1"}));
  auto fds = run_ok(command({"ls", "/proc/self/fd"}));

  ::close(57);
  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGTERM, &saved_action, nullptr);
  EXPECT_EQ(killed.status, (ExitStatus{std::nullopt, SIGTERM}));
  EXPECT_EQ(interrupted.status, (ExitStatus{std::nullopt, SIGINT}));
  // ls itself holds 3 for the listing; 57 must be gone.
  EXPECT_EQ(fds.stdout_bytes, "0\n1\n2\n3\n");
}

TEST(RunProcess, StartFailuresSayWhichStepAndWhy) {
  novra::testing::ScratchDir dir;
  make_script(dir / "no-shebang", "echo this would need a shell\n", 0755);
  make_script(dir / "not-executable", "#!/bin/sh\n", 0644);
  ProcessSpec bad_dir = command({"true"});
  bad_dir.working_dir = dir / "missing";
  ProcessSpec bad_env = command({"true"});
  bad_env.env = {{"A=B", "c"}};
  struct Case {
    ProcessSpec desc;
    ProcessStep step;
    int error;
  };
  // The step separates failures that share an errno: ENOENT comes from the search for a bare name,
  // from exec of a full path and from the working folder. The script without a shebang must give
  // ENOEXEC and not be handed to a shell, as execvp would do. A zero byte in an argument is
  // rejected, since exec would cut the text there.
  const Case cases[] = {
      {command({}), ProcessStep::invalid_spec, EINVAL},
      {command({""}), ProcessStep::invalid_spec, EINVAL},
      {command({"echo", std::string("a\0b", 3)}), ProcessStep::invalid_spec, EINVAL},
      {bad_env, ProcessStep::invalid_spec, EINVAL},
      {command({"novra-no-such-program"}), ProcessStep::find_program, ENOENT},
      {command({(dir / "missing").string()}), ProcessStep::exec, ENOENT},
      {command({(dir / "not-executable").string()}), ProcessStep::exec, EACCES},
      {command({(dir / "no-shebang").string()}), ProcessStep::exec, ENOEXEC},
      {bad_dir, ProcessStep::working_dir, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.desc.argv, " ")));
    auto result = run_process(c.desc);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().step, c.step);
    EXPECT_EQ(result.error().error.value(), c.error);
  }
  auto missing = run_process(command({"novra-no-such-program"}));
  EXPECT_EQ(missing.error().text(), "find program novra-no-such-program: No such file or directory");
}

TEST(SpawnProcess, DieWithParentEndsTheChildWithItsStarter) {
  become_subreaper();
  for (bool die_with_parent : {true, false}) {
    // Carries the grandchild's pid from the starter back to the test.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    // The forked starter leaves through _exit, so it neither runs the test program's exit handlers
    // nor flushes its buffered output twice. It makes no assertions; a failure shows as a pid of
    // -1 or exit code 2.
    if (starter == 0) {
      // With the option on, 30 seconds ensure that only the kill can end the child in time. With
      // it off, 0.3 seconds let it outlive the starter and end by itself with 0.
      ProcessSpec desc = command({"sleep", die_with_parent ? "30" : "0.3"});
      desc.die_with_parent = die_with_parent;
      auto child = spawn_process(desc, {Stdio::null, Stdio::null, Stdio::null});
      pid_t pid = child ? child->pid : -1;
      if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    // The write end was closed on this side first; otherwise a starter that died without writing
    // would leave this read waiting forever.
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(reap(starter), (ExitStatus{0, std::nullopt}));
    // Orphaned, the child is now ours to reap.
    if (die_with_parent) {
      EXPECT_EQ(reap(child), (ExitStatus{std::nullopt, SIGKILL}));
    } else {
      EXPECT_EQ(reap(child), (ExitStatus{0, std::nullopt}));
    }
  }
}

TEST(ChildGroup, KillsWholeGroupsAndReapsItsOwnChildren) {
  become_subreaper();
  ChildGroup group;
  auto quick = group.spawn(command({"sh", "-c", "exit 4"}), {Stdio::null, Stdio::null, Stdio::null});
  ASSERT_TRUE(quick.has_value()) << quick.error().text();
  EXPECT_EQ(group.wait(quick->pid), (ExitStatus{4, std::nullopt}));
  // The first wait collected the child, so its pid may no longer be used with the group.
  EXPECT_EQ(group.wait(quick->pid).error(), std::errc::no_child_process);

  auto running = group.spawn(command({"sleep", "30"}), {Stdio::null, Stdio::null, Stdio::null});
  ASSERT_TRUE(running.has_value());
  // Two layers: the outer value says the query worked, the empty inner one that the child is still
  // running.
  auto still = group.try_wait(running->pid);
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->has_value());
  // Killing also reaps and returns the status, which is why the group holds no pids afterwards.
  EXPECT_EQ(group.kill(running->pid), (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_TRUE(group.pids().empty());

  // Long-lived children with their own children, left for the group to end.
  std::vector<pid_t> grandchildren;
  {
    // No kill or wait is called in this scope: leaving it has to end the children through the
    // destructor.
    ChildGroup scoped;
    for (int i = 0; i < 2; ++i) {
      // The shell reports its background sleep and then waits, so both processes are alive when
      // the scope ends.
      auto child = scoped.spawn(command({"sh", "-c", "sleep 30 & echo $!; wait"}), {Stdio::null, Stdio::pipe, Stdio::null});
      ASSERT_TRUE(child.has_value());
      char line[32] = {};
      // One byte is left unread so the zero-filled buffer stays terminated for atoi.
      ssize_t n = ::read(child->stdout_fd.get(), line, sizeof line - 1);
      ASSERT_GT(n, 0);
      grandchildren.push_back(std::atoi(line));
    }
    EXPECT_EQ(scoped.pids().size(), 2u);
  }
  // The sleeps must die with their shells; had only the shells been killed, these waits would last
  // until the sleeps ended with 0.
  for (pid_t grandchild : grandchildren) EXPECT_EQ(reap(grandchild), (ExitStatus{std::nullopt, SIGKILL}));
}

TEST(ProcessAlive, OwnProcessYesEndedOrUnreapedNo) {
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getpid())));
  // Neither number names a process: kill() takes 0 as the caller's group, and 4294967295 becomes
  // -1 as a pid_t, which stands for all processes. Both must be answered without such a call.
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(4294967295u));
  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t child = ::fork();
  // The child closes its copy of the write end, or its read would never see end of file once the
  // parent closes the other one.
  if (child == 0) {
    ::close(to_child[1]);
    char c;
    (void)!::read(to_child[0], &c, 1);
    ::_exit(0);
  }
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(child)));
  ::close(to_child[0]);
  ::close(to_child[1]);  // the child ends; not reaped yet, it is a zombie
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the zombie in place, so the next check meets an ended,
  // unreaped child.
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));
  int status;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));
}

TEST(ReapWhenDone, AnEndedChildIsReapedAndALiveOneOutlivesTheRuntime) {
  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t quick = ::fork();
  if (quick == 0) ::_exit(0);
  const pid_t slow = ::fork();
  // Lives until the test closes the write end, so its lifetime is under control and doesn't depend
  // on a timer.
  if (slow == 0) {
    ::close(to_child[1]);
    char c;
    (void)!::read(to_child[0], &c, 1);
    ::_exit(0);
  }
  ::close(to_child[0]);
  {
    Runtime runtime({.worker_threads = 1, .blocking_threads = 2});
    reap_when_done(runtime, quick);
    reap_when_done(runtime, slow);
    // Once reaped, the id is no longer our child.
    int status;
    // waitpid returns 0 while the child is still running, so the loop waits at most 200 times 10
    // ms, or 2 seconds.
    for (int i = 0; i < 200 && ::waitpid(quick, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::waitpid(quick, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  // The runtime is gone and the slow child still runs, unreaped by anyone.
  int status;
  // A 0 means the child is still ours and running. Had the runtime waited for it on shutdown, the
  // test would hang above, since the pipe is closed only after this check.
  EXPECT_EQ(::waitpid(slow, &status, WNOHANG), 0);
  ::close(to_child[1]);
  // Getting the pid back shows that the exit status was still there to collect.
  EXPECT_EQ(::waitpid(slow, &status, 0), slow);
}

}  // namespace
}  // namespace novra::platform
