#pragma once
// The managed state of server deployment: the server image the user picked
// for the next update, the confirmation every server change asks first, and
// the clock its health waits read. Registered at start-up and never saved.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "shell/shell_error.hpp"

namespace novra::app::deploy {

struct PickedImage {
  std::filesystem::path path;
  std::string tag;
};

// Shows a warning dialog with a confirming button and "Cancel", blocking the
// calling thread until the user answers: true when they confirmed. An error
// when the dialog could not be shown or ended without an answer.
using ConfirmDialog = std::function<std::expected<bool, novra::shell::ShellError>(
    const std::string& title, const std::string& message, const std::string& confirm_label)>;

struct DeployState {
  std::mutex mutex;  // guards picked; held only to replace or copy it
  std::optional<PickedImage> picked;

  // Set once before the first command and never changed.
  ConfirmDialog confirm;
  const platform::Clock* clock = &platform::steady_clock();
};

}  // namespace novra::app::deploy
