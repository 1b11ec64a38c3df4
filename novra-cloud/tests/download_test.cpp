// The ranged read and the whole-file download engine against the fake
// backend. Pauses run on a test clock that the sleep advances, so retries
// and the retry window are followed without waiting.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "novra-cloud/download.hpp"
#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/sha256.hpp"

namespace novra::cloud {
namespace {

using novra::testing::Fault;
using novra::testing::FaultKind;

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Collects the progress messages in the order they are sent. The lock covers send alone; the tests
// read the list directly, after the download call has returned.
struct RecordingPort {
  void send(std::string json_text) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(json_text));
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

// A missing file reads as an empty string, so tests that care about the difference check that the
// file exists as well. Binary mode keeps line ends unchanged on Windows.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_file(const std::filesystem::path& p, std::string_view bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // next line runs.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A signed-in session, a scratch folder and a hand-driven clock for the download engine. Jobs made
// here point back into the fixture, so they must not outlive it.
class Download : public testing::CloudFixture {
 protected:
  Download() { sign_in(); }

  // Puts an object in the fake backend and returns the record that describes it. Inside this class
  // the name hides the base fixture's credential store.
  StoredFileRef store(std::string bytes) {
    std::string hash = platform::sha256_hex(bytes);
    std::string path = fmt::format("{}/{}", kOrg, hash);
    // The size has to be read before the bytes are moved into the backend on the next line.
    StoredFileRef ref{path, hash, "flow-files", bytes.size()};
    fake.put_object("flow-files", path, std::move(bytes));
    return ref;
  }
  DownloadJob job(const StoredFileRef& file, std::string name = "out.bin") {
    DownloadJob j;
    j.cloud = cloud.get();
    j.file = file;
    j.destination = dir.path() / name;
    j.progress = [port = port](std::string json_text) { port->send(std::move(json_text)); };
    j.parts_dir = dir.path() / "parts";
    j.timing.now = [this] { return clock; };
    // Sleeping is what moves the clock, so the retry window closes after the right number of
    // pauses without real waiting. The engine sleeps in short slices, which is why tests add up
    // the recorded values instead of counting them.
    j.timing.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      clock += d;
    };
    return j;
  }
  // Must match the engine's own naming. Otherwise a planted part file would not be found, and the
  // checks that it is gone would prove nothing.
  std::filesystem::path part_of(const StoredFileRef& f) { return dir.path() / "parts" / (f.sha256 + ".part"); }
  // The range header of every read of an object, in order.
  std::vector<std::string> range_requests() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      if (r.method == "GET" && r.target.starts_with("/storage/v1/object/authenticated/"))
        out.push_back(r.headers.contains("range") ? r.headers.at("range") : "<none>");
    return out;
  }

  novra::testing::ScratchDir dir;
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> sleeps;
};

// Repeatable bytes whose order can be checked. The i / 7 term stretches the repeat from 256 to
// 1792 bytes, and 1792 does not divide the 8388608-byte part, so swapped parts would change the
// content. For example, s[1] is 131 and s[7] is (917 + 1) & 0xFF = 150.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

