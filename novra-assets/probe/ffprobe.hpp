#pragma once
// ffprobe as a second opinion on video files: running it under a wall-clock
// limit and mapping the members of its JSON that the probe record uses.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-assets/probe/record.hpp"

namespace novra::assets::probe {

inline constexpr std::chrono::seconds kFfprobeLimit{20};
inline constexpr std::size_t kFfprobeOutputLimit = 8 * 1024 * 1024;

// Nothing on any failure: no start, killed at the limit, non-zero exit,
// unreadable output or invalid JSON.
std::optional<nlohmann::json> ffprobe_run(const std::filesystem::path& ffprobe, const std::filesystem::path& file);
std::optional<nlohmann::json> ffprobe_run(const std::filesystem::path& ffprobe, const std::filesystem::path& file,
                                          std::chrono::nanoseconds limit);

std::optional<MediaProbe> ffprobe_json_to_probe(const nlohmann::json& doc, std::string_view ext);

std::string ffprobe_codec_name(std::string_view codec, const std::optional<std::string>& profile);
// "num/den" (or a bare number) when both parse, den != 0 and num > 0.
std::optional<double> ffprobe_rate(std::string_view text);

}  // namespace novra::assets::probe
