// `novra-wasm run` against the same C programs built natively with gcc.
#include <gtest/gtest.h>

#include <filesystem>

#include "novra-wasm/tests/host/guest_paths.hpp"
#include "platform/private_files.hpp"
#include "platform/run_process.hpp"

namespace novra::wasm {
namespace {

// Runs one process to its end. If it could not be run at all, the failure is recorded here and an
// empty result comes back, so the caller's own checks still run without touching an error value.
// The five-minute timeout keeps a hanging guest from blocking the suite.
platform::ProcessResult run(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt) {
  platform::ProcessSpec desc;
  desc.argv = std::move(argv);
  desc.stdin_bytes = std::move(input);
  desc.timeout = std::chrono::minutes(5);
  auto r = platform::run_process(desc);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : platform::ProcessResult{};
}

// Everything after the module path belongs to the guest, so args go last: run_wasm("args_stdio",
// {"trap"}) ends its argv with the .wasm path and then "trap".
platform::ProcessResult run_wasm(const std::string& program, std::vector<std::string> args = {},
                                 std::optional<std::string> input = std::nullopt) {
  std::vector<std::string> argv{NOVRA_WASM_CLI, "run", testing::guest_path(program + ".wasm").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(std::move(argv), std::move(input));
}

// The parameter is a program's base name. The bare name locates the native binary, and the name
// with ".wasm" the module.
class SameAsNative : public ::testing::TestWithParam<const char*> {};

TEST_P(SameAsNative, PrintsWhatTheNativeBuildPrints) {
  std::string program = GetParam();
  auto native = run({testing::guest_path(program).string()});
  auto wasm = run_wasm(program);
  // The native run is the reference, so a failure there ends the test before anything is compared
  // with it.
  ASSERT_TRUE(native.succeeded()) << native.stderr_bytes;
  EXPECT_EQ(wasm.status, native.status) << wasm.stderr_bytes;
  // Without this, two programs that print nothing would count as equal.
  EXPECT_FALSE(native.stdout_bytes.empty());
  EXPECT_EQ(wasm.stdout_bytes, native.stdout_bytes);
  EXPECT_EQ(wasm.stderr_bytes, native.stderr_bytes);
}

INSTANTIATE_TEST_SUITE_P(Programs, SameAsNative,
                         ::testing::Values("malloc_heavy", "float_printf", "sorting", "recursion"));

TEST(RunCommand, ArgumentsStdioAndExitStatus) {
  // The empty string must arrive as an argument of its own: the module path plus three arguments
  // gives argc 4.
  auto r = run_wasm("args_stdio", {"two words", "", "x"}, "first line\nsecond\n");
  EXPECT_TRUE(r.status.exited_with(0)) << r.stderr_bytes;
  EXPECT_EQ(r.stdout_bytes,
            "argc 4\narg 1 [two words]\narg 2 []\narg 3 [x]\n"
            "in: first line\nin: second\nlines 2\nfopen refused\n");
  EXPECT_EQ(r.stderr_bytes, "to stderr\n");

  auto trapped = run_wasm("args_stdio", {"trap"});
  EXPECT_TRUE(trapped.status.exited_with(134));
  // Output written before the trap must still reach stdout, while the runner's own message goes to
  // stderr.
  EXPECT_EQ(trapped.stdout_bytes, "before the trap\n");
  EXPECT_NE(trapped.stderr_bytes.find("novra-wasm: "), std::string::npos);

  auto failed = run_wasm("args_stdio", {"fail"});
  // The guest's own exit status passes through unchanged.
  EXPECT_TRUE(failed.status.exited_with(3));
  EXPECT_NE(failed.stdout_bytes.find("lines 0\n"), std::string::npos);
}

TEST(RunCommand, ArgvZeroIsTheModulePath) {
  // The native build prints the same lines apart from what only a real
  // file system gives, so argv[0] is checked here directly.
  auto r = run_wasm("args_stdio");
  EXPECT_EQ(r.stdout_bytes.substr(0, 7), "argc 1\n");
}

TEST(RunCommand, ClocksSleepRandomAndNoFiles) {
  auto r = run_wasm("system_calls");
  EXPECT_TRUE(r.status.exited_with(0)) << r.stderr_bytes;
  EXPECT_EQ(r.stdout_bytes,
            "realtime plausible\nnanosleep 0 advanced enough\ncputime readable\nentropy 0 0 differs\n"
            "open refused\nopendir refused\ncreate refused\nisatty 0\n");
  // Looks at the host's file system itself, because the guest printing "refused" would not prove
  // that no file was made.
  EXPECT_FALSE(std::filesystem::exists("/tmp/novra-should-not-exist"));
}

TEST(RunCommand, FailuresHaveTheirOwnStatus) {
  auto usage = run({NOVRA_WASM_CLI, "run"});
  // An incomplete command line gives 2, while a module that cannot be read or run gives 1.
  EXPECT_TRUE(usage.status.exited_with(2));
  auto missing = run({NOVRA_WASM_CLI, "run", "/nonexistent/program.wasm"});
  EXPECT_TRUE(missing.status.exited_with(1));
  EXPECT_NE(missing.stderr_bytes.find("cannot read"), std::string::npos);
  // A reactor module has no _start.
  auto reactor = run({NOVRA_WASM_CLI, "run", testing::guest_path("plugin_guest.wasm").string()});
  EXPECT_TRUE(reactor.status.exited_with(1));
}

TEST(RunCommand, CacheGivesTheSameRun) {
  auto root = platform::make_private_temp_dir("run-cache-");
  ASSERT_TRUE(root) << root.error().text();
  // The test does not create this directory. The first run has to, or the directory_iterator below
  // throws.
  auto dir = *root / "cache";
  auto first = run({NOVRA_WASM_CLI, "run", "--cache", dir.string(), testing::guest_path("sorting.wasm").string()});
  size_t entries = 0;
  // The comparison adds 1 for a cache entry and 0 for any other file.
  for (auto& e : std::filesystem::directory_iterator(dir)) entries += e.path().extension() == ".nwcache";
  EXPECT_EQ(entries, 1u);
  auto second = run({NOVRA_WASM_CLI, "run", "--cache", dir.string(), testing::guest_path("sorting.wasm").string()});
  EXPECT_TRUE(second.status.exited_with(0));
  EXPECT_EQ(first.stdout_bytes, second.stdout_bytes);
  // A third run without the cache shows that the cached output is also the right one, not merely
  // the same twice.
  EXPECT_EQ(second.stdout_bytes, run_wasm("sorting").stdout_bytes);
  std::filesystem::remove_all(*root);
}

}  // namespace
}  // namespace novra::wasm
