// Uploads and downloads whose server stops sending part way, through the
// program's own large-transfer client with its stall limit shortened: each
// ends with the retryable network error, and the transfer goes on once the
// server answers again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-cloud/download.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"
#include "platform/sha256.hpp"
#include "src/cloud/cloud_hooks.hpp"
#include "src/cloud/upload_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app::cloud {
namespace {

using json = nlohmann::ordered_json;
using novra::testing::Fault;
using novra::testing::FaultKind;

const std::string kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The expected messages also contain this limit as 300 ms, so a change here needs the same change
// in stalled() and in body_stalled.
constexpr std::chrono::milliseconds kShortStall{300};

class TransferStall : public novra::cloud::testing::CloudFixture {
 protected:
  TransferStall() {
    // Starting from the fixture's own hooks replaces the transfer client alone; the context is
    // then built anew, since it takes its hooks at construction.
    auto h = hooks();
    h.transfer_client = [] { return transfer_http_client(kShortStall); };
    cloud = std::make_shared<CloudContext>(store, std::move(h));
    state.manage(cloud);
    register_cloud_upload_commands(table);
    sign_in();
  }

  // Sends the call through the table and blocks until its reply is in the box. An empty wait gives
  // "none", which matches no expected answer, so the test fails instead of reading an empty value.
  std::string answer(app::testing::Call& c) {
    EXPECT_TRUE(table.dispatch(c.request));
    auto a = c.box->wait();
    return a ? app::testing::describe(*a) : "none";
  }
  std::string chunk(const std::string& url, std::string_view offset, std::string_view bytes) {
    auto c = app::testing::make_raw_call("cloud_upload_chunk", std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                         {{"x-novra-upload-url", url}, {"x-novra-upload-offset", std::string(offset)}});
    return answer(c);
  }
  // The expected answer is compared as text, so the keys must stay in this order: code, message,
  // retryable. The ordered JSON type keeps them as written.
  static std::string stalled(std::string_view context) {
    return "err:" + json{{"code", "internal"},
                         {"message", fmt::format("cloud:network: couldn't reach Novra Cloud ({}): the transfer moved "
                                                 "no byte for 300 ms",
                                                 context)},
                         {"retryable", true}}
                        .dump();
  }
  // Puts an error from a direct call into the same text form as a command's answer; a retryable
  // flag that isn't set counts as false.
  static std::string described(const core::ApiError& e) {
    return "err:" + json{{"code", core::api_error_code_json(e.code)}, {"message", e.message}, {"retryable", e.retryable.value_or(false)}}.dump();
  }

  // The order matters: app holds pointers to state and tasks, and table is built on app. Members
  // are destroyed in reverse, so the users go before what they point to.
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{nullptr, &state, tasks.get()};
  CommandTable table{app};
  novra::testing::ScratchDir dir;
};

TEST_F(TransferStall, AnUploadChunkTheServerNeverAnswersEndsRetryable) {
  const std::string data(64 * 1024, 'u');
  auto c = app::testing::make_call("cloud_upload_create", json{{"orgId", kOrg},
                                                               {"bucket", "flow-files"},
                                                               {"pluginId", nullptr},
                                                               {"sha256", platform::sha256_hex(data)},
                                                               {"size", data.size()}}
                                                              .dump());
  const std::string created = answer(c);
  ASSERT_TRUE(created.starts_with("ok:")) << created;
  const std::string url = json::parse(created.substr(3))["url"].get<std::string>();

  // Added after the create call, and limited to PATCH, so that only the chunk meets it.
  fake.add_fault(Fault{.method = "PATCH", .path_prefix = "/storage/v1/upload/resumable", .kind = FaultKind::never_answer});
  // The stalled chunk must leave the upload at offset 0: the next call sends offset 0 again and
  // expects 65536, the full 64 KiB.
  EXPECT_EQ(chunk(url, "0", data), stalled("upload"));
  // The server answers again: the same chunk goes through and the upload ends.
  EXPECT_EQ(chunk(url, "0", data), "ok:" + std::to_string(data.size()));
}

TEST_F(TransferStall, ADownloadThatStopsMidBodyEndsRetryableAndTheEngineRetries) {
  std::string bytes(200 * 1024, '\0');
  // Values wrap at 256, so index 37 gives 259, stored as 3. The pattern repeats only every 256
  // bytes, which lets most shifted or missing bytes show in the final comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string hash = platform::sha256_hex(bytes);
  const novra::cloud::StoredFileRef file{fmt::format("{}/{}", kOrg, hash), hash, "flow-files", bytes.size()};
  fake.put_object("flow-files", file.path, bytes);

  fake.add_fault(Fault{.method = "GET", .path_prefix = "/storage/v1/object/", .kind = FaultKind::stall_body,
                       .keep_bytes = 1000});
  auto range = novra::cloud::cloud_download_range(*cloud, file, 0, bytes.size() - 1);
  ASSERT_FALSE(range);
  // Its head had come: the failure is the body's, as for a connection cut mid-body.
  const json body_stalled{{"code", "io"},
                          {"message", "download body: cloud:network: couldn't reach Novra Cloud (download): the "
                                      "transfer moved no byte for 300 ms"},
                          {"retryable", true}};
  EXPECT_EQ(described(range.error()), "err:" + body_stalled.dump());

  // In the whole-file engine the stalled part is tried again after a pause.
  fake.add_fault(Fault{.method = "GET", .path_prefix = "/storage/v1/object/", .kind = FaultKind::stall_body,
                       .keep_bytes = 1000});
  novra::cloud::DownloadJob job;
  // The job holds a plain pointer; the fixture's shared pointer keeps the context alive while the
  // job runs.
  job.cloud = cloud.get();
  job.file = file;
  job.destination = dir / "out.bin";
  job.parts_dir = dir / "parts";
  std::vector<std::chrono::milliseconds> pauses;
  // Records each pause instead of waiting, which keeps the test quick and leaves proof of a retry.
  job.timing.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  auto done = novra::cloud::cloud_download_parts(job);
  ASSERT_TRUE(done) << done.error().message;
  // Comparing the whole file shows that the 1000 bytes of the stalled attempt are neither doubled
  // nor lost after the retry.
  EXPECT_EQ(novra::testing::read_file(dir / "out.bin"), bytes);
  EXPECT_FALSE(pauses.empty()) << "the stalled part was retried";
}

}  // namespace
}  // namespace novra::app::cloud
