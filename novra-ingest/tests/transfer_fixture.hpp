#pragma once
// What the server-file tests share: a private temporary root of their own
// (so leftovers can be counted), a gzip/tar reader and writer, and a runner
// for Python as an independent reader of bundles.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::ingest::testing {

namespace fs = std::filesystem;

// XDG_RUNTIME_DIR pointed at a fresh 0700 folder for the test's life.
class PrivateRoot {
 public:
  explicit PrivateRoot(const fs::path& base) : run_(make(base)), env_("XDG_RUNTIME_DIR", run_.c_str()) {}
  fs::path root() const { return run_ / "novra"; }
  // Names in the private root that transfers made.
  std::vector<std::string> transfer_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root(), ec))
      if (e.path().filename().string().starts_with("novra-sf-")) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  static fs::path make(const fs::path& base) {
    fs::path run = base / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    return run;
  }
  fs::path run_;
  novra::testing::ScopedEnv env_;
};

struct TarEntry {
  std::string name;
  std::string data;
  bool folder = false;
  std::int64_t declared_size = -1;  // a header that claims another size
};

// A gzip-compressed tar stream of the entries (pax format, any names).
inline std::string make_targz(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  archive_write_add_filter_gzip(a.get());
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_set_bytes_in_last_block(a.get(), 1);
  archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used);
  for (const TarEntry& t : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_filetype(e, t.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, t.folder ? 0755 : 0644);
    archive_entry_set_size(e, t.folder ? 0 : static_cast<la_int64_t>(t.data.size()));
    archive_write_header(a.get(), e);
    if (!t.folder) archive_write_data(a.get(), t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a.get());
  return std::string(buffer.data(), used);
}

// The output of `python3 -c <script> <args...>`, or "exit <n>".
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::string command = "python3 -c '" + script + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "no python";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out + "exit " + std::to_string(WEXITSTATUS(status));
  return out;
}

}  // namespace novra::ingest::testing
