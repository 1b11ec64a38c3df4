// The model viewer's material slots, mirror floor and lighting pack in the
// real WebKitGTK window under Xvfb. Blender makes a model with two material
// slots and ImageMagick a texture set beside it; the page renders the kit's
// Stage (as a chip would), the test binds the set to one slot through the
// Materials panel, turns the floor's reflection on and picks an environment
// of the lighting pack the build made, and keeps a picture of each step
// under the build folder. One shell per process: this test has a program
// of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/find_program.hpp"
#include "platform/private_files.hpp"
#include "platform/run_process.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/scheme_url.hpp"
#include "shell/tests/xvfb_display.hpp"
#include "testing/missing_requirement.hpp"
#include "tests/window_screens/window_steps.hpp"

namespace novra::shell {
namespace {

namespace fs = std::filesystem;

// A rounded box whose body wears "Body" (plain grey) and whose top band
// wears "Trim" (plain red), exported as a glTF with its buffer beside it.
constexpr const char* kMakeModel = R"PY(
import bpy, bmesh, sys
out = sys.argv[sys.argv.index("--") + 1]
bpy.ops.object.select_all(action="SELECT")
bpy.ops.object.delete()

def plain(name, colour):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    bsdf = m.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*colour, 1)
    bsdf.inputs["Roughness"].default_value = 0.6
    return m

bpy.ops.mesh.primitive_uv_sphere_add(segments=48, ring_count=24, radius=1)
o = bpy.context.active_object
o.name = "Gadget"
bpy.ops.object.shade_smooth()
o.data.materials.append(plain("Body", (0.5, 0.5, 0.5)))
o.data.materials.append(plain("Trim", (0.8, 0.05, 0.05)))
for p in o.data.polygons:
    p.material_index = 1 if p.center.z > 0.25 else 0
bpy.ops.export_scene.gltf(filepath=f"{out}/gadget.gltf", export_format="GLTF_SEPARATE")
)PY";

constexpr const char* kFilesUrl = "novra-plugin://localhost/files/";
constexpr const char* kPackUrl = "novra-plugin://localhost/vault-lighting/";

// Page helpers every step has after the runner's waits: choosing in a
// select or ticking a box the way a user's input reaches React.
constexpr const char* kHelpers = R"JS(
    const host = document.getElementById('viewer-test');
    const button = (text) => [...(host ?? document).querySelectorAll('button')].find((b) => b.textContent === text);
    const choose = (select, value) => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const row = (label) => [...host.querySelectorAll('.viewer-row')].find((r) => r.querySelector('span')?.textContent === label);
    // The picture, small, to compare two states of the view.
    const picture = () => {
      const c = document.createElement('canvas');
      c.width = 160; c.height = 100;
      const g = c.getContext('2d');
      g.drawImage(host.querySelector('.viewer-canvas'), 0, 0, 160, 100);
      return g.getImageData(0, 0, 160, 100).data;
    };
    const changed = (a, b) => {
      let n = 0;
      for (let i = 0; i < a.length; i += 4) if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 24) n++;
      return n / (a.length / 4);
    };
)JS";

std::string waits() { return window_steps::page_helpers(std::chrono::seconds(60)); }

std::string load_model(const std::vector<std::string>& names) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& n : names) files.push_back({{"name", n}, {"url", std::string(kFilesUrl) + n}});
  return waits() + R"JS(
    await waitFor(() => window.NovraSDK);
    document.documentElement.setAttribute('data-theme', 'dark');
    localStorage.setItem('vault.viewer.env', 'studio');
    localStorage.setItem('vault.viewer.floorreflect', '0');
    const sdk = window.NovraSDK;
    const el = document.createElement('div');
    el.id = 'viewer-test';
    el.style.cssText = 'position:fixed;inset:0;z-index:10000;padding:12px;background:var(--bg, #111315);';
    document.body.appendChild(el);
    const files = )JS" + files.dump() + R"JS(;
    window.__bindings = [];
    window.__info = null;
    window.__viewerRoot = sdk.reactDomClient.createRoot(el);
    window.__viewerRoot.render(sdk.react.createElement(sdk.ui.Stage, {
      meta: { ext: 'gltf', name: files[0].name }, source: { kind: 'local', url: files[0].url, files },
      onModelInfo: (i) => { window.__info = i; },
      onSlotBindingsChange: (b) => { window.__bindings.push(b); } }));
)JS" + kHelpers + R"JS(
    await waitFor(() => window.__info || document.querySelector('.viewer-error'));
    await sleep(2000);
    return { info: window.__info, error: document.querySelector('.viewer-error')?.textContent ?? null, features: sdk.ui.stageFeatures };)JS";
}

