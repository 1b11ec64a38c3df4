/*
 * Asks the team server which image tag it reports, once or repeatedly up to a deadline. The wait
 * treats every failed probe alike and tries again, since a restarting server may refuse
 * connections or answer errors for a while.
 */
#include "novra-deploy/deploy_health.hpp"

#include <condition_variable>
#include <mutex>

#include "novra-core/json_document.hpp"

namespace novra::deploy {
namespace json = core::json;

std::optional<std::string> deploy_health_get(const HttpClientMaker& http_client, std::string_view server_url) {
  if (!http_client) return std::nullopt;
  auto client = http_client(5);
  if (!client) return std::nullopt;
  net::HttpRequest request;
  request.url = std::string(server_url) + "/v1/health";
  auto reply = client->send(request);
  if (!reply || (reply->status >= 400 && reply->status <= 599)) return std::nullopt;
  auto doc = json::parse(reply->body);
  if (!doc || doc->root().kind() != json::Kind::Object) return std::nullopt;
  for (json::ValueRef v : doc->root().children())
    if (v.key() == "imageTag") {
      if (v.kind() != json::Kind::String) return std::nullopt;
      return std::string(v.as_string());
    }
  return std::nullopt;
}

bool deploy_health_wait(const HttpClientMaker& http_client, std::string_view server_url,
                        const std::optional<std::string>& expected, const platform::Clock& clock) {
  using namespace std::chrono_literals;
  const auto start = clock.now();
  std::mutex mutex;
  std::condition_variable cv;
  for (;;) {
    // The limit is tested only before a probe, so one begun at 119 s may still succeed after 120
    // s.
    if (clock.now() - start >= 120s) return false;
    if (auto tag = deploy_health_get(http_client, server_url); tag && (!expected || *tag == *expected)) return true;
    std::unique_lock lock(mutex);
    // Nothing notifies the condition variable and the predicate stays false, so this is a plain 2
    // s pause that follows the given clock.
    clock.wait_until(lock, cv, clock.now() + 2s, [] { return false; });
  }
}

}  // namespace novra::deploy
