#pragma once
// A program state with a chip that holds "substance" and one that does not,
// a vault asset that is a real package made by 7z from a description of our
// own, the renderer's stand-in behind NOVRA_SBSRENDER, and a private
// temporary root of the test's own for the cook cache and work folders.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "novra-stores/catalog_index.hpp"
#include "platform/run_process.hpp"
#include "src/app/opener.hpp"
#include "src/substance/substance_commands.hpp"
#include "src/vault/tests/vault_fixture.hpp"

namespace novra::app::substance::testing {

// The XML declaration has to be the very first bytes of the document, so the text starts right
// after the opening parenthesis. The preset moves roughness from its default 0.5 to 0.9.
inline constexpr const char* kBrickDescription = R"(<?xml version="1.0" encoding="UTF-8"?>
<sbsdescription formatversion="1.1">
 <graphs count="1">
  <graph pkgurl="pkg://brick/Brick" label="Brick">
   <inputs>
    <input identifier="roughness" type="0" default="0.5">
     <inputgui widget="slider" label="Roughness" group="Surface"><guislider min="0" max="1" step="0.01"/></inputgui>
    </input>
    <input identifier="tiling" type="8" default="1,1"/>
    <input identifier="$randomseed" type="4" default="0"/>
   </inputs>
   <outputs>
    <output identifier="basecolor"><outputgui label="Base Color"><channels><channel names="baseColor"/></channels></outputgui></output>
    <output identifier="normal"><outputgui label="Normal"><channels><channel names="normal"/></channels></outputgui></output>
    <output identifier="mask"><outputgui label="Mask"><channels><channel names="mask"/></channels></outputgui></output>
   </outputs>
   <sbspresets><sbspreset label="Weathered"><presetinput identifier="roughness" value="0.9"/></sbspreset></sbspresets>
  </graph>
 </graphs>
</sbsdescription>
)";

// The shell's opener, noting what it was asked to open.
struct RecordingOpener final : Opener {
  std::vector<std::filesystem::path> opened;
  std::expected<void, AppError> open_path(const std::filesystem::path& p) override {
    opened.push_back(p);
    return {};
  }
  // Succeeds without a trace in opened, so a test cannot see a reveal there.
  std::expected<void, AppError> reveal(const std::filesystem::path&) override { return {}; }
};

class SubstanceFixture : public vault::testing::VaultFixture {
 protected:
  SubstanceFixture()
      : runtime_env_("XDG_RUNTIME_DIR", private_folder("runtime").c_str()),
        render_env_("NOVRA_SBSRENDER", NOVRA_FAKE_SBSRENDER),
        log_env_("FAKE_SBSRENDER_LOG", (dir_ / "render.log").c_str()),
        control_env_("FAKE_SBSRENDER_CONTROL", (dir_ / "render.control").c_str()) {
    chip("mat", {"substance"});
    chip("plain", {"files:library"});
    state_->installed->value = plugins::plugins_scan_dirs();
    register_substance_commands(table_, {.allow_folder = [this](const std::filesystem::path& p) {
                                  note("allow " + p.string());
                                }});
    root_ = folder("assets");
    make_package(root_ / "Brick.SBSAR", {{"brick.xml", kBrickDescription}});
    novra::testing::write_file(root_ / "wood.sbs", "not a package");
    auto s = store("mat");
    // Held to the end of the constructor, over both the roots and the index. The entries go under
    // r1, the id of the root set here, with paths relative to that root.
    std::lock_guard lock(s->mutex);
    s->value.roots = {{"r1", root_.string(), "library", 1, std::nullopt}};
    auto entry = [](std::string id, std::string rel) {
      stores::IndexEntry e;
      e.id = std::move(id);
      e.relPath = std::move(rel);
      return e;
    };
    EXPECT_TRUE(stores::write_index_entries(s->value, "r1", {entry("pv1:brick", "Brick.SBSAR"), entry("pv1:wood", "wood.sbs")}));
  }

  // The mode is set afterwards because create_directories leaves it to the umask. The constructor
  // calls this before its body runs, so it may use nothing but the base class's members.
  std::filesystem::path private_folder(const std::string& name) {
    auto p = dir_ / name;
    std::filesystem::create_directories(p);
    ::chmod(p.c_str(), 0700);
    return p;
  }

  // A package made by 7z from the given members.
  void make_package(const std::filesystem::path& to, const std::map<std::string, std::string>& members) {
    const auto src = dir_ / "package-src";
    std::filesystem::remove_all(src);
    std::filesystem::remove(to);  // 7z would add to it
    // The type is given outright, so the format does not depend on the extension of the target.
    // The path in to must be absolute, since 7z runs inside the source folder.
    std::vector<std::string> argv = {"7z", "a", "-bd", "-y", "-t7z", "-m0=LZMA2", to.string()};
    for (const auto& [name, text] : members) {
      novra::testing::write_file(src / name, text);
      argv.push_back(name);
    }
    platform::ProcessSpec spec;
    spec.argv = argv;
    spec.working_dir = src;
    auto r = platform::run_process(spec);
    // A failed ASSERT returns from this method alone; the caller carries on.
    ASSERT_TRUE(r && r->succeeded()) << "7z failed";
  }

  void control(const std::string& text) { novra::testing::write_file(dir_ / "render.control", text); }
  // The renderer runs so far, each its argument list.
  std::vector<std::vector<std::string>> renders() {
    std::ifstream in(dir_ / "render.log");
    // An empty line ends a run. From the lines a, b, empty, c the list becomes {a, b}, {c}, and
    // the last entry, a run not yet ended, is dropped. A missing log leaves one empty entry and so
    // gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }
  // Polls for about five seconds (500 times 10 ms) and then returns without a failure, so the test
  // must check the count itself.
  void wait_for_renders(std::size_t n) {
    for (int i = 0; i < 500 && renders().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::filesystem::path temp_root() const { return dir_ / "runtime" / "novra"; }
  std::filesystem::path cache() const { return temp_root() / "novra-sbs-cache"; }

  novra::testing::ScopedEnv runtime_env_;
  novra::testing::ScopedEnv render_env_;
  novra::testing::ScopedEnv log_env_;
  novra::testing::ScopedEnv control_env_;
  std::filesystem::path root_;
};

}  // namespace novra::app::substance::testing