TEST_F(Download, RangeReadChecksTheAnswerIsExactlyTheRange) {
  const StoredFileRef f = store("0123456789");
  // Both bounds are inclusive, so 2 to 5 means four bytes.
  EXPECT_EQ(cloud_download_range(*cloud, f, 2, 5), "2345");
  EXPECT_EQ(range_requests().back(), "bytes=2-5");

  // The two kinds of bad answer differ in what follows. A total or length that contradicts the
  // record (11 instead of 10) is final, while a correct content-range with only 2 of its 4 bytes
  // is a broken transfer and may be retried.
  struct Case {
    Fault fault;
    std::string want;
    bool retryable;
  } cases[] = {
      // A backend that ignores the range: the whole file is only right for the whole range.
      {{"GET", "/storage/v1/object/", 1, FaultKind::status, 200, "0123", {}},
       "the stored file is not the size its record says - refusing it", false},
      {{"GET", "/storage/v1/object/", 1, FaultKind::status, 206, "2345", {{"content-range", "bytes 2-5/11"}}},
       "the stored file is not the size its record says - refusing it", false},
      {{"GET", "/storage/v1/object/", 1, FaultKind::status, 206, "23", {{"content-range", "bytes 2-5/10"}}},
       "storage:502: the download stopped early", true},
      {{"GET", "/storage/v1/object/", 1, FaultKind::status, 403, R"({"message":"no"})", {}}, "storage:403: no", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The count of 1 uses the fault up in this row's single read, so it cannot spill into the next
    // row.
    fake.add_fault(c.fault);
    auto got = cloud_download_range(*cloud, f, 2, 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
    EXPECT_EQ(got.error().retryable.value_or(false), c.retryable);
  }
  // A 200 with the full body is accepted here because the range asked for, 0 to 9, is the whole
  // file.
  fake.add_fault({"GET", "/storage/v1/object/", 1, FaultKind::status, 200, "0123456789", {}});
  EXPECT_EQ(cloud_download_range(*cloud, f, 0, 9), "0123456789");
  fake.add_fault({"GET", "/storage/v1/object/", 1, FaultKind::status, 206, "2345", {{"content-range", " bytes 2-5/10 "}}});
  EXPECT_EQ(cloud_download_range(*cloud, f, 2, 5), "2345");
}

TEST_F(Download, LargeFileInPartsWithProgressAndItsFinalName) {
  // 20971537 bytes: two full parts of 8388608 and a shorter third, whose range ends at size - 1 =
  // 20971536.
  const std::string data = pattern(20 * 1024 * 1024 + 17);
  const StoredFileRef f = store(data);
  ASSERT_TRUE(cloud_download_parts(job(f)));
  EXPECT_EQ(read_file(dir.path() / "out.bin"), data);
  EXPECT_FALSE(std::filesystem::exists(part_of(f)));
  EXPECT_EQ(range_requests(), (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-16777215",
                                                        "bytes=16777216-20971536"}));
  // One message goes out before the first read and one after each part, so three parts give four
  // messages.
  EXPECT_EQ(port->messages, (std::vector<std::string>{R"({"received":0,"total":20971537})",
                                                      R"({"received":8388608,"total":20971537})",
                                                      R"({"received":16777216,"total":20971537})",
                                                      R"({"received":20971537,"total":20971537})"}));
}

TEST_F(Download, ResumesFromThePartFileAndResetsAnOverlongOne) {
  const std::string data = pattern(20 * 1024 * 1024);
  const StoredFileRef f = store(data);
  std::filesystem::create_directories(dir.path() / "parts");
  // Exactly two finished parts, so the engine should ask just for the last 4 MiB and start its
  // progress at 16777216.
  write_file(part_of(f), std::string_view(data).substr(0, 16 * 1024 * 1024));
  ASSERT_TRUE(cloud_download_parts(job(f)));
  EXPECT_EQ(range_requests(), (std::vector<std::string>{"bytes=16777216-20971519"}));
  EXPECT_EQ(port->messages.front(), R"({"received":16777216,"total":20971520})");
  EXPECT_EQ(read_file(dir.path() / "out.bin"), data);

  const StoredFileRef small = store("small file");
  // 32 bytes where the record says 10. Such a file cannot be a prefix of the object, so the
  // download starts again at byte 0.
  write_file(part_of(small), "far too many bytes for this file");
  fake.clear_requests();
  ASSERT_TRUE(cloud_download_parts(job(small, "small.txt")));
  EXPECT_EQ(range_requests(), (std::vector<std::string>{"bytes=0-9"}));
  EXPECT_EQ(read_file(dir.path() / "small.txt"), "small file");

  // Wrong bytes already in the part file: proven wrong, removed, destination untouched.
  const StoredFileRef other = store("other file");
  // Same length as the real content, so the part looks complete and no request is sent; the hash
  // check alone can reveal it.
  write_file(part_of(other), "OTHER FILE");
  write_file(dir.path() / "keep.txt", "existing");
  fake.clear_requests();
  auto bad = cloud_download_parts(job(other, "keep.txt"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "the downloaded file does not match its hash - removed");
  EXPECT_TRUE(range_requests().empty());
  EXPECT_FALSE(std::filesystem::exists(part_of(other)));
  EXPECT_EQ(read_file(dir.path() / "keep.txt"), "existing");
}

// An inclusive range cannot describe zero bytes, so the engine has to create the empty file
// without a read.
TEST_F(Download, EmptyFileNeedsNoRequest) {
  const StoredFileRef f = store("");
  ASSERT_TRUE(cloud_download_parts(job(f, "empty")));
  EXPECT_TRUE(range_requests().empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "empty"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "empty"), 0u);
}

TEST_F(Download, RetriesWithGrowingPausesUntilTheWindowCloses) {
  const StoredFileRef f = store("retry me");
  // Two failures, then the real object: the third attempt succeeds after pauses of 1 s and 2 s.
  fake.add_fault({"GET", "/storage/v1/object/", 2, FaultKind::status, 503, "", {}});
  ASSERT_TRUE(cloud_download_parts(job(f)));
  EXPECT_EQ(read_file(dir.path() / "out.bin"), "retry me");
  std::chrono::milliseconds total{};
  for (auto s : sleeps) total += s;
  EXPECT_EQ(total, std::chrono::milliseconds(3000));  // 1 s, then 2 s
  // A pause begins with a slice of kCancelPoll, which lets a cancel be noticed before the pause is
  // over.
  EXPECT_EQ(sleeps.front(), kCancelPoll);

  sleeps.clear();
  // Far more failures than the 25 attempts that fit in the window, so the server does not recover
  // during this job. The clock already stands at 3 s, and the window counts from this job's first
  // attempt.
  fake.add_fault({"GET", "/storage/v1/object/", 1000, FaultKind::status, 500, "", {}});
  auto timed_out = cloud_download_parts(job(f, "never.bin"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "storage:500: HTTP 500");
  // 1+2+4+8+16+30*n pauses until 600 s have passed since the first attempt.
  std::chrono::milliseconds waited{};
  for (auto s : sleeps) waited += s;
  EXPECT_GE(waited, kPartRetryWindow);
  EXPECT_LT(waited, kPartRetryWindow + std::chrono::seconds(30));
  EXPECT_EQ(waited.count() % 1000, 0);
  // The first five pauses make 31 s. With 18 more of 30 s the total is 571 s, still inside the 600
  // s window, so a 19th follows and ends at 601 s. The last pause is not shortened to fit, hence
  // the upper bound of window plus 30 s.
  EXPECT_EQ(waited, std::chrono::seconds(1 + 2 + 4 + 8 + 16 + 30 * 19));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.bin"));
  fake.clear_faults();
}

TEST_F(Download, AConnectionDroppedMidPartIsRetried) {
  const StoredFileRef f = store("dropped then served");
  fake.add_fault({"GET", "/storage/v1/object/", 1, FaultKind::cut_body, 206, "", {}});
  // The ranged read makes one attempt and reports the cut as a retryable io error; repeating it is
  // left to cloud_download_parts.
  auto cut = cloud_download_range(*cloud, f, 0, f.size - 1);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, core::ApiErrorCode::io);
  EXPECT_TRUE(cut.error().retryable.value_or(false)) << cut.error().message;

  // The server comes back within the window: the download completes.
  fake.add_fault({"GET", "/storage/v1/object/", 2, FaultKind::cut_body, 206, "", {}});
  auto got = cloud_download_parts(job(f));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(read_file(dir.path() / "out.bin"), "dropped then served");
  std::chrono::milliseconds total{};
  for (auto s : sleeps) total += s;
  EXPECT_EQ(total, std::chrono::milliseconds(3000));  // 1 s, then 2 s
}

TEST_F(Download, PermanentFailuresEndAtOnceAndKeepThePartFile) {
  const StoredFileRef f = store(pattern(9 * 1024 * 1024));
  // The first part arrives, the second is refused.
  auto j = job(f);
  // Faults are used in the order they were added, one per read here. This one serves the first
  // part correctly, so that the 404 below meets the second part and not the first.
  fake.add_fault({"GET", "/storage/v1/object/", 1, FaultKind::status, 206, pattern(9 * 1024 * 1024).substr(0, 8388608),
                  {{"content-range", fmt::format("bytes 0-8388607/{}", 9 * 1024 * 1024)}}});
  fake.add_fault({"GET", "/storage/v1/object/", 1, FaultKind::status, 404, R"({"message":"Object not found"})", {}});
  auto got = cloud_download_parts(j);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "storage:404: Object not found");
  EXPECT_TRUE(sleeps.empty());
  // The finished part stays on disk, so a later download can resume at byte 8388608.
  EXPECT_EQ(std::filesystem::file_size(part_of(f)), 8388608u);
}

