#pragma once
// What a server host holds, read from the status script's "key=value" lines.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_write.hpp"

namespace novra::deploy {

struct LegacyContainer {
  std::string name;
  std::string image;
};

struct DeployStatus {
  bool compose = false;
  bool project = false;
  std::optional<std::string> tag;
  std::optional<std::string> prevTag;
  std::vector<LegacyContainer> legacy;  // in the script's order
  std::optional<std::string> runningImage;
  std::vector<std::string> images;   // in the script's order
  std::vector<std::string> backups;  // newest first
};

// Never fails: unknown keys and lines without "=" are skipped; a repeated
// key overwrites, except legacy, whose lines add up.
DeployStatus deploy_status_parse(std::string_view output);

void write_json(core::json::Writer& w, const LegacyContainer& c);
void write_json(core::json::Writer& w, const DeployStatus& s);

}  // namespace novra::deploy
