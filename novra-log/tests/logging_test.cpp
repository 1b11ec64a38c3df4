/*
 * Checks which events the log keeps, how a kept event is worded, redacted and cut, and how many
 * events the ring holds. The fixture's tests send events through log_event or spdlog into the
 * process-wide ring and read them back as records, so logging_init has to run before the first
 * event. One test outside the fixture installs and removes a log of its own in a child process,
 * because it needs a process where no log is installed yet.
 */
#include "novra-log/logging.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "novra-log/log_redact.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"

namespace novra::log {
namespace {

// Asking for the full capacity returns whatever the ring holds, oldest first, so back() is the
// latest event.
std::vector<LogRecord> all_records() { return log_ring().newest(kLogRingCapacity); }

// The ring is the process's: each test starts and ends with it empty, so
// the tests give the same answers in any order and in one process.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override { log_ring().clear(); }
  void TearDown() override { log_ring().clear(); }
};

TEST_F(Logging, KeepRuleByLevelAndTarget) {
  // Each test of the fixture makes this call itself, since it may be the only one run in its
  // process.
  logging_init();
  struct Case {
    LogLevel level;
    const char* target;
    bool kept;
  };
  // The rows pin the rule from both sides: warn and error pass for the targets tried, info and
  // debug pass for "app_lib" but not for "app_lib::net", and trace is dropped even for "app_lib".
  const Case cases[] = {
      {LogLevel::trace, "app_lib", false},     {LogLevel::debug, "app_lib", true},
      {LogLevel::info, "app_lib", true},       {LogLevel::info, "app_lib::net", false},
      {LogLevel::debug, "app_lib::net", false}, {LogLevel::info, "log", false},
      {LogLevel::info, "genie", true},         {LogLevel::warn, "app_lib::net", true},
      {LogLevel::error, "log", true},          {LogLevel::warn, "app_lib::caps::schedule", true},
  };
  for (const Case& c : cases) {
    // Growth in size shows whether the event was kept. This works only while the ring is below its
    // capacity, because a full ring replaces a record without growing; the table adds just six.
    std::size_t before = log_ring().size();
    log_event(c.level, c.target, "m");
    EXPECT_EQ(log_ring().size() - before, c.kept ? 1u : 0u) << log_level_name(c.level) << " " << c.target;
  }
  auto records = all_records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, "WARN");
  EXPECT_EQ(records.back().module, "app_lib::caps::schedule");
  EXPECT_GT(records.back().ts, 1'700'000'000'000u);
}

TEST_F(Logging, FieldsFollowTheMessageInTheirDebugForm) {
  logging_init();
  // The message text stays bare while a string field is quoted, with its backslash and quotes
  // escaped. The double 1.0 has to keep its decimal part, so it can be told from an integer.
  log_event(LogLevel::info, "app_lib", "scan done",
            {{"count", std::int64_t{3}}, {"root", std::string_view("C:\\art \"x\"")}, {"ok", true}, {"f", 1.0}});
  EXPECT_EQ(all_records().back().message, R"(scan done count=3 root="C:\\art \"x\"" ok=true f=1.0)");
}

TEST_F(Logging, MessagesAreRedactedAndCut) {
  logging_init();
  log_redact_register("registered-secret");
  // Two separate rules apply here: the first secret is hidden because it was registered, the
  // second because it follows "Bearer", as "abc" itself is not registered.
  log_event(LogLevel::warn, "app_lib", "token registered-secret", {{"auth", std::string_view("Bearer abc")}});
  EXPECT_EQ(all_records().back().message, R"(token [REDACTED] auth="Bearer [REDACTED]")");

  // A message of exactly the limit must come back whole, without the truncation mark.
  std::string exact(kLogMessageLimit, 'a');
  log_event(LogLevel::warn, "app_lib", exact);
  EXPECT_EQ(all_records().back().message, exact);

  // Byte 4096 falls inside a three-byte character: the cut goes before it.
  std::string long_text(4094, 'a');
  // The character takes bytes 4094 to 4096, so keeping 4096 bytes would leave two of its three and
  // break the UTF-8. The expected text therefore ends after the 4094 letters.
  long_text += "\xe2\x82\xac";
  long_text += std::string(5000 - long_text.size(), 'b');
  log_event(LogLevel::warn, "app_lib", long_text);
  std::string got = all_records().back().message;
  EXPECT_EQ(got, std::string(4094, 'a') + "...(truncated)");
  // With single-byte text the full 4096 bytes stay, and the mark is added on top of the limit.
  EXPECT_EQ(log_cut(std::string(4097, 'z')), std::string(4096, 'z') + "...(truncated)");
}

TEST_F(Logging, RingKeepsTheNewest2000) {
  logging_init();
  // Events "0" to "2000" are one more than fit, so just "0" falls out and "1" becomes the oldest.
  for (int i = 0; i < 2001; ++i) log_event(LogLevel::warn, "app_lib", std::to_string(i));
  auto records = all_records();
  ASSERT_EQ(records.size(), kLogRingCapacity);
  EXPECT_EQ(records.front().message, "1");
  EXPECT_EQ(records.back().message, "2000");
  auto newest = log_ring().newest(3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].message, "1998");
}

// spdlog's default logger is the process's, so this runs in a fresh one:
// the "threadsafe" style starts the test program again for it.
TEST(LoggingFresh, NothingIsKeptBeforeInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report only through its exit code, so every condition is folded into it. "early"
  // comes before the install and "after" follows the inner scope that ends it, which leaves "kept"
  // as the one record in the ring.
  EXPECT_EXIT(
      {
        Log log;
        const bool fresh = !logging_installed();
        log_event(LogLevel::error, "app_lib", "early");
        log_redact_register("early-secret-0123");
        bool nothing_early = false;
        {
          LogInstall installed(log);
          nothing_early = log.ring().size() == 0 && log.redactions().size() == 0;
          log_event(LogLevel::error, "app_lib", "kept");
        }
        log_event(LogLevel::error, "app_lib", "after");
        std::exit(fresh && nothing_early && log.ring().size() == 1 && !logging_installed() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Logging, SpdlogArrivesWithTargetLogAndItsFields) {
  logging_init();
  logging_init();  // the second call changes nothing
  spdlog::info("dropped: INFO of the facade");
  spdlog::warn("disk {} full", "C");
  auto records = all_records();
  // One record proves two things: the info line was dropped, and the repeated init did not make
  // the warning arrive twice.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].module, "log");
  EXPECT_EQ(records[0].level, "WARN");
  EXPECT_EQ(records[0].message, R"(disk C full log.target="log" log.module_path="log")");
  // File and line appear as fields only when the call carries a source location; the function name
  // "f" is not recorded.
  spdlog::default_logger()->log(spdlog::source_loc{"lib.cpp", 12, "f"}, spdlog::level::err, "bad");
  EXPECT_EQ(all_records().back().message,
            R"(bad log.target="log" log.module_path="log" log.file="lib.cpp" log.line=12)");
}

}  // namespace
}  // namespace novra::log