TEST_F(Download, CancelDuringAPauseRemovesThePartFile) {
  const StoredFileRef f = store("cancel me");
  auto j = job(f);
  // The job and this copy share one flag, so setting it from inside the sleep reaches the running
  // download.
  auto flag = j.cancel;
  fake.add_fault({"GET", "/storage/v1/object/", 1000, FaultKind::status, 503, "", {}});
  int polls = 0;
  j.timing.sleep = [&](std::chrono::milliseconds d) {
    clock += d;
    if (++polls == 3) flag->store(true);
  };
  auto got = cloud_download_parts(j);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kCancelledDownload);
  // No slice follows the one that set the flag, so the cancel ends the pause instead of waiting
  // for the next attempt.
  EXPECT_EQ(polls, 3);
  EXPECT_FALSE(std::filesystem::exists(part_of(f)));
  fake.clear_faults();
}

TEST_F(Download, VerifiedOpenIsNotFetchedAgainUntilTheFileChanges) {
  const StoredFileRef f = store("open me");
  auto j = job(f, "doc.txt");
  j.verify = true;
  ASSERT_TRUE(cloud_download_parts(j));
  auto marker = dir.path() / ".novra-verified";
  // A missing marker reads as an empty string and a missing fingerprint becomes "?", so two
  // failures cannot pass as a match.
  ASSERT_EQ(read_file(marker), download_fingerprint(dir.path() / "doc.txt").value_or("?"));
  EXPECT_TRUE(read_file(marker).starts_with("doc.txt\n7\n"));

  fake.clear_requests();
  port->messages.clear();
  // The marker still matches the file, so this run returns early, with no read and no progress
  // message.
  ASSERT_TRUE(cloud_download_parts(j));
  EXPECT_TRUE(range_requests().empty());
  EXPECT_TRUE(port->messages.empty());

  // Eight bytes instead of seven, so the fingerprint changes even if the file time does not. The
  // next run fetches the stored content again and replaces the local edit.
  write_file(dir.path() / "doc.txt", "edited!!");
  ASSERT_TRUE(cloud_download_parts(j));
  EXPECT_EQ(range_requests().size(), 1u);
  EXPECT_EQ(read_file(dir.path() / "doc.txt"), "open me");
}

