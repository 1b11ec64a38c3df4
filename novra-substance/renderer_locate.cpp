/*
 * Goes through the candidate places for the renderer in a fixed order and stops at the first
 * runnable file. Each candidate passes through try_step, which records it whether or not it fits,
 * so one search serves both the caller that wants the path and a report of what was tried.
 */
#include "novra-substance/renderer_locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "novra-core/text.hpp"

namespace novra::substance {
namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because a folder can pass X_OK too.
bool is_runnable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool try_step(SbsLocation& loc, std::string source, const fs::path& candidate) {
  const bool found = is_runnable_file(candidate);
  loc.tried.push_back({std::move(source), core::utf8_lossy(candidate.native()), found});
  // Set only on success, so a search without a hit leaves the path empty.
  if (found) loc.path = candidate;
  return found;
}

}  // namespace

const std::vector<fs::path>& sbsrender_install_folders() {
  static const std::vector<fs::path> kFolders = {
      "/opt/Adobe/Adobe_Substance_3D_Designer",
      "/opt/Adobe/Adobe_Substance_3D_Automation_Toolkit",
      "/opt/Allegorithmic/Substance_Automation_Toolkit",
      "/opt/Allegorithmic/Substance_Designer",
      "/Applications/Adobe Substance 3D Designer.app/Contents/MacOS",
  };
  return kFolders;
}

SbsLocation sbsrender_locate_steps() {
  SbsLocation loc;
  // An empty variable counts as unset. A value that is no runnable file is recorded and the search
  // goes on.
  if (const char* env = std::getenv("NOVRA_SBSRENDER"); env != nullptr && *env != '\0') {
    const std::string_view value(env);
    if (core::valid_utf8(value) && try_step(loc, "NOVRA_SBSRENDER", fs::path(value))) return loc;
  }
  for (const auto& folder : sbsrender_install_folders()) {
    if (try_step(loc, "install folder", folder / kSbsrenderName)) return loc;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr || !core::valid_utf8(path)) return loc;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // For "/usr/bin::bin:/opt/x" only "/usr/bin" and "/opt/x" are tried; an empty or relative
    // entry would depend on the current folder.
    if (folder.empty() || folder.front() != '/') continue;
    if (try_step(loc, "PATH", fs::path(folder) / kSbsrenderName)) return loc;
  }
  return loc;
}

std::optional<fs::path> sbsrender_locate() { return sbsrender_locate_steps().path; }

}  // namespace novra::substance
