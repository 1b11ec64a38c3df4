#pragma once
// Where the renderer is looked for, in order: $NOVRA_SBSRENDER as the full
// path of the program, then the fixed install folders, then each absolute
// folder of $PATH. Every call searches afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace novra::substance {

inline constexpr const char* kSbsrenderName = "sbsrender";

// One place looked at, as the availability command reports it.
struct SbsLocateStep {
  std::string source;  // "NOVRA_SBSRENDER", "install folder" or "PATH"
  std::string path;    // the candidate, invalid UTF-8 replaced by U+FFFD
  bool found = false;
};

struct SbsLocation {
  std::optional<std::filesystem::path> path;
  std::vector<SbsLocateStep> tried;  // up to and including the one found
};

// The fixed install folders, each joined with kSbsrenderName. Only absolute
// folders: a relative one would run whatever the current folder holds.
const std::vector<std::filesystem::path>& sbsrender_install_folders();

SbsLocation sbsrender_locate_steps();
std::optional<std::filesystem::path> sbsrender_locate();

}  // namespace novra::substance
