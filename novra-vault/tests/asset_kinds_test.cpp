/*
 * Two tables check how a path becomes a texture role with a material key, and how an extension and
 * the presence of a role become an asset kind. The first test chains the two functions, so a role
 * missed there can also show as a wrong kind; the second feeds the kind function directly, which
 * tells the two causes apart.
 */
#include "novra-vault/asset_kinds.hpp"

#include <gtest/gtest.h>

#include "novra-stores/catalog_enums.hpp"

namespace novra::vault {
namespace {

// Lower-cases the extension because vault_asset_kind expects it so: "GLB" handed over as it stands
// counts as an image in the second test. A path without a dot gives an empty extension.
std::string ext_of(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  // The cast matters: std::tolower is undefined for a negative char, which bytes outside ASCII can
  // be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The role word is cut from the file name and the rest, lower-cased and joined with single
// underscores, is the key: "Rock_BaseColor_4K.png" gives "rock_4k". The folder stays in the key,
// so equal names in two folders remain separate materials, but it gives no role itself:
// "normal/rock.png" has none. The word must stand alone, which "heightmap.exr" shows.
TEST(AssetKinds, RolesKeysAndKindsFromNames) {
  struct Case {
    std::string path;
    // No value means that the name must give no role at all.
    std::optional<TextureRole> role;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"Wood/Floor_Normal.png", TextureRole{"normal", "wood/floor"}, "texture"},
      {"Rock_BaseColor_4K.png", TextureRole{"baseColor", "rock_4k"}, "texture"},
      {"metal_plate_diffuse.png", TextureRole{"baseColor", "metal_plate"}, "texture"},
      {"T_Box_ARM.tga", TextureRole{"orm", "t_box"}, "texture"},
      {"box_rma.png", TextureRole{"rma", "box"}, "texture"},
      {"crate-MRA.jpg", TextureRole{"mra", "crate"}, "texture"},
      {"normal.png", TextureRole{"normal", ""}, "texture"},
      {"maps/normal.png", TextureRole{"normal", "maps/"}, "texture"},
      {"wood floor-rough.jpg", TextureRole{"roughness", "wood_floor"}, "texture"},
      {"hero.png", std::nullopt, "image"},
      {"hero.tga", std::nullopt, "texture"},
      {"chair_d.fbx", TextureRole{"baseColor", "chair"}, "model"},
      {"logo_n.svg", TextureRole{"normal", "logo"}, "vector"},
      {"skin_normal.psd", TextureRole{"normal", "skin"}, "layered"},
      {"normal/rock.png", std::nullopt, "image"},
      // A repeated word stays in the key; only the matched place is left out.
      {"Stone/Rock_AO_ao.exr", TextureRole{"ao", "stone/rock_ao"}, "texture"},
      {"a__b--c..d_emission.png", TextureRole{"emissive", "a_b_c_d"}, "texture"},
      {"Deep/Set/Glass_Alpha.PNG", TextureRole{"opacity", "deep/set/glass"}, "texture"},
      {"ÉCORCE_Höhe_disp.png", TextureRole{"height", "écorce_höhe"}, "texture"},
      {"metal_spec", TextureRole{"specular", "metal"}, "texture"},
      {"clip_h.mp4", TextureRole{"height", "clip"}, "video"},
      {"mat_m.sbsar", TextureRole{"metallic", "mat"}, "substance"},
      {"head.mhpkg", std::nullopt, "metahuman"},
      {"scene.GLB", std::nullopt, "model"},
      {"heightmap.exr", std::nullopt, "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto role = vault_texture_role(c.path);
    EXPECT_EQ(role, c.role) << (role ? role->role + " / " + role->material_key : "none");
    // The kind depends on whether a role was found, not on which: "hero.png" is an image, while
    // "box_rma.png" is a texture.
    EXPECT_EQ(stores::asset_kind_name(vault_asset_kind(ext_of(c.path), role.has_value())), c.kind);
  }
}

// Extensions with a kind of their own keep it whatever the role, hence "glb" and "psd" with a role
// that must not turn them into textures. For "png" the role decides between texture and image,
// "tga" is a texture even without one, and unknown extensions without a role end as images.
TEST(AssetKinds, ExtensionTableOrder) {
  using core::AssetKind;
  struct Case {
    std::string ext;
    bool role;
    AssetKind kind;
  };
  const std::vector<Case> cases = {
      {"glb", true, AssetKind::model},      {"gltf", false, AssetKind::model},   {"obj", true, AssetKind::model},
      {"fbx", false, AssetKind::model},     {"stl", true, AssetKind::model},     {"sbsar", true, AssetKind::substance},
      {"sbs", false, AssetKind::substance}, {"spp", true, AssetKind::substance}, {"mp4", true, AssetKind::video},
      {"mov", false, AssetKind::video},     {"avi", false, AssetKind::video},    {"webm", false, AssetKind::video},
      {"mkv", false, AssetKind::video},     {"m4v", true, AssetKind::video},     {"psd", true, AssetKind::layered},
      {"svg", true, AssetKind::vector},     {"mhpkg", true, AssetKind::metahuman}, {"png", true, AssetKind::texture},
      {"exr", true, AssetKind::texture},    {"tga", false, AssetKind::texture},  {"png", false, AssetKind::image},
      {"", false, AssetKind::image},        {"GLB", false, AssetKind::image},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vault_asset_kind(c.ext, c.role), c.kind) << c.ext << " role " << c.role;
}

}  // namespace
}  // namespace novra::vault
