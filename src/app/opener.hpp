#pragma once
// Handing files and folders to the desktop: open with the default
// application, or show in the file manager with the item selected.
#include <expected>
#include <filesystem>
#include <string>

#include "novra-core/api_error.hpp"
#include "src/app/app_error.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app {

class CommandTable;

class Opener {
 public:
  virtual ~Opener() = default;
  [[nodiscard]] virtual std::expected<void, AppError> open_path(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual std::expected<void, AppError> reveal(const std::filesystem::path& path) = 0;
};

// The desktop's own opener: `gio open` for the default handler; the file
// manager's org.freedesktop.FileManager1 ShowItems over the session bus to
// reveal, else opening the parent folder. Programs get argument vectors
// only, and paths always after "--", so a path can never be read as an option.
class SystemOpener final : public Opener {
 public:
  [[nodiscard]] std::expected<void, AppError> open_path(const std::filesystem::path& path) override;
  [[nodiscard]] std::expected<void, AppError> reveal(const std::filesystem::path& path) override;
};

// The shared bodies: the facility's failure text becomes an internal error.
[[nodiscard]] std::expected<void, core::ApiError> opener_open(AppHandle& app, const std::string& path);
[[nodiscard]] std::expected<void, core::ApiError> opener_reveal(AppHandle& app, const std::string& path);

// "file://" and the path, percent-encoded except for unreserved characters and "/".
std::string file_uri(const std::filesystem::path& absolute);

void register_opener_commands(CommandTable& table);

}  // namespace novra::app
