#pragma once
// The state of server deployment: the server image the user picked for the
// next update, and what deployment needs of the application around it (the
// confirmation every server change asks first, the clock its health waits
// read, the team-server session, HTTP clients, the progress event, the log).
// Set up once at start-up and never saved.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-net/http_client.hpp"
#include "platform/clock.hpp"

namespace novra::deploy {

struct PickedImage {
  std::filesystem::path path;
  std::string tag;
};

// Shows a warning dialog with a confirming button and "Cancel", blocking the
// calling thread until the user answers: true when they confirmed. An error
// when the dialog could not be shown or ended without an answer.
using ConfirmDialog = std::function<std::expected<bool, core::ApiError>(
    const std::string& title, const std::string& message, const std::string& confirm_label)>;

struct TeamServerSession {
  std::string base_url;  // as stored
  std::string token;
};

// A client whose requests each end after `seconds`, routed as the
// application routes its own.
using HttpClientMaker = std::function<std::expected<net::HttpClient, core::ApiError>(std::uint64_t seconds)>;
using DeployWarn = std::function<void(std::string_view message)>;

struct DeployState {
  std::mutex mutex;  // guards picked; held only to replace or copy it
  std::optional<PickedImage> picked;

  // Set once before the first command and never changed.
  ConfirmDialog confirm;
  const platform::Clock* clock = &platform::steady_clock();
  // The signed-in team-server session; the error to answer when there is none.
  std::function<std::expected<TeamServerSession, core::ApiError>()> team_session;
  HttpClientMaker http_client;
  // Sends a "server-deploy-progress" payload to every window.
  std::function<void(std::string payload)> emit_progress;
  DeployWarn warn;
  // Whether a server change runs now (see DeployChangeGuard).
  mutable std::atomic<bool> change_running{false};
};

}  // namespace novra::deploy
