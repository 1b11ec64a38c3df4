// The model viewer in the real WebKitGTK window under Xvfb, showing models
// that Blender makes at test time: a glTF with its buffer and two textures
// beside it, and an animated FBX that names its texture by file name. The
// page renders the kit's Stage (as a chip would) with the files served from
// a second custom scheme; the test reads back the statistics the viewer
// shows, the textures it resolved, whether WebGL drew anything, and keeps a
// picture of each under the build folder. One shell per process: this test
// has a program of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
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

// Suzanne with a colour-grid base colour and a roughness/metalness map, as
// a glTF with separate files; a cube with a UV-grid texture turning once
// over 48 frames, as an FBX that keeps only the texture's file name.
constexpr const char* kMakeModels = R"PY(
import bpy, sys
out = sys.argv[sys.argv.index("--") + 1]

def clear():
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()

def picture(name, width, kind=None, colour=None):
    img = bpy.data.images.new(name, width, width)
    if kind:
        img.generated_type = kind
    if colour:
        img.generated_color = colour
    img.filepath_raw = f"{out}/{name}.png"
    img.file_format = "PNG"
    img.save()
    return img

def textured(name, kind, rough=False):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes, links = m.node_tree.nodes, m.node_tree.links
    bsdf = nodes["Principled BSDF"]
    tex = nodes.new("ShaderNodeTexImage")
    tex.image = picture(name + "_albedo", 128, kind=kind)
    links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
    if rough:
        t2 = nodes.new("ShaderNodeTexImage")
        t2.image = picture(name + "_roughness", 64, colour=(0.2, 0.5, 0.0, 1))
        t2.image.colorspace_settings.name = "Non-Color"
        sep = nodes.new("ShaderNodeSeparateColor")
        links.new(t2.outputs["Color"], sep.inputs["Color"])
        links.new(sep.outputs["Green"], bsdf.inputs["Roughness"])
        links.new(sep.outputs["Blue"], bsdf.inputs["Metallic"])
    return m

clear()
bpy.ops.mesh.primitive_monkey_add(size=2)
bpy.ops.object.shade_smooth()
bpy.context.active_object.data.materials.append(textured("Monkey", "COLOR_GRID", rough=True))
bpy.ops.export_scene.gltf(filepath=f"{out}/suzanne.gltf", export_format="GLTF_SEPARATE", export_image_format="AUTO")

clear()
bpy.ops.mesh.primitive_cube_add(size=2)
cube = bpy.context.active_object
cube.name = "Crate"
cube.data.materials.append(textured("Crate", "UV_GRID"))
cube.keyframe_insert("rotation_euler", frame=1)
cube.rotation_euler = (0, 0, 3.14159)
cube.keyframe_insert("rotation_euler", frame=48)
bpy.ops.export_scene.fbx(filepath=f"{out}/crate.fbx", path_mode="STRIP", bake_anim=True, add_leaf_bones=False)
)PY";

constexpr const char* kModelsUrl = "novra-plugin://localhost/models/";

// Renders the kit's Stage over the page with the given files, waits until
// the viewer reports the model (or fails), lets it draw, and answers what it
// shows. `then` runs in the page after the model is in, before the answer.
std::string show_model(const std::string& ext, const std::vector<std::string>& names, const std::string& then) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& n : names) files.push_back({{"name", n}, {"url", std::string(kModelsUrl) + n}});
  return window_steps::page_helpers(std::chrono::seconds(60)) + R"JS(
    await waitFor(() => window.NovraSDK);
    document.documentElement.setAttribute('data-theme', 'dark');
    const sdk = window.NovraSDK;
    document.getElementById('viewer-test')?.remove();
    const host = document.createElement('div');
    host.id = 'viewer-test';
    host.style.cssText = 'position:fixed;inset:0;z-index:10000;padding:12px;background:var(--bg, #111315);';
    document.body.appendChild(host);
    const files = )JS" + files.dump() + R"JS(;
    let info = null;
    window.__viewerRoot?.unmount();
    window.__viewerRoot = sdk.reactDomClient.createRoot(host);
    window.__viewerRoot.render(sdk.react.createElement(sdk.ui.Stage, {
      meta: { ext: ')JS" + ext + R"JS(', name: files[0].name }, source: { kind: 'local', url: files[0].url, files },
      onModelInfo: (i) => { info = i; },
      onCaptureRender: (c) => { window.__capture = { width: c.width, height: c.height, png: c.dataUrl.startsWith('data:image/png;base64,') }; } }));
    await waitFor(() => info || host.querySelector('.viewer-error'));
    // The statistics list follows the model info by a render or more.
    await waitFor(() => host.querySelector('.viewer-error') || host.querySelector('.viewer-stats li'));
    )JS" + then + R"JS(
    await sleep(2500);
    const canvas = host.querySelector('.viewer-canvas');
    const gl = canvas && (canvas.getContext('webgl2') || canvas.getContext('webgl'));
    const debug = gl && gl.getExtension('WEBGL_debug_renderer_info');
    // How much of the picture is not the plain backdrop.
    let painted = 0;
    if (canvas) {
      const c = document.createElement('canvas');
      c.width = 160; c.height = 100;
      const g = c.getContext('2d');
      g.drawImage(canvas, 0, 0, 160, 100);
      const px = g.getImageData(0, 0, 160, 100).data;
      const [r0, g0, b0] = [px[0], px[1], px[2]];
      let differ = 0;
      for (let i = 0; i < px.length; i += 4) if (Math.abs(px[i] - r0) + Math.abs(px[i + 1] - g0) + Math.abs(px[i + 2] - b0) > 24) differ++;
      painted = differ / (160 * 100);
    }
    return {
      info, error: host.querySelector('.viewer-error')?.textContent ?? null,
      stats: [...host.querySelectorAll('.viewer-stats li')].map((l) => l.textContent),
      unresolved: host.querySelector('.viewer-unresolved')?.textContent ?? null,
      clips: [...host.querySelectorAll('.viewer-anim select[aria-label="Clip"] option')].map((o) => o.textContent),
      webgl: gl ? (debug ? gl.getParameter(debug.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)) : null,
      painted,
      capture: window.__capture ?? null,
    };)JS";
}

