#pragma once
// A cloud context wired to the fake backend on loopback and an in-memory
// credential store, with a clock the test can move and a record of every
// announced session change, warning and secret given to the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/sign_in.hpp"
#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra::cloud::testing {

class CloudFixture : public ::testing::Test {
 protected:
  CloudFixture() { reset_context(); }

  CloudHooks hooks() {
    CloudHooks h;
    h.settings = [this] { return CloudEndpointSettings{fake.base_url(), std::string(fake.kPublishableKey)}; };
    h.session_changed = [this](const CloudSessionInfo& info) {
      std::lock_guard lock(events_mutex);
      events.push_back(info);
    };
    h.mcp_session_changed = [this] { ++mcp_notices; };
    h.mcp_ensure_running = [this] { ++mcp_ensures; };
    h.now_secs = [this] { return unix_now_secs() + clock_offset.load(); };
    // Short enough that the never-answering socket ends the test quickly.
    h.agent_client = [] {
      HttpClientConfig c;
      c.total_timeout = std::chrono::seconds(3);
      c.user_agent = std::string(kCloudUserAgent);
      return std::expected<HttpClient, core::ApiError>(HttpClient(c));
    };
    h.transfer_client = [] {
      HttpClientConfig c;
      c.connect_timeout = std::chrono::seconds(3);
      c.total_timeout = std::chrono::seconds(3);
      return std::expected<HttpClient, core::ApiError>(HttpClient(c));
    };
    h.warn = [this](std::string_view target, std::string_view message) {
      std::lock_guard lock(events_mutex);
      warnings.push_back(std::string(target) + ": " + std::string(message));
    };
    h.register_secret = [this](std::string_view secret) {
      std::lock_guard lock(events_mutex);
      secrets.emplace_back(secret);
    };
    h.product_name = "Novra";
    h.stream_url = [](std::string_view token) { return "novra-file://localhost/" + std::string(token); };
    return h;
  }

  // A fresh context over the same store: what a restart of the program sees.
  void reset_context() { cloud = std::make_shared<CloudContext>(store, hooks()); }

  CloudSessionInfo sign_in(const std::string& email = "ada@example.com") {
    auto checked = cloud_send_code_check(email);
    EXPECT_TRUE(checked);
    auto sent = cloud_send_code_task(*cloud, *checked);
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message);
    auto code = fake.code_for(email);
    EXPECT_TRUE(code);
    auto args = cloud_verify_code_check(email, code.value_or(""));
    EXPECT_TRUE(args);
    auto info = cloud_verify_code_task(*cloud, *args);
    EXPECT_TRUE(info) << (info ? "" : info.error().message);
    return info.value_or(CloudSessionInfo{});
  }

  std::vector<CloudSessionInfo> announced() {
    std::lock_guard lock(events_mutex);
    return events;
  }
  bool secret_registered(std::string_view secret) {
    std::lock_guard lock(events_mutex);
    return std::find(secrets.begin(), secrets.end(), secret) != secrets.end();
  }

  novra::testing::FakeCloud fake;
  platform::MemoryCredentialStore store;
  std::atomic<std::uint64_t> clock_offset{0};
  std::mutex events_mutex;  // guards events, warnings and secrets
  std::vector<CloudSessionInfo> events;
  std::vector<std::string> warnings;
  std::vector<std::string> secrets;
  std::atomic<int> mcp_notices{0};
  std::atomic<int> mcp_ensures{0};
  std::shared_ptr<CloudContext> cloud;
};

}  // namespace novra::cloud::testing
