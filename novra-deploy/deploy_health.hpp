#pragma once
// The team server's health endpoint: whether it answers and which image tag
// it reports.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "novra-deploy/deploy_state.hpp"
#include "platform/clock.hpp"

namespace novra::deploy {

// GET <server>/v1/health within 5 s; the string imageTag of a JSON object,
// none for every failure and every other answer.
std::optional<std::string> deploy_health_get(const HttpClientMaker& http_client, std::string_view server_url);

// Probes at once, then every 2 s after each probe ends, and starts none once
// 120 s have passed: true as soon as the server reports a tag (the expected
// one when given, byte for byte).
bool deploy_health_wait(const HttpClientMaker& http_client, std::string_view server_url,
                        const std::optional<std::string>& expected, const platform::Clock& clock);

}  // namespace novra::deploy
