#pragma once
// Update packages as a release makes them: a folder packed with `tar -czf`
// and signed with Debian's `minisign` under a test key made for the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "novra-core/base64.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::updates::testing {

class SignedPackages {
 public:
  SignedPackages() {
    key_ = make_key("release");
    other_key_ = make_key("other");
  }
  // The public-key file as the build option carries it: Base64 of its text.
  std::string public_key_base64() const { return base64(novra::testing::read_file(dir_ / "release.pub")); }
  std::string public_key_text() const { return novra::testing::read_file(dir_ / "release.pub"); }

  // A .tar.gz of a folder holding `program` (an executable script printing
  // `version`) and a data file.
  std::string package(const std::string& program, const std::string& version, std::size_t padding = 0) {
    const auto folder = dir_ / ("build-" + version);
    std::filesystem::create_directories(folder / "share");
    novra::testing::write_file(folder / program, "#!/bin/sh\necho \"" + version + "\"\n");
    std::filesystem::permissions(folder / program, std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    novra::testing::write_file(folder / "share/notes.txt", "build " + version + "\n");
    // Bytes that do not compress, so that the package arrives in many chunks.
    std::string noise(padding, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    if (padding) novra::testing::write_file(folder / "share/assets.bin", noise);
    const auto archive = dir_ / ("package-" + version + ".tar.gz");
    run({"tar", "-czf", archive.string(), "-C", folder.string(), "."});
    return novra::testing::read_file(archive);
  }

  // The signature file's text for `bytes`, by the release key or the other one.
  std::string sign(const std::string& bytes, bool legacy = false, bool other_key = false) {
    const auto file = dir_ / ("signed-" + std::to_string(++signed_));
    novra::testing::write_file(file, bytes);
    std::vector<std::string> argv{"minisign", "-S", "-s", (other_key ? other_key_ : key_).string(), "-m",
                                  file.string(), "-x", file.string() + ".minisig", "-t", "novra update"};
    if (legacy) argv.push_back("-l");
    run(argv);
    return novra::testing::read_file(file.string() + ".minisig");
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  std::filesystem::path make_key(const std::string& name) {
    run({"minisign", "-G", "-W", "-p", (dir_ / (name + ".pub")).string(), "-s", (dir_ / (name + ".key")).string()});
    return dir_ / (name + ".key");
  }
  static void run(const std::vector<std::string>& argv) {
    auto r = novra::testing::run_program(argv);
    ASSERT_TRUE(r.succeeded()) << argv[0] << ": " << r.err;
  }
  static std::string base64(const std::string& text) { return core::base64_encode(text); }

  novra::testing::ScratchDir dir_;
  std::filesystem::path key_, other_key_;
  int signed_ = 0;
};

}  // namespace novra::updates::testing
