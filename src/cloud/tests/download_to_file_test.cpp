// Saving and opening stored cloud files: names, destinations, claims and
// the cancel flag, against the fake backend.
#include <gtest/gtest.h>

#include <fstream>

#include "src/cloud/download_commands.hpp"
#include "novra-cloud/flow_files.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "src/command/command_table.hpp"
#include "src/app/opener.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/sha256.hpp"

namespace novra::app::cloud {
namespace {

using novra::testing::Fault;
using novra::testing::FaultKind;

// Leading folder of the object paths built below; stored_file_check is given the same value, so
// those paths pass as belonging to the caller's organisation.
constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Binary mode keeps the bytes exactly as saved. A file that cannot be opened reads as an empty
// string, so a missing download shows up as a content mismatch and not as an exception.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each forbidden character becomes one underscore, spaces and dots are trimmed from both ends, and
// a name with nothing left falls back to "download". The two bytes c2 85 are one control
// character, so "ctl\x7f\xc2\x85x" gains two underscores and not three.
TEST(SafeDownloadName, ReplacesTrimsAndCuts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a/b:c*.txt", "a_b_c_.txt"},
      {"  ..hidden.  ", "hidden"},
      {"...", "download"},
      {"   ", "download"},
      {"", "download"},
      {"tab\there", "tab_here"},
      {"q?\"<>|\\", "q______"},
      {"ctl\x7f\xc2\x85x", "ctl__x"},
      {"café déjà vu.pdf", "café déjà vu.pdf"},
      {std::string(200, 'n'), std::string(120, 'n')},
      {std::string(130, 'x') + "\xc3\xa9", std::string(120, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_download_name(c.in), c.want);
  }
  // 120 characters, not bytes.
  std::string accents;
  // Each accent takes two bytes in UTF-8, so 130 of them cut to 120 characters leave 240 bytes. A
  // cut by bytes would have left 120.
  for (int i = 0; i < 130; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(safe_download_name(accents).size(), 240u);
}

// The size limit depends on the bucket and is inclusive: 2147483648 bytes (2 GiB) pass for
// plugin-files and 3221225472 (3 GiB) for flow-files, while one byte more fails. The path shape
// differs too: a plugin-files path needs a folder between organisation and hash, so flow_path is
// refused there. Bucket names are case-sensitive.
TEST(StoredFileCheck, BucketPathHashAndSize) {
  const std::string hash(64, 'b');
  const std::string chip_path = fmt::format("{}/chip-a/{}", kOrg, hash);
  const std::string flow_path = fmt::format("{}/{}", kOrg, hash);
  struct Case {
    std::string bucket, path, sha;
    std::uint64_t size;
    std::string want;  // "ok" or the error
  } cases[] = {
      {"plugin-files", chip_path, std::string(64, 'B'), 2147483648ull, "ok"},
      {"plugin-files", chip_path, hash, 2147483649ull, "bad file size"},
      {"flow-files", flow_path, " " + hash + " ", 3221225472ull, "ok"},
      {"flow-files", flow_path, hash, 3221225473ull, "bad file size"},
      {"Plugin-files", chip_path, hash, 1, "cloud: not a file bucket"},
      {"plugin-files", flow_path, hash, 1, "bad file path"},
      {"flow-files", flow_path, std::string(64, 'c'), 1, "file path does not match its hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bucket + " " + c.want);
    auto got = stored_file_check(kOrg, c.bucket, c.path, c.sha, c.size);
    if (c.want == "ok") {
      ASSERT_TRUE(got) << got.error().message;
      // The result carries the trimmed, lower-case hash even where the row passed it in capitals
      // or with spaces around it.
      EXPECT_EQ(got->sha256, hash);
      EXPECT_EQ(got->bucket, c.bucket);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.want);
    }
  }
}

class RecordingOpener : public Opener {
 public:
  std::expected<void, AppError> open_path(const std::filesystem::path& path) override {
    // The path is recorded before the failure flag is looked at, so a refused open still counts as
    // an attempt.
    opened.push_back(path);
    if (fail) return std::unexpected(AppError{"no handler"});
    return {};
  }
  std::expected<void, AppError> reveal(const std::filesystem::path&) override { return {}; }
  std::vector<std::filesystem::path> opened;
  bool fail = false;
};

class DownloadToFile : public novra::cloud::testing::CloudFixture {
 protected:
  DownloadToFile() {
    sign_in();
    app.opener = &opener;
    // Only the Downloads folder is created up front. The open-files folder is left for the task to
    // make when it first stores something there.
    places = DownloadPlaces{dir.path() / "open-files", dir.path() / "open-files" / "parts", dir.path() / "Downloads"};
    std::filesystem::create_directories(*places.downloads);
    // The lambda reads dialog_answer at the time of the call, so a test can change the answer
    // between runs. Each call is logged as "name@start folder", with "-" when no start folder was
    // given.
    dialog.show = [this](const std::string& name, const std::optional<std::filesystem::path>& start)
        -> std::expected<std::optional<std::filesystem::path>, novra::shell::ShellError> {
      dialog_calls.push_back(name + "@" + (start ? start->string() : "-"));
      return dialog_answer;
    };
  }
  // The hash and the size are both taken before the bytes are moved into the fake backend; moving
  // first would leave the reference describing an emptied string.
  StoredFileRef store(std::string bytes) {
    std::string hash = platform::sha256_hex(bytes);
    StoredFileRef ref{fmt::format("{}/{}", kOrg, hash), hash, "flow-files", bytes.size()};
    fake.put_object("flow-files", ref.path, std::move(bytes));
    return ref;
  }
  // ask has three states: absent and true both show the dialog, and false saves straight into
  // Downloads. With open set, even ask true shows no dialog.
  auto run(const StoredFileRef& f, std::string name, bool open, std::optional<bool> ask) {
    return cloud_download_to_file_task(*cloud, download_desktop(app, &dialog), places,
                                       DownloadToFileRequest{"dl-1", f, std::move(name), open, ask, {}});
  }
  std::size_t reads() { return fake.count("GET", "/storage/v1/object/authenticated/"); }

  novra::testing::ScratchDir dir;
  RecordingOpener opener;
  AppHandle app;
  DownloadPlaces places;
  SaveFileDialog dialog;
  std::vector<std::string> dialog_calls;
  // Starts as a success holding no path, which is how a user's cancel looks; an error in the outer
  // expected means the dialog itself failed.
  std::expected<std::optional<std::filesystem::path>, novra::shell::ShellError> dialog_answer = std::optional<std::filesystem::path>();
};

TEST_F(DownloadToFile, AskDecidesBetweenDialogAndDownloads) {
  const StoredFileRef f = store("report body");
  // Absent ask shows the dialog; cancelling it downloads nothing.
  auto cancelled = run(f, "report.pdf", false, std::nullopt);
  // Two layers are checked: the task succeeded, yet it has no file to report. Code that tests only
  // the outer value would take a cancel for a saved file.
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(dialog_calls, (std::vector<std::string>{"report.pdf@" + places.downloads->string()}));
  EXPECT_EQ(reads(), 0u);

  dialog_answer = std::optional<std::filesystem::path>(dir.path() / "chosen.pdf");
  auto chosen = run(f, "report.pdf", false, true);
  ASSERT_TRUE(chosen && *chosen);
  EXPECT_EQ(**chosen, dir.path() / "chosen.pdf");
  EXPECT_EQ(read_file(dir.path() / "chosen.pdf"), "report body");

  dialog_answer = std::unexpected(novra::shell::ShellError{"dialog went away"});
  auto broken = run(f, "report.pdf", false, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "dialog went away");
  EXPECT_EQ(broken.error().code, core::ApiErrorCode::internal);
  EXPECT_FALSE(broken.error().retryable.has_value());

  // ask false: straight into Downloads, numbered past an existing file.
  std::ofstream(*places.downloads / "report.pdf") << "older";
  auto saved = run(f, "report.pdf", false, false);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, *places.downloads / "report (1).pdf");
  EXPECT_EQ(read_file(**saved), "report body");
  EXPECT_EQ(read_file(*places.downloads / "report.pdf"), "older");
  // The cancelled, chosen and broken runs account for the three calls; the run with ask false
  // added none.
  EXPECT_EQ(dialog_calls.size(), 3u);
  EXPECT_TRUE(opener.opened.empty());

  // A Downloads folder that does not exist yet is made, as the desktop would.
  places.downloads = dir.path() / "fresh home" / "Downloads";
  auto made = run(f, "report.pdf", false, false);
  ASSERT_TRUE(made && *made) << (made ? "" : made.error().message);
  EXPECT_EQ(**made, *places.downloads / "report.pdf");
  EXPECT_EQ(read_file(**made), "report body");

  // With no Downloads folder known and no dialog allowed, there is nowhere to save, so the task
  // reports an error instead of picking another place.
  places.downloads.reset();
  auto none = run(f, "report.pdf", false, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no Downloads folder");
}

TEST_F(DownloadToFile, OpenDownloadsOnceAndOpensEachTime) {
  const StoredFileRef f = store("open body");
  auto first = run(f, "notes.txt", true, true);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message);
  // Opened files live in a folder named after the first 16 hex digits of the content hash, so the
  // same content under two names shares one folder.
  EXPECT_EQ(**first, places.open_files / f.sha256.substr(0, 16) / "notes.txt");
  EXPECT_TRUE(dialog_calls.empty());
  auto second = run(f, "notes.txt", true, false);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, **first);
  // The second run finds the stored copy and skips the transfer, but still hands the file to the
  // opener: one read, two opens.
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(opener.opened.size(), 2u);