TEST(DownloadFingerprint, NameSizeAndNanosecondTime) {
  novra::testing::ScratchDir dir;
  auto p = dir.path() / "report.pdf";
  write_file(p, std::string(1048576, 'x'));
  // A fixed time makes the last line predictable: 1500 ms after the epoch is written as whole
  // seconds and nine decimals, "1.500000000".
  std::filesystem::last_write_time(
      p, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
             std::chrono::milliseconds(1500))));
  EXPECT_EQ(download_fingerprint(p), "report.pdf\n1048576\n1.500000000");
  EXPECT_EQ(download_fingerprint(dir.path() / "missing"), std::nullopt);
}

// For a "storage:<status>" message the number decides and overrules the flag: 408, 429 and the 5xx
// rows are retried although their flag is false. A number that cannot be used, such as "abc" or
// 70000, gives no retry here. Other messages follow the flag.
TEST(DownloadRetryRule, StatusesThatAreWorthAnotherAttempt) {
  struct Case {
    std::string message;
    bool retryable_flag;
    bool want;
  } cases[] = {
      {"storage:408: slow", false, true}, {"storage:429: busy", false, true}, {"storage:500: x", false, true},
      {"storage:+503: x", false, true},   {"storage:404: x", false, false},   {"storage:403", false, false},
      {"storage:abc: x", false, false},   {"storage:70000: x", false, false}, {"other", true, true},
      {"other", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    core::ApiError e = core::api_error_invalid_argument(c.message);
    e.retryable = c.retryable_flag;
    EXPECT_EQ(download_failure_retryable(e), c.want);
  }
}

}  // namespace
}  // namespace novra::cloud