constexpr const char* kBindSet = R"JS(
    button('Materials').click();
    await waitFor(() => host.querySelector('.viewer-slots'));
    const slots = [...host.querySelectorAll('.viewer-slot-list button')].map((b) => b.firstChild.textContent);
    [...host.querySelectorAll('.viewer-slot-list button')].find((b) => b.firstChild.textContent === 'Trim').click();
    await sleep(100);
    const set = host.querySelector('select[aria-label="Texture set"]');
    const offered = [...set.options].map((o) => o.textContent);
    choose(set, 'trim');
    await waitFor(() => host.querySelectorAll('.viewer-slot-maps li').length > 0);
    const maps = [...host.querySelectorAll('.viewer-slot-maps li')].map((l) => l.textContent);
    await sleep(2500);
    return { slots, offered, maps, bindings: window.__bindings.at(-1) ?? null };)JS";

constexpr const char* kMirror = R"JS(
    button('Materials').click();
    button('Render settings').click();
    await waitFor(() => row('Floor reflection'));
    const before = picture();
    row('Floor reflection').querySelector('input').click();
    await sleep(2500);
    return { changed: changed(before, picture()), stored: localStorage.getItem('vault.viewer.floorreflect') };)JS";

constexpr const char* kPickPack = R"JS(
    const env = row('Environment').querySelector('select');
    await waitFor(() => env.querySelector('optgroup'));
    const pack = [...env.querySelectorAll('optgroup option')].map((o) => o.value);
    choose(env, 'hdri:Golden hour');
    await sleep(4000);
    button('Render settings').click();
    await sleep(500);
    return { pack, stored: localStorage.getItem('vault.viewer.env'), envError: host.querySelector('.viewer-env-error')?.textContent ?? null };)JS";

std::optional<std::string> missing_tools() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed";
  if (!platform::find_program("blender")) return "blender is not installed (it makes the test's model)";
  if (!platform::find_program("convert")) return "ImageMagick is not installed (it makes the test's textures)";
  return std::nullopt;
}

// The build's lighting pack (ui/tools/lighting_pack.py, run by ImageMagick).
const fs::path kPack = fs::path(NOVRA_BINARY_DIR) / "ui" / "lighting";

