#pragma once
// A chip written into the data root as an installation leaves it, for tests.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/file_bytes.hpp"

namespace novra::app::testing {

// A chip as installed in the data root: its manifest with `capabilities`
// and a page, under <plugins>/<id>/1.0.0.
inline void write_installed_chip(const std::filesystem::path& plugins, const std::string& id,
                                 const nlohmann::json& capabilities) {
  const auto folder = plugins / id / "1.0.0";
  novra::testing::write_file(folder / "index.html", "<html></html>");
  const nlohmann::json manifest = {{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"engineApiRange", "0.28.0"},
                                   {"entry", {{"ui", "index.html"}}}, {"capabilities", capabilities}};
  novra::testing::write_file(folder / "manifest.json", manifest.dump());
}

}  // namespace novra::app::testing
