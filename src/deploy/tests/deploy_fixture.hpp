#pragma once
// The deploy commands through a real command table: a data root of their
// own, a team-server sign-in whose /v1/me is a loopback server answering the
// role the test sets (its /v1/health answers what the test sets), and a task
// runtime the fixture stops before the state goes away.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "src/deploy/app_deploy.hpp"
#include "src/deploy/deploy_commands.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app::deploy {
// The engine's names, as the tests of its commands use them.
using namespace ::novra::deploy;
}  // namespace novra::app::deploy

namespace novra::app::deploy::testing {

class DeployFixture : public ::testing::Test {
 protected:
  DeployFixture()
      : server_([this](const novra::testing::HttpRequest& r) {
          std::lock_guard lock(mutex_);
          if (r.path() == "/v1/health") return health_source_ ? health_source_() : health_reply_;
          me_requests_.push_back(std::string(r.target) + " " +
                                 (r.headers.contains("authorization") ? r.headers.at("authorization") : ""));
          return me_reply_;
        }) {
    state_.manage(app_state_);
    sign_in(server_.base_url() + "//");
    app_.state = &state_;
    app_.events = &sink_;
    app_.runtime = runtime_.get();
    deploy_state_wire(*deploy_state_, app_);
    state_.manage(deploy_state_);
    register_deploy_commands(table_);
  }
  ~DeployFixture() override { runtime_.stop(); }

  void sign_in(std::string base) {
    std::lock_guard lock(app_state_->server_session->mutex);
    app_state_->server_session->value = ServerSession{std::move(base), "tok-1"};
  }
  void sign_out() {
    std::lock_guard lock(app_state_->server_session->mutex);
    app_state_->server_session->value.reset();
  }
  void answer_me(int status, std::string body) {
    std::lock_guard lock(mutex_);
    me_reply_ = novra::testing::HttpReply{.status = status, .body = std::move(body)};
  }
  void answer_health(int status, std::string body) {
    std::lock_guard lock(mutex_);
    health_reply_ = novra::testing::HttpReply{.status = status, .body = std::move(body)};
  }
  std::vector<std::string> me_requests() {
    std::lock_guard lock(mutex_);
    return me_requests_;
  }
  std::string call(const std::string& command, const std::string& args = "{}") {
    auto c = app::testing::make_call(command, args);
    table_.dispatch(c.request);
    return app::testing::answer_of(c);
  }
  std::filesystem::path deploy_folder() const { return data_ / "server-deploy"; }

  novra::testing::ScratchDir data_;
  novra::testing::ScopedEnv data_env_{"NOVRA_DATA_DIR", data_.path().c_str()};
  std::mutex mutex_;  // guards me_reply_, health_reply_, health_source_ and me_requests_
  novra::testing::HttpReply me_reply_{.status = 200, .body = R"({"id":"u1","role":"admin"})"};
  novra::testing::HttpReply health_reply_{.status = 404, .body = "no"};
  // When set, answers /v1/health in place of health_reply_.
  std::function<novra::testing::HttpReply()> health_source_;
  std::vector<std::string> me_requests_;
  novra::testing::LoopbackHttpServer server_;
  ManagedState state_;
  std::shared_ptr<AppState> app_state_ = std::make_shared<AppState>();
  std::shared_ptr<DeployState> deploy_state_ = std::make_shared<DeployState>();
  app::testing::RecordingSink sink_;
  app::testing::OwnedTaskRuntime runtime_;
  AppHandle app_;
  CommandTable table_{app_};
};

}  // namespace novra::app::deploy::testing
