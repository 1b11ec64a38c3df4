#pragma once
// Chip packages (a gzip-compressed tar archive held in memory) and the chip
// folders they are installed into:
//   <root>/<id>/<version>/     an unpacked package
//   <root>/<id>/current        {"version":"<version>"}, the version in use
//   <root>/<id>/<version>.staging/  only while an installation runs
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "novra-assets/tar/unpack_limits.hpp"
#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins {

struct InstallError {
  enum class Kind { Sha256Mismatch, Extract, Invalid, Io, SigningKeyInvalid, SignatureUnreadable, SignatureMismatch };
  Kind kind;
  std::string text;      // the description, reader or system text
  std::string computed;  // Sha256Mismatch: the computed digest (text holds the expected one)

  static InstallError invalid(std::string t) { return {Kind::Invalid, std::move(t), {}}; }
  static InstallError io(std::string t) { return {Kind::Io, std::move(t), {}}; }
  static InstallError extract(std::string t) { return {Kind::Extract, std::move(t), {}}; }
};
std::string fmt_install_error(const InstallError& error);

// Equal ignoring the case of A-F; an expected digest of another length never matches.
bool digest_matches(std::string_view expected, std::string_view computed);
// Trimmed standard Base64 that must decode to UTF-8 text.
[[nodiscard]] std::expected<std::string, PluginError> decode_base64_utf8(std::string_view text);

// Not empty, not "." or "..", without "/", "\", ":" or NUL.
bool plain_folder_name(std::string_view name);

// Unpacks into `folder`, which must exist. Only regular files and folders
// are created: links, hard links and devices fail the unpacking, entries with
// a ".." component are skipped, leading "/" and "." components are dropped.
// A file that would take the unpacked total past `limits` fails it before it
// is made (Extract, with the budget's refusal); the caller removes the folder.
[[nodiscard]] std::expected<void, InstallError> unpack_chip_package(std::span<const std::uint8_t> package,
                                                      const std::filesystem::path& folder,
                                                      const assets::tar::UnpackLimits& limits = {});
// The first archive entry named exactly "manifest.json", refused as the
// unpacking would be when it alone passes `limits`.
[[nodiscard]] std::expected<std::string, InstallError> read_package_manifest(std::span<const std::uint8_t> package,
                                                               const assets::tar::UnpackLimits& limits = {});

[[nodiscard]] std::expected<std::filesystem::path, InstallError> install_plugin_package(const std::filesystem::path& root,
                                                                          std::string_view id,
                                                                          std::string_view version,
                                                                          std::string_view expected_digest,
                                                                          std::span<const std::uint8_t> package);
[[nodiscard]] std::expected<void, InstallError> remove_plugin_dir(const std::filesystem::path& root, std::string_view id);
void plugins_cleanup_staging(const std::filesystem::path& root);

}  // namespace novra::plugins
