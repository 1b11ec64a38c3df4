#pragma once
// The program's updater: it reads the signed update feed, offers a version
// newer than the running one, downloads its package with a callback per
// chunk, accepts the bytes only once their minisign signature (prehashed or
// legacy form) verifies against the build's public key, and installs them
// over the install folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "novra-plugins/minisign.hpp"
#include "novra-updates/http_fetch.hpp"
#include "novra-updates/update_error.hpp"

namespace novra::updates {

inline constexpr std::string_view kNoUpdateKey = "this build has no update key";

struct UpdaterSettings {
  // Feed addresses, "{{target}}" and "{{arch}}" still in them; the first is used.
  std::vector<std::string> endpoints;
  // The minisign public-key file in Base64 (or as text); empty in a build without a key.
  std::string pubkey;
  std::string current_version;
  // What install replaces: the folder of the running program and its file name there.
  std::filesystem::path install_dir;
  std::string program_name;
  // A PEM file of the certificate authorities trusted for the feed and the
  // packages; empty for the system's trust store.
  std::string ca_file = {};
};

// What a check found: the offered version and where its package is.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // the signature file's text
};

class Updater {
 public:
  // Fails with kNoUpdateKey without a key, or when the key or the endpoints are unusable.
  [[nodiscard]] static std::expected<Updater, UpdateError> build(UpdaterSettings settings);

  // Nothing when the feed's version is not newer than the running one.
  [[nodiscard]] std::expected<std::optional<Update>, UpdateError> check() const;
  // The whole body, once its signature verified.
  [[nodiscard]] std::expected<std::string, UpdateError> download(const Update& update,
                                                                 const ChunkCallback& on_chunk) const;
  [[nodiscard]] std::expected<void, UpdateError> install(std::span<const std::uint8_t> package) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, plugins::MinisignPublicKey key)
      : settings_(std::move(settings)), key_(key) {}
  UpdaterSettings settings_;
  plugins::MinisignPublicKey key_;
};

}  // namespace novra::updates
