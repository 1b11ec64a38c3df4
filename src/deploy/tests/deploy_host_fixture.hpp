#pragma once
// A server host for the deploy commands: a real sshd on loopback whose
// sessions find the fake docker first on their search path (no container
// engine runs here), Novra's key in its authorized_keys, its host key
// trusted, and one target in the list pointing at it. The team server's
// health endpoint answers from the fake's state: a running novra-server
// container reports its tag unless the test made that tag silent.
//
// Server changes confirm through a scripted dialog, and their health waits
// read a clock the test moves.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-deploy/deploy_state.hpp"
#include "novra-deploy/ssh_key.hpp"
#include "src/deploy/tests/deploy_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/sshd_server.hpp"

namespace novra::app::deploy::testing {

class DeployHostFixture : public DeployFixture {
 protected:
  struct Asked {
    std::string title;
    std::string message;
    std::string button;
  };

  DeployHostFixture() {
    deploy_state_->clock = &clock_;
    deploy_state_->confirm = [this](const std::string& title, const std::string& message,
                                    const std::string& button) -> std::expected<bool, core::ApiError> {
      std::lock_guard lock(confirm_mutex_);
      asked_.push_back({title, message, button});
      if (answers_.empty()) return std::unexpected(core::api_error_internal("no scripted answer left"));
      const bool yes = answers_.front();
      answers_.pop_front();
      return yes;
    };
  }

  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(novra::testing::SshdServer::unavailable(/*with_overlay=*/true));
    namespace fs = std::filesystem;
    fs::create_directories(docker_ / "containers");
    std::string fake = novra::testing::read_file(fs::path(NOVRA_SOURCE_DIR) / "src/deploy/tests/fake_docker/docker");
    fake.replace(fake.find("@STATE@"), 7, docker_.string());
    novra::testing::write_file(overlay_ / "docker", fake);
    fs::permissions(overlay_ / "docker", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    sshd_.emplace(novra::testing::SshdServer::Options{host_ / "sshd", host_ / "authorized_keys", overlay_.path()});

    ASSERT_TRUE(call("server_deploy_create_key").starts_with("ok:"));
    novra::testing::write_file(host_ / "authorized_keys", *deploy_read_public_key() + "\n");
    auto saved = call("server_deploy_save_target", nlohmann::json{{"target",
                                                                   {{"id", ""},
                                                                    {"label", "Loopback"},
                                                                    {"sshHost", "127.0.0.1"},
                                                                    {"sshPort", sshd_->port()},
                                                                    {"sshUser", sshd_->user()},
                                                                    {"serverUrl", server_.base_url()},
                                                                    {"projectDir", project_.string()}}}}
                                                       .dump());
    ASSERT_TRUE(saved.starts_with("ok:")) << saved;
    id_ = nlohmann::json::parse(saved.substr(3)).back()["id"];
    ASSERT_TRUE(call("server_deploy_trust_host",
                     nlohmann::json{{"id", id_}, {"fingerprint", sshd_->host_key_fingerprint()}}.dump())
                    .starts_with("ok:"));
  }

  // A container of the fake; `data` and `port` are what it mounts at /data
  // and publishes for 8787/tcp.
  void container(const std::string& name, const std::string& image, bool running, const std::string& data = "",
                 const std::string& port = "", const std::string& env = "") {
    namespace fs = std::filesystem;
    novra::testing::write_file(docker_ / "containers" / name, image + (running ? " yes\n" : " no\n"));
    for (const auto& [folder, value] : {std::pair{"mounts", data}, {"ports", port}, {"env", env}}) {
      if (value.empty()) continue;
      fs::create_directories(docker_ / folder);
      novra::testing::write_file(docker_ / folder / name, value + "\n");
    }
  }
  std::optional<std::string> container_line(const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::exists(docker_ / "containers" / name, ec)) return std::nullopt;
    return novra::testing::read_file(docker_ / "containers" / name);
  }
  void images(const std::string& lines) { novra::testing::write_file(docker_ / "images", lines); }
  void mark(const std::string& what) {
    std::filesystem::create_directories((docker_ / what).parent_path());
    novra::testing::write_file(docker_ / what, "");
  }
  void unmark(const std::string& what) { std::filesystem::remove(docker_ / what); }

  // The health endpoint answers for the running novra-server container,
  // except for tags listed under docker_/silent.
  void serve_health_from_host() {
    std::lock_guard lock(mutex_);
    health_source_ = [this]() -> novra::testing::HttpReply {
      auto line = container_line("novra-server");
      if (!line || !line->starts_with("novra-server:") || line->find(" yes") == std::string::npos)
        return {.status = 503, .body = "down"};
      const std::string tag = line->substr(13, line->find(' ') - 13);
      std::error_code ec;
      if (std::filesystem::exists(docker_ / "silent" / tag, ec)) return {.status = 503, .body = "starting"};
      return {.status = 200, .body = nlohmann::json{{"imageTag", tag}}.dump()};
    };
  }

  void answer_confirm(bool yes) {
    std::lock_guard lock(confirm_mutex_);
    answers_.push_back(yes);
  }
  std::vector<Asked> asked() {
    std::lock_guard lock(confirm_mutex_);
    return std::exchange(asked_, {});
  }
  // Exactly one confirmation was asked since the last look, this one.
  void expect_asked(const std::string& title, const std::string& button, const std::string& message) {
    auto q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].title, title);
    EXPECT_EQ(q[0].button, button);
    EXPECT_EQ(q[0].message, message);
  }

  // The call, with the health waits' clock moving on while it runs, so that
  // a wait for a server that never answers ends in moments.
  std::string call_moving_clock(const std::string& command, const std::string& args) {
    std::atomic<bool> done = false;
    std::string answer;
    std::thread caller([&] {
      answer = call(command, args);
      done = true;
    });
    // A second every 10 ms: a wait that has to give up takes about 1.2 s of
    // real time, and one whose first probe answers is far from the limit.
    while (!done) {
      clock_.advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    caller.join();
    return answer;
  }

  // The progress events sent since the last call, as "step: message" (with
  // " [sent/total]" for upload events that carry them), of this target only.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : sink_.taken()) {
      if (name != "server-deploy-progress") continue;
      auto p = nlohmann::json::parse(payload);
      EXPECT_EQ(p["targetId"], id_);
      std::string line = p["step"].get<std::string>() + ": " + p["message"].get<std::string>();
      if (p.contains("sent")) line += " [" + p["sent"].dump() + "/" + p["total"].dump() + "]";
      out.push_back(std::move(line));
    }
    return out;
  }

  std::string id_args() const { return nlohmann::json{{"id", id_}}.dump(); }

  novra::testing::ScratchDir host_;
  novra::testing::ScratchDir overlay_;
  std::filesystem::path docker_ = host_ / "docker-state";
  std::filesystem::path project_ = host_ / "srv/novra";
  std::optional<novra::testing::SshdServer> sshd_;
  std::string id_;

  platform::ManualClock clock_;
  std::mutex confirm_mutex_;  // guards answers_ and asked_
  std::deque<bool> answers_;
  std::vector<Asked> asked_;
};

}  // namespace novra::app::deploy::testing
