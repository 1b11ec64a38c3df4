#pragma once
// The team server's health endpoint: whether it answers and which image tag
// it reports.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace novra::app::deploy {

// GET <server>/v1/health within 5 s; the string imageTag of a JSON object,
// none for every failure and every other answer.
std::optional<std::string> deploy_health_get(std::string_view server_url);

}  // namespace novra::app::deploy
