/*
 * Turns the status script's text into a DeployStatus and writes that as JSON. The parser takes one
 * line at a time, splits it at the first "=" and hands the trimmed value to the field its key
 * names. Keys may come in any order, and a field whose key is absent keeps its default, so output
 * that was cut short gives a partial status and no error.
 */
#include "novra-deploy/deploy_status.hpp"

#include <algorithm>
#include <utility>

#include "novra-core/text.hpp"

namespace novra::deploy {
namespace {

std::optional<std::string> text_or_null(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// Words split at runs of Unicode white space.
std::vector<std::string> words(std::string_view v) {
  std::vector<std::string> out;
  std::string word;
  while (!v.empty()) {
    const auto ch = core::utf8_decode_first(v);
    // Counting a length of 0 as 1 makes each turn consume input, so the loop ends on malformed
    // bytes too.
    const std::size_t len = ch.length == 0 ? 1 : ch.length;
    // A character that trims away to nothing is white space, which keeps this test in line with
    // the trimming of whole values.
    if (core::unicode_trim(v.substr(0, len)).empty()) {
      if (!word.empty()) out.push_back(std::exchange(word, {}));
    } else {
      word.append(v.substr(0, len));
    }
    v.remove_prefix(len);
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

DeployStatus deploy_status_parse(std::string_view output) {
  DeployStatus s;
  while (!output.empty()) {
    auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    // Only the first "=" splits, so "running=a=b" gives the value "a=b". The key is not trimmed: "
    // tag=x" matches nothing.
    const std::string_view value = core::unicode_trim(line.substr(eq + 1));
    if (key == "tag") s.tag = text_or_null(value);
    else if (key == "prev") s.prevTag = text_or_null(value);
    else if (key == "running") s.runningImage = text_or_null(value);
    else if (key == "compose") s.compose = value == "yes";
    else if (key == "project") s.project = value == "yes";
    else if (key == "images") s.images = words(value);
    else if (key == "backups") {
      s.backups = words(value);
      // The script's order is turned round: "backups=a b c" is kept as c, b, a.
      std::reverse(s.backups.begin(), s.backups.end());
    } else if (key == "legacy") {
      auto bar = value.find('|');
      // Split at the first bar, so "db|img|x" gives the name "db" and the image "img|x"; a value
      // without a bar is dropped.
      if (bar != std::string_view::npos)
        s.legacy.push_back(LegacyContainer{std::string(value.substr(0, bar)), std::string(value.substr(bar + 1))});
    }
  }
  return s;
}

void write_json(core::json::Writer& w, const LegacyContainer& c) {
  w.begin_object().member("name", c.name).member("image", c.image).end_object();
}

void write_json(core::json::Writer& w, const DeployStatus& s) {
  w.begin_object()
      .member("compose", s.compose)
      .member("project", s.project)
      .member("tag", s.tag)
      .member("prevTag", s.prevTag)
      .member("legacy", s.legacy)
      .member("runningImage", s.runningImage)
      .member("images", s.images)
      .member("backups", s.backups)
      .end_object();
}

}  // namespace novra::deploy