  // Same content under another name: the marker names the first file.
  auto other = run(f, "copy.txt", true, std::nullopt);
  ASSERT_TRUE(other && *other);
  EXPECT_EQ(reads(), 2u);

  // The name copy.txt is already stored by now, so the only thing that can fail is the opener. Its
  // message gets the prefix "open: ", and the file stays on disk.
  opener.fail = true;
  auto failed = run(f, "copy.txt", true, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "open: no handler");
  EXPECT_TRUE(std::filesystem::exists(places.open_files / f.sha256.substr(0, 16) / "copy.txt"));
}

TEST_F(DownloadToFile, CancelByIdStopsARetryingDownload) {
  const StoredFileRef f = store("cancel body");
  // The 503 answer is set to repeat up to 1000 times, so the download keeps failing and retrying
  // until something else stops it.
  fake.add_fault(Fault{"GET", "/storage/v1/object/", 1000, FaultKind::status, 503, "", {}});
  auto clock = std::chrono::steady_clock::time_point{};
  DownloadTiming timing;
  timing.now = [&] { return clock; };
  // Waiting moves the fake clock instead of blocking, and the cancel is raised inside the first
  // wait. The flag is therefore set while dl-2 is registered and between two attempts, without a
  // second thread.
  timing.sleep = [&](std::chrono::milliseconds d) {
    clock += d;
    cloud->download_claims().cancel("dl-2");
  };
  cloud->download_claims().cancel("dl-unknown");  // nothing registered: no effect
  auto got = cloud_download_to_file_task(*cloud, download_desktop(app, &dialog), places,
                                         DownloadToFileRequest{"dl-2", f, "c.bin", false, false, {}}, timing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kCancelledDownload);
  EXPECT_FALSE(std::filesystem::exists(*places.downloads / "c.bin"));
  fake.clear_faults();
  // The flag went with the download: the same id starts afresh.
  auto again = cloud_download_to_file_task(*cloud, download_desktop(app, &dialog), places,
                                           DownloadToFileRequest{"dl-2", f, "c.bin", false, false, {}});
  ASSERT_TRUE(again && *again);
}

// An empty handle is enough because the commands are only registered and compared with their rows,
// not dispatched.
TEST(DownloadCommands, RegisteredAsTheirRowsSay) {
  AppHandle app;
  CommandTable table(app);
  register_cloud_download_commands(table);
  app::testing::expect_table_matches_rows(table, false);
}

}  // namespace
}  // namespace novra::app::cloud