std::optional<std::string> missing_tools() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed";
  if (!platform::find_program("blender")) return "blender is not installed (it makes the test's models)";
  if (!platform::find_program("convert")) return "ImageMagick is not installed (it makes the test's sky)";
  return std::nullopt;
}

TEST(WindowScreens, ModelViewerShowsBlenderModelsInTheRealWindow) {
  NOVRA_REQUIRE_OR_SKIP(missing_tools());
  const auto data = platform::make_private_temp_dir("window-viewer-").value();
  const fs::path models = data / "models";
  fs::create_directories(models);
  platform::ProcessSpec blender;
  blender.argv = {platform::find_program("blender")->string(), "-b", "--factory-startup", "--python-expr", kMakeModels, "--",
                  models.string()};
  blender.timeout = std::chrono::minutes(3);
  const auto made_models = platform::run_process(blender);
  ASSERT_TRUE(made_models.has_value()) << made_models.error().text();
  ASSERT_TRUE(made_models->succeeded()) << made_models->stderr_bytes;
  for (const char* f : {"suzanne.gltf", "suzanne.bin", "Monkey_albedo.png", "Monkey_roughness.png", "crate.fbx", "Crate_albedo.png"})
    ASSERT_TRUE(fs::exists(models / f)) << f << "\n" << made_models->stdout_bytes;

  // The lighting pack: an SDR sky and its gain map, made by ImageMagick.
  const fs::path hdri = models / "assets/hdri";
  fs::create_directories(hdri);
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"convert", "-size", "512x256", "gradient:#8fb4ea-#3c3428", (hdri / "sky.jpg").string()},
           {"convert", "-size", "512x256", "gradient:white-black", (hdri / "sky_gain.png").string()}}) {
    platform::ProcessSpec child;
    child.argv = argv;
    child.argv[0] = platform::find_program(argv[0]).value_or("convert").string();
    const auto ran = platform::run_process(child);
    ASSERT_TRUE(ran && ran->succeeded()) << argv[0];
  }
  std::ofstream(hdri / "manifest.json") << R"([{"name":"Test sky","base":"sky.jpg","gainMap":"sky_gain.png",)"
                                        << R"("meta":{"minContentBoost":1,"maxContentBoost":16,"gamma":1,"offsetSdr":0.015625,"offsetHdr":0.015625,"exposure":1}}])";

  testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto made = make_gtk_shell({"Novra", "", data});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  GtkShell& shell = **made;
  std::vector<std::string> served;
  shell.register_scheme(std::string(kPluginScheme), [&](SchemeRequest req, SchemeResponder r) { window_steps::serve_folder(models, kModelsUrl, req, r, served); });
  // The lighting pack is an installed chip whose files are its assets.
  const std::string installed = nlohmann::json::array({{{"id", "vault-lighting"}, {"version", "1.0.0"}, {"status", "ok"},
      {"uiUrl", std::string(kModelsUrl) + "ui.js"}, {"sideload", false},
      {"manifest", {{"id", "vault-lighting"}, {"name", "Vault lighting"}, {"version", "1.0.0"}, {"assetPack", true}}}}}).dump();
  auto answer = [&](IpcRequest& req) {
    if (req.command == "cloud_session") return req.responder.ok_json(R"({"signedIn":false})"), true;
    if (req.command == "plugins_list_installed") return req.responder.ok_json(installed), true;
    if (req.command == "engine_api_version") return req.responder.ok_json(R"("0.28.0")"), true;
    return false;
  };

  const std::vector<std::string> gltf_files = {"suzanne.gltf", "suzanne.bin", "Monkey_albedo.png", "Monkey_roughness.png"};
  // Every step draws over the same page.
  const std::vector<window_steps::Step> steps = {
      {"glTF", false, show_model("gltf", gltf_files, ""), "window-viewer-gltf.png", false},
      {"glTF wireframe", false, show_model("gltf", gltf_files, R"JS(
        [...host.querySelectorAll('.viewer-toolbar button')].find((b) => b.textContent === 'Wire+Shaded').click();)JS"),
       "window-viewer-gltf-wire.png", false},
      {"FBX", false, show_model("fbx", {"crate.fbx", "Crate_albedo.png"}, R"JS(
        window.__capture = null;
        [...host.querySelectorAll('.viewer-toolbar button')].find((b) => b.textContent === '1K').click();
        await waitFor(() => window.__capture);)JS"), "window-viewer-fbx.png", false},
      // Beauty: the path tracer takes its samples (a few, on a software renderer) and says how many.
      {"Beauty", false, "localStorage.setItem('vault.viewer.beautymin', '2'); localStorage.setItem('vault.viewer.beautymax', '16');"
                 "localStorage.setItem('vault.viewer.beautybounces', '3');" + show_model("gltf", gltf_files, R"JS(
        [...host.querySelectorAll('.viewer-toolbar button')].find((b) => b.textContent === 'Beauty').click();
        await waitFor(() => host.querySelector('.viewer-samples.viewer-error')
                            || (/^(\d+) samples$/.test(host.querySelector('.viewer-samples')?.textContent ?? '')
                                && Number(host.querySelector('.viewer-samples').textContent.split(' ')[0]) >= 16), 120000);
        const beautyError = host.querySelector('.viewer-samples.viewer-error')?.textContent;
        if (beautyError) throw new Error(beautyError);)JS"),
       "window-viewer-beauty.png", false},
      // An HDR sky of the lighting pack, decoded from its gain map and shown as the backdrop.
      {"HDRI", false, "localStorage.setItem('vault.viewer.env', 'hdri:Test sky'); localStorage.setItem('vault.viewer.envbg', '1');"
               + show_model("gltf", gltf_files, ""), "window-viewer-hdri.png"},
  };
  std::vector<std::string> failures;
  const window_steps::Answers answers = window_steps::run_steps(
      shell, steps, answer, failures, {.width = 1100, .height = 720, .timeout = std::chrono::seconds(400)});
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(answers.size(), steps.size()) << answers;
  std::cout << answers;

  // Suzanne: 500 faces, 968 triangles; both textures found by name.
  nlohmann::json gltf = answers[0];
  EXPECT_TRUE(gltf["error"].is_null()) << gltf.dump();
  EXPECT_EQ(gltf["info"]["triangles"], 968);
  EXPECT_EQ(gltf["info"]["meshes"], 1);
  EXPECT_EQ(gltf["info"]["materials"], 1);
  EXPECT_GE(gltf["info"]["textures"].get<int>(), 2);
  EXPECT_EQ(gltf["info"]["unresolved"], 0);
  EXPECT_TRUE(gltf["unresolved"].is_null());
  EXPECT_EQ(gltf["stats"][2], "968 triangles");
  // The FBX cube: 12 triangles, its texture found by name, one clip.
  nlohmann::json fbx = answers[2];
  EXPECT_TRUE(fbx["error"].is_null()) << fbx.dump();
  EXPECT_EQ(fbx["info"]["triangles"], 12);
  EXPECT_EQ(fbx["info"]["textures"], 1);
  EXPECT_EQ(fbx["info"]["unresolved"], 0);
  EXPECT_EQ(fbx["info"]["clips"].size(), 1u);
  EXPECT_EQ(fbx["clips"].size(), 1u);
  // "1K" hands over a PNG 1024 pixels on its long edge, in the view's shape.
  EXPECT_EQ(fbx["capture"]["width"], 1024);
  EXPECT_TRUE(fbx["capture"]["png"].get<bool>());
  EXPECT_GT(fbx["capture"]["height"].get<int>(), 300);
  EXPECT_TRUE(answers[3]["error"].is_null()) << answers[3].dump();
  // The pack's list and both of its pictures were fetched.
  for (const char* f : {"assets/hdri/manifest.json", "assets/hdri/sky.jpg", "assets/hdri/sky_gain.png"})
    EXPECT_NE(std::find(served.begin(), served.end(), f), served.end()) << f << " in " << ::testing::PrintToString(served);
  EXPECT_TRUE(answers[4]["error"].is_null()) << answers[4].dump();
  EXPECT_TRUE(answers[4]["envError"].is_null()) << answers[4].dump();
  // WebGL drew the model (the picture is not just the backdrop).
  for (std::size_t i = 0; i < answers.size(); ++i) {
    nlohmann::json a = answers[i];
    EXPECT_FALSE(a["webgl"].is_null()) << a.dump();
    EXPECT_GT(a["painted"].get<double>(), 0.05) << a.dump();
  }
  for (const auto& s : steps) EXPECT_TRUE(window_steps::is_png(window_steps::artifacts() / s.png)) << s.png;
  fs::remove_all(data);
}

}  // namespace
}  // namespace novra::shell
