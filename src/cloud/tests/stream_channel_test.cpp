// Stream URLs on the headless channel, fetched by curl the way a media
// element asks for ranges: the "novra-file" scheme served from the fake
// store through the headless shell's own HTTP endpoint.
#include <gtest/gtest.h>

#include <thread>

#include "platform/run_process.hpp"
#include "platform/sha256.hpp"
#include "shell/headless_shell.hpp"
#include "shell/scheme_url.hpp"
#include "src/app/app_handle.hpp"
#include "novra-cloud/stream_urls.hpp"
#include "src/cloud/file_protocol.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::cloud {
namespace {

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Replaces the base fixture's context with one whose stream URLs point at the headless shell, and
// runs that shell on a second thread while the test thread runs curl.
class StreamChannel : public novra::cloud::testing::CloudFixture {
 protected:
  // The order matters: the shell must exist before the hook can take its URL prefix, and the
  // object must be stored and the scheme registered before the shell runs.
  void SetUp() override {
    auto made = shell::make_headless_shell({dir.path(), 0});
    ASSERT_TRUE(made) << made.error().text;
    headless = std::move(*made);
    CloudHooks h = hooks();
    // Keeps its own copy of the prefix and only appends the token.
    h.stream_url = [prefix = headless->url_for(shell::kFileScheme, "")](std::string_view token) {
      return prefix + std::string(token);
    };
    cloud = std::make_shared<CloudContext>(store, h);
    state.manage(cloud);
    sign_in();
    std::string user = fake.user_id_for("ada@example.com").value_or("");
    // Fills the file with scattered bytes, starting 0x00, 0xBB, 0x77, so that a range shifted by
    // one byte doesn't compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Taken after the fill, because the hash is also the last part of the object's path.
    hash = platform::sha256_hex(bytes);
    path = fmt::format("{}/lib/{}/{}", kOrg, user, hash);
    fake.put_object("plugin-files", path, bytes);
    register_file_protocol(*headless, app);
    // run() blocks until exit() is called, so it needs its own thread.
    main = std::thread([this] { headless->run(nullptr); });
  }
  // Also runs when SetUp stopped early, hence both checks. exit() must come before join(), or the
  // join would wait forever.
  void TearDown() override {
    if (headless) headless->exit(0);
    if (main.joinable()) main.join();
  }

  struct Fetched {
    std::string status_line;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  // curl with the channel's token; `args` are curl's own options.
  Fetched curl(const std::string& url, std::vector<std::string> args) {
    std::filesystem::path head = dir.path() / "head.txt", body = dir.path() / "body.bin";
    platform::ProcessSpec spec;
    // There is no --fail option, so curl also succeeds on 404 and 416, and the tests read the
    // status line themselves.
    spec.argv = {"curl", "-sS", "--max-time", "20", "-H", "Authorization: Bearer " + headless->token(),
                 "-D", head.string(), "-o", body.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.argv.push_back(url);
    auto r = platform::run_process(spec);
    EXPECT_TRUE(r && r->succeeded()) << (r ? r->stderr_bytes : std::string("curl did not start"));
    Fetched out;
    std::string text = novra::testing::read_file(head);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, out.status_line);
    while (std::getline(lines, line)) {
      // Header lines end in CRLF, and getline removes only the LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Header names ignore case, so they are stored in lower case for lookup. The cast is needed
      // because tolower is undefined for negative values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // An answer without a body may leave no file, which counts as an empty body.
    out.body = std::filesystem::exists(body) ? novra::testing::read_file(body) : "";
    // Otherwise a later call without a body would read this one.
    std::filesystem::remove(body);
    return out;
  }

  novra::testing::ScratchDir dir;
  std::unique_ptr<shell::HeadlessShell> headless;
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{nullptr, &state, tasks.get()};
  std::thread main;
  std::string bytes = std::string(100000, '\0');
  std::string hash, path;
};

TEST_F(StreamChannel, CurlRangesGetTheirBytes) {
  auto made = cloud_file_stream_url(*cloud, {std::string(kOrg), "plugin-files", path, hash, bytes.size(), "video/webm"});
  ASSERT_TRUE(made) << made.error().message;
  const std::string url = *made;
  ASSERT_TRUE(url.starts_with(headless->url() + "scheme/novra-file/")) << url;

  struct Case {
    std::string range;
    // Both ends are inclusive, as in Content-Range. For "-500" of 100000 bytes that is 99500 to
    // 99999.
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"100-1099", 100, 1099},     // start-end
      {"-500", 99500, 99999},      // suffix
      {"99000-", 99000, 99999},    // open end
      {"0-999999", 0, 99999},      // end past the file
  };
  for (const Case& c : cases) {
    Fetched f = curl(url, {"--range", c.range});
    EXPECT_NE(f.status_line.find(" 206"), std::string::npos) << c.range << ": " << f.status_line;
    EXPECT_EQ(f.headers["content-range"], fmt::format("bytes {}-{}/{}", c.first, c.last, bytes.size())) << c.range;
    EXPECT_EQ(f.headers["content-type"], "video/webm");
    EXPECT_EQ(f.headers["cache-control"], "no-store");
    EXPECT_EQ(f.headers.count("authorization"), 0u);
    // The length is last - first + 1, so 1000 bytes for 100-1099. EXPECT_TRUE keeps a mismatch
    // from printing the binary data.
    EXPECT_TRUE(f.body == bytes.substr(c.first, c.last - c.first + 1)) << c.range;
  }
  // The last byte is 99999, so this range starts just past the end; the answer names only the full
  // size.
  Fetched beyond = curl(url, {"--range", "100000-"});
  EXPECT_NE(beyond.status_line.find(" 416"), std::string::npos) << beyond.status_line;
  EXPECT_EQ(beyond.headers["content-range"], "bytes */100000");

  // A HEAD request reports the length of the range, 10 bytes for 0-9, not that of the file.
  Fetched head = curl(url, {"--head", "--range", "0-9"});
  EXPECT_NE(head.status_line.find(" 206"), std::string::npos) << head.status_line;
  EXPECT_EQ(head.headers["content-length"], "10");

  Fetched unknown = curl(headless->url_for(shell::kFileScheme, std::string(32, 'a')), {});
  EXPECT_NE(unknown.status_line.find(" 404"), std::string::npos) << unknown.status_line;
  // Clears the stored session. The same URL worked a moment ago and must now look like an unknown
  // token.
  ASSERT_TRUE(cloud->store(std::nullopt));
  Fetched signed_out = curl(url, {"--range", "0-9"});
  EXPECT_NE(signed_out.status_line.find(" 404"), std::string::npos) << signed_out.status_line;
}

}  // namespace
}  // namespace novra::app::cloud