TEST(WindowScreens, ModelViewerBindsATextureSetMirrorsTheFloorAndLightsFromThePack) {
  NOVRA_REQUIRE_OR_SKIP(missing_tools());
  ASSERT_TRUE(fs::exists(kPack / "assets/hdri/manifest.json")) << "the build made no lighting pack under " << kPack;
  const auto data = platform::make_private_temp_dir("window-material-").value();
  const fs::path models = data / "models";
  fs::create_directories(models);
  platform::ProcessSpec blender;
  blender.argv = {platform::find_program("blender")->string(), "-b", "--factory-startup", "--python-expr", kMakeModel, "--",
                  models.string()};
  blender.timeout = std::chrono::minutes(3);
  const auto made_model = platform::run_process(blender);
  ASSERT_TRUE(made_model.has_value()) << made_model.error().text();
  ASSERT_TRUE(made_model->succeeded()) << made_model->stderr_bytes;
  ASSERT_TRUE(fs::exists(models / "gadget.gltf")) << made_model->stdout_bytes;

  // The texture set "trim": a gold checker base colour, a bumpy normal map
  // and an occlusion-roughness-metalness map that makes it shiny metal.
  const std::string convert = platform::find_program("convert")->string();
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {convert, "-size", "64x64", "xc:#e0b040", "-fill", "#704010", "-draw", "rectangle 0,0 31,31", "-draw", "rectangle 32,32 63,63",
            "-write", "mpr:tile", "+delete", "-size", "256x256", "tile:mpr:tile", (models / "Trim_BaseColor.png").string()},
           {convert, "-size", "256x256", "xc:#8080ff", "-fill", "#b080f0", "-draw", "rectangle 0,0 255,31",
            "-fill", "#5080f0", "-draw", "rectangle 0,128 255,159", (models / "Trim_Normal.png").string()},
           {convert, "-size", "256x256", "xc:#ff33ff", (models / "Trim_ORM.png").string()}}) {
    platform::ProcessSpec child;
    child.argv = argv;
    const auto ran = platform::run_process(child);
    ASSERT_TRUE(ran && ran->succeeded()) << argv.back();
  }

  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  std::vector<std::string> served;
  // The made model and textures, and the build's lighting pack as an installed chip's files.
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) {
    if (req.url.starts_with(kPackUrl)) return window_steps::serve_folder(kPack, kPackUrl, req, r, served);
    window_steps::serve_folder(models, kFilesUrl, req, r, served);
  });
  // The lighting pack is an installed chip whose files are its assets.
  const std::string installed = nlohmann::json::array({{{"id", "vault-lighting"}, {"version", "1.0.0"}, {"status", "ok"},
      {"uiUrl", std::string(kPackUrl) + "ui.js"}, {"sideload", false},
      {"manifest", {{"id", "vault-lighting"}, {"name", "Vault lighting"}, {"version", "1.0.0"}, {"assetPack", true}}}}}).dump();
  auto answer = [&](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  };

  // Each step goes on from where the one before left the viewer.
  const std::vector<window_steps::Step> steps = {
      {"model", false, load_model({"gadget.gltf", "gadget.bin", "Trim_BaseColor.png", "Trim_Normal.png", "Trim_ORM.png"}),
       "window-material-model.png", false},
      {"texture set", false, waits() + kHelpers + kBindSet, "window-material-set.png", false},
      {"mirror floor", false, waits() + kHelpers + kMirror, "window-material-mirror.png", false},
      {"lighting pack", false, waits() + kHelpers + kPickPack, "window-material-lighting.png"},
  };
  std::vector<std::string> failures;
  const window_steps::Answers answers = window_steps::run_steps(
      shell, steps, answer, failures, {.width = 1100, .height = 720, .timeout = std::chrono::seconds(300)});
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  std::cout << answers;

  // One mesh with two materials, nothing missing; the kit says it edits materials.
  nlohmann::json model = answers[0];
  EXPECT_TRUE(model["error"].is_null()) << model.dump();
  EXPECT_EQ(model["info"]["materials"], 2);
  EXPECT_EQ(model["info"]["unresolved"], 0);
  EXPECT_NE(std::find(model["features"].begin(), model["features"].end(), "materialEditor"), model["features"].end());
  // Both slots are listed; the set found beside the model is offered first
  // for the slot of its name, with its packed map split into three channels.
  nlohmann::json set = answers[1];
  EXPECT_EQ(set["slots"], nlohmann::json::array({"Body", "Trim"})) << set.dump();
  ASSERT_GE(set["offered"].size(), 2u) << set.dump();
  EXPECT_EQ(set["offered"][1], "trim (matches slot)");
  EXPECT_EQ(set["maps"], nlohmann::json::array({"Base colourTrim_BaseColor.png", "NormalTrim_Normal.png", "RoughnessTrim_ORM.png (g)",
                                                "MetalnessTrim_ORM.png (b)", "Ambient occlusionTrim_ORM.png (r)"}))
      << set.dump();
  // The caller receives the whole map to keep, in the vault's form.
  EXPECT_EQ(set["bindings"], nlohmann::json::parse(R"({"Trim":{"set":"trim","transparent":false,"emissive":false}})")) << set.dump();
  for (const char* f : {"Trim_BaseColor.png", "Trim_Normal.png", "Trim_ORM.png"})
    EXPECT_NE(std::find(served.begin(), served.end(), f), served.end()) << f << " in " << ::testing::PrintToString(served);
  // The reflection is stored and shows on the turntable under the model.
  nlohmann::json mirror = answers[2];
  EXPECT_EQ(mirror["stored"], "1") << mirror.dump();
  EXPECT_GT(mirror["changed"].get<double>(), 0.01) << mirror.dump();
  // The build's pack lists its environments, and the one picked loads.
  nlohmann::json lighting = answers[3];
  EXPECT_EQ(lighting["pack"], nlohmann::json::array({"hdri:Studio softboxes", "hdri:Golden hour", "hdri:Overcast courtyard"}))
      << lighting.dump();
  EXPECT_EQ(lighting["stored"], "hdri:Golden hour");
  EXPECT_TRUE(lighting["envError"].is_null()) << lighting.dump();
  for (const char* f : {"assets/hdri/manifest.json", "assets/hdri/golden_hour.jpg", "assets/hdri/golden_hour_gain.png"})
    EXPECT_NE(std::find(served.begin(), served.end(), f), served.end()) << f << " in " << ::testing::PrintToString(served);
  for (const auto& s : steps) EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / s.png)) << s.png;
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
