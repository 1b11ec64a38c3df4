# Makes the viewer's two turntable floors with Blender, run by the build as
#   blender -b --factory-startup --python floor_models.py -- <output folder>
# Both are one unit across, centred on the origin with their top face at
# height 0, so the viewer can scale them to the model and set them under it.
import math
import sys

import bpy

out = sys.argv[sys.argv.index("--") + 1]


def reset():
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()
    for block in (bpy.data.meshes, bpy.data.materials):
        for item in list(block):
            block.remove(item)


def material(name, colour, roughness, metallic=0.0, emission=None):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    bsdf = m.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*colour, 1)
    bsdf.inputs["Roughness"].default_value = roughness
    bsdf.inputs["Metallic"].default_value = metallic
    if emission:
        bsdf.inputs["Emission"].default_value = (*emission, 1)
        bsdf.inputs["Emission Strength"].default_value = 2.0
    return m


def disc(name, vertices, radius, depth, top, mat):
    bpy.ops.mesh.primitive_cylinder_add(vertices=vertices, radius=radius, depth=depth, location=(0, 0, top - depth / 2))
    o = bpy.context.active_object
    o.name = name
    o.data.materials.append(mat)
    bpy.ops.object.shade_smooth()
    return o


def export(name):
    bpy.ops.export_scene.fbx(filepath=f"{out}/{name}", use_selection=False, object_types={"MESH"},
                             apply_unit_scale=True, bake_space_transform=True, add_leaf_bones=False)


reset()
disc("Floor_Basic", 64, 0.5, 0.03, 0.0, material("Floor", (0.32, 0.33, 0.35), 0.8))
disc("Floor_Basic_Lip", 64, 0.51, 0.012, -0.03, material("Floor_Lip", (0.12, 0.12, 0.13), 0.5))
export("Floor_Basic.fbx")

reset()
disc("TT_Scifi", 6, 0.5, 0.05, 0.0, material("Scifi_Plate", (0.18, 0.2, 0.23), 0.35, 0.8))
bpy.ops.mesh.primitive_torus_add(major_radius=0.42, minor_radius=0.008, major_segments=72, minor_segments=6,
                                 location=(0, 0, 0.002))
ring = bpy.context.active_object
ring.name = "TT_Scifi_Ring"
ring.data.materials.append(material("Scifi_Glow", (0.1, 0.5, 0.9), 0.3, emission=(0.2, 0.6, 1.0)))
for i in range(6):
    a = math.pi / 6 + i * math.pi / 3
    bpy.ops.mesh.primitive_cube_add(size=1, location=(0.47 * math.cos(a), 0.47 * math.sin(a), -0.04))
    foot = bpy.context.active_object
    foot.scale = (0.05, 0.05, 0.04)
    foot.data.materials.append(bpy.data.materials["Scifi_Plate"])
export("TT_Scifi.fbx")
