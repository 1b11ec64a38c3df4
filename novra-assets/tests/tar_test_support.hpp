#pragma once
// Shared pieces of the local-folder tests: running the real tools that make
// and list archives, and a scratch folder that others may not write.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/run_process.hpp"

namespace novra::assets::tar::testing {

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
};

inline ToolRun run_tool(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdin_bytes = std::move(input);
  auto r = platform::run_process(spec);
  if (!r) return ToolRun{-1, "", r.error().text()};
  return ToolRun{r->status.code.value_or(-1), r->stdout_bytes, r->stderr_bytes};
}

// GNU tar's gzip archive of the folder `dir`, entries named relative to it.
inline std::string gnu_targz_of(const std::filesystem::path& dir, const std::vector<std::string>& members) {
  std::vector<std::string> argv = {"tar", "--format=gnu", "-czf", "-", "-C", dir.string()};
  argv.insert(argv.end(), members.begin(), members.end());
  auto r = run_tool(argv);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// An archive written by Python's tarfile from a script that fills `t`
// (an open tarfile.TarFile in gzip mode) with the entries it needs.
inline std::string python_targz(const std::string& body) {
  const std::string script =
      "import io, sys, tarfile\n"
      "buf = io.BytesIO()\n"
      "def add_file(t, name, data=b'x'):\n"
      "    info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
      "def add_entry(t, name, kind, target=''):\n"
      "    info = tarfile.TarInfo(name); info.type = kind; info.linkname = target; t.addfile(info)\n"
      "with tarfile.open(fileobj=buf, mode='w:gz', format=tarfile.GNU_FORMAT) as t:\n" +
      body +
      "sys.stdout.buffer.write(buf.getvalue())\n";
  auto r = run_tool({"python3", "-c", script});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// "tar -tvzf -" of the archive, one line per entry: type letter, mode and
// name, e.g. "drwxr-xr-x pack/".
inline std::vector<std::string> tar_listing(const std::string& targz) {
  auto r = run_tool({"tar", "--numeric-owner", "-tvzf", "-"}, targz);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < r.out.size()) {
    auto end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    // perms owner/group size date time name
    std::vector<std::string> fields;
    std::size_t p = 0;
    for (int i = 0; i < 5; ++i) {
      auto q = line.find_first_not_of(' ', p);
      auto e = line.find(' ', q);
      fields.push_back(line.substr(q, e - q));
      p = e;
    }
    lines.push_back(fields[0] + " " + fields[1] + " " + line.substr(line.find_first_not_of(' ', p)));
  }
  return lines;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::string out;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Every regular file under `root` as "relative/path=content", sorted.
inline std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) out.push_back(std::filesystem::relative(it->path(), root).string() + "@link");
    else if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string() + "=" + read_text(it->path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace novra::assets::tar::testing
