/*
 * Runs real child processes through a ChildGroup and checks what can end the wait: an exit, the
 * time limit, the cancel flag, or a pid that is not the group's. Each test has its own group, and
 * the tests that kill then expect pids() to be empty, so that no child outlives the wait.
 */
#include "novra-substance/render_wait.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace novra::substance {
namespace {

using namespace std::chrono_literals;

// A failed spawn is recorded and gives -1; the fatal ASSERT macros cannot be used in a function
// that returns a value.
pid_t start(platform::ChildGroup& group, std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  auto child = group.spawn(spec, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text());
  return child ? child->pid : -1;
}

// Whether the child has ended (a zombie not yet reaped), from /proc.
bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself contain ")", so the last one is taken.
  // In "12 (sh) Z" the state is two characters after it. A process that is gone gives an empty
  // text and false.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(SbsrenderWait, ReturnsTheExitStatus) {
  platform::ChildGroup group;
  const std::atomic<bool> never{false};
  const pid_t pid = start(group, {"sh", "-c", "exit 3"});
  auto r = sbsrender_wait(group, pid, 30s, never);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->code, 3);
}

TEST(SbsrenderWait, TimeLimitKillsTheChild) {
  platform::ChildGroup group;
  const std::atomic<bool> never{false};
  const pid_t pid = start(group, {"sleep", "60"});
  // The limit is a nanosecond short of 251 ms, which shows that the message truncates to 250 and
  // does not round.
  auto r = sbsrender_wait(group, pid, 250ms + 999999ns, never);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), core::api_error_internal("sbsrender timed out after 250 ms"));
  EXPECT_TRUE(group.pids().empty());  // killed and reaped
}

TEST(SbsrenderWait, CancelFlagKillsARunningChild) {
  platform::ChildGroup group;
  std::atomic<bool> cancel{false};
  const pid_t pid = start(group, {"sleep", "60"});
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.store(true);
  });
  auto r = sbsrender_wait(group, pid, 60s, cancel);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), core::api_error_busy("sbsrender cook cancelled (superseded or cancelled)"));
  EXPECT_EQ(r.error().retryable, false);
  EXPECT_TRUE(group.pids().empty());
}

TEST(SbsrenderWait, AnExitIsNoticedBeforeTheFlag) {
  platform::ChildGroup group;
  const std::atomic<bool> cancelled{true};
  const pid_t pid = start(group, {"true"});
  while (!is_zombie(pid)) std::this_thread::sleep_for(5ms);
  // Flag and exit are both in place before the wait begins, so the result shows which one it looks
  // at first.
  auto r = sbsrender_wait(group, pid, 60s, cancelled);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->code, 0);
}

TEST(SbsrenderWait, AChildTheGroupDoesNotKnowIsAnIoError) {
  platform::ChildGroup group;
  const std::atomic<bool> never{false};
  // A process is not its own child, so waiting for it must fail and not block.
  auto r = sbsrender_wait(group, ::getpid(), 1s, never);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), core::api_error_from_io(std::make_error_code(std::errc::no_child_process)));
}

}  // namespace
}  // namespace novra::substance
