#pragma once
// What the Substance engines need of a team server: the signed-in session's
// token, an HTTP client, a chip file's address and its stored bundle, and
// the rules for chip-file names. The program implements it over its team
// server session and the cloud side's file rules, so the engines never reach
// the program's state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-net/http_client.hpp"

namespace novra::substance {

class SbsServer {
 public:
  virtual ~SbsServer() = default;

  // The bearer token of the session.
  [[nodiscard]] virtual const std::string& token() const = 0;
  // A client whose whole request ends after `seconds`.
  [[nodiscard]] virtual std::expected<net::HttpClient, core::ApiError> http(std::uint64_t seconds) const = 0;
  // The address of a chip file (its versions are below it).
  [[nodiscard]] virtual std::expected<std::string, core::ApiError> file_url(const std::string& plugin_id,
                                                                            const std::string& coll,
                                                                            const std::string& file_id) const = 0;
  // The stored bundle of a version (the latest when none), downloaded to a
  // temporary file the caller removes.
  [[nodiscard]] virtual std::expected<std::filesystem::path, core::ApiError> bundle_to_temp(
      const std::string& plugin_id, const std::string& coll, const std::string& file_id,
      std::optional<std::int64_t> version) const = 0;

  // A collection or file id checked as a chip-file name; `label` names it in
  // the error.
  [[nodiscard]] virtual std::expected<void, core::ApiError> check_name(std::string_view value,
                                                                       std::string_view label) const = 0;
  // The last segment of a bundle member's path.
  [[nodiscard]] virtual std::string_view last_segment(std::string_view path) const = 0;
  // A member's name made safe to create in a folder, `fallback` when nothing
  // is left.
  [[nodiscard]] virtual std::string download_name(std::string_view name, std::string_view fallback) const = 0;
  // The name with a reserved device name escaped.
  [[nodiscard]] virtual std::string device_safe_name(std::string_view name) const = 0;
  // `folder / name` when free, else the first free numbered form of it.
  [[nodiscard]] virtual std::filesystem::path free_path(const std::filesystem::path& folder,
                                                        std::string_view name) const = 0;
};

}  // namespace novra::substance
