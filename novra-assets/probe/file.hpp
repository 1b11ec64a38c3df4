#pragma once
// Probing one file: the extension picks image or video, the leading bytes
// pick the image reader, and video files also go through ffprobe when it is
// installed, the two descriptions merged.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "novra-assets/probe/record.hpp"

namespace novra::assets::probe {

inline constexpr std::size_t kImageHeadLimit = 4 * 1024 * 1024;
// The Linux program name of the tool.
inline constexpr std::string_view kFfprobeProgram = "ffprobe";

// Where ffprobe is, looked up again on every probe; the program's tool
// installers know where they put it.
using FfprobeLocator = std::function<std::optional<std::filesystem::path>()>;

// Never fails: files of no probed type, unreadable files and files that
// cannot be described give nothing.
std::optional<MediaProbe> media_probe_file(const std::filesystem::path& path, const FfprobeLocator& ffprobe);

// The file name's extension, ASCII lower-cased; empty when there is none or
// it is not UTF-8.
std::string probe_extension(const std::filesystem::path& path);

}  // namespace novra::assets::probe
