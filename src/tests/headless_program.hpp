#pragma once
// The real program started headless on a data folder, and asked through its
// loopback command channel as the page asks it. The process is killed and
// reaped when the object goes.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/spawn_process.hpp"
#include "src/app/http_client.hpp"
#include "testing/file_bytes.hpp"

namespace novra::app::testing {

class HeadlessProgram {
 public:
  // `program` is the novra executable; `env` is added to NOVRA_DATA_DIR.
  HeadlessProgram(const std::filesystem::path& program, const std::filesystem::path& data,
                  std::vector<platform::EnvOverride> env = {},
                  std::chrono::seconds call_limit = std::chrono::seconds(30))
      : call_limit_(call_limit) {
    const auto announce = data / "headless.json";
    std::filesystem::remove(announce);  // left by an earlier run on the same folder
    platform::ProcessSpec desc;
    desc.argv = {program.string(), "--headless"};
    desc.env = std::move(env);
    desc.env.push_back({"NOVRA_DATA_DIR", data.string()});
    auto child = platform::spawn_process(desc, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::inherit});
    if (!child) throw std::runtime_error(child.error().text());
    pid_ = child->pid;
    for (int i = 0; i < 600 && !std::filesystem::exists(announce); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto d = nlohmann::json::parse(novra::testing::read_file(announce), nullptr, false);
    if (!d.is_object() || !d.contains("url")) throw std::runtime_error("the program did not announce its channel");
    url_ = d["url"];
    token_ = d["token"];
    host_ = url_.substr(7, url_.size() - 8);  // "http://127.0.0.1:<port>/"
  }
  ~HeadlessProgram() {
    if (exited_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends SIGTERM and waits at most `limit` for the program to end: its wait
  // status, or nothing when it still runs then (it is killed when this goes).
  std::optional<int> terminate(std::chrono::milliseconds limit) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  // "ok:<json>", "err:<json>", or "transport:<message>" when no answer came.
  std::string call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
    HttpClientConfig config;
    config.total_timeout = call_limit_;
    HttpClient client(config);
    HttpRequest r;
    r.method = "POST";
    r.url = url_ + "ipc/" + command;
    r.headers = {{"authorization", "Bearer " + token_}, {"content-type", "application/json"}};
    r.body = args.dump();
    auto reply = client.send(r);
    if (!reply) return "transport:" + reply.error().message;
    return (reply->status == 200 ? "ok:" : "err:") + reply->body;
  }

  const std::string& token() const { return token_; }
  const std::string& host() const { return host_; }  // "127.0.0.1:<port>"

 private:
  std::chrono::seconds call_limit_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string url_, token_, host_;
};

}  // namespace novra::app::testing
