import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { channelPlan } from '../../src/viewer/channel_view';
import { ModelSlots, slotNames, type SlotTextures } from '../../src/viewer/material_slots';
import {
  assignMap, changeSlot, readSlotBindings, readSlotConfig, resetSlot, slotPlan, type SlotConfig,
} from '../../src/viewer/slot_config';
import { colourSpaceOf, materialSet, offeredSets, suggestedSet, textureRole, textureSets } from '../../src/viewer/texture_sets';

const files = (...names: string[]) => ({ files: names.map((name) => ({ name, url: `blob:${name}` })) });

describe('texture roles from file names', () => {
  it.each([
    ['Wood/Floor_Normal.png', 'normal', 'wood/floor'],
    ['Rock_BaseColor_4K.png', 'baseColor', 'rock_4k'],
    ['metal_plate_diffuse.png', 'baseColor', 'metal_plate'],
    ['T_Box_ARM.tga', 'orm', 't_box'],
    ['box_rma.png', 'rma', 'box'],
    ['crate-mra.png', 'mra', 'crate'],
    ['normal.png', 'normal', ''],
    ['maps/normal.png', 'normal', 'maps/'],
    ['wood floor-rough.jpg', 'roughness', 'wood_floor'],
    ['Trim_Emission.png', 'emissive', 'trim'],
    ['leaf_opacity.png', 'opacity', 'leaf'],
    ['Brick_AmbientOcclusion.png', 'ao', 'brick'],
    ['normal_normal.png', 'normal', 'normal'],
  ])('%s is %s of %j', (name, role, key) => {
    expect(textureRole(name)).toEqual({ role, key });
  });
  it.each(['hero.png', 'normal/rock.png', 'texture'])('%s names no role', (name) => {
    expect(textureRole(name)).toBeNull();
  });
  it.each([
    ['baseColor', 'srgb'], ['emissive', 'srgb'], ['specular', 'srgb'], ['normal', 'linear'], ['roughness', 'linear'],
    ['metallic', 'linear'], ['ao', 'linear'], ['height', 'linear'], ['opacity', 'linear'], ['orm', 'linear'], ['rma', 'linear'],
  ] as const)('%s is read as %s', (role, space) => {
    expect(colourSpaceOf(role)).toBe(space);
  });
});

describe('texture sets beside a model', () => {
  const group = files('hero.gltf', 'hero.bin', 'Trim_BaseColor.png', 'Trim_Normal.png', 'Trim_ORM.png', 'Trim_Roughness.png',
    'Body_albedo.jpg', 'Body_rma.png', 'Body_albedo.tga', 'logo.png', 'notes_normal.txt');
  const sets = textureSets(group);

  it('groups the textures by material key, ordered by name, and leaves out files that are no texture or name no role', () => {
    expect(sets.map((s) => s.id)).toEqual(['body', 'trim']);
    expect(Object.keys(sets[1]!.maps).sort()).toEqual(['ao', 'baseColor', 'metallic', 'normal', 'roughness']);
  });
  it('takes a map of its own over the packed map, and the packed map for the rest of its channels', () => {
    const trim = sets[1]!.maps;
    expect(trim.roughness).toMatchObject({ name: 'Trim_Roughness.png', component: 'rgb', colourSpace: 'linear' });
    expect(trim.ao).toMatchObject({ name: 'Trim_ORM.png', component: 'r' });
    expect(trim.metallic).toMatchObject({ name: 'Trim_ORM.png', component: 'b' });
    expect(trim.baseColor).toMatchObject({ name: 'Trim_BaseColor.png', colourSpace: 'srgb' });
    expect(trim.normal).toMatchObject({ colourSpace: 'linear' });
  });
  it.each([
    ['roughness', 'r'], ['metallic', 'g'], ['ao', 'b'],
  ] as const)('reads %s of an RMA map from its %s component', (channel, component) => {
    expect(sets[0]!.maps[channel]).toMatchObject({ name: 'Body_rma.png', component });
  });
  it('keeps the first of two files for one channel', () => {
    expect(sets[0]!.maps.baseColor!.name).toBe('Body_albedo.jpg');
  });
  it('names a set with an empty key "textures"', () => {
    expect(textureSets(files('normal.png', 'm.png')).map((s) => [s.id, Object.keys(s.maps).sort()])).toEqual([['textures', ['metallic', 'normal']]]);
  });
  it('offers the vault materials first, as sets of their maps and packing, over a found set of the same id', () => {
    const material = { id: 'trim', name: 'Trim (library)', maps: { baseColor: 'Trim_BaseColor.png', packed: 'Body_rma.png', bogus: 'x.png' },
      packing: { packed: { r: 'ao', g: 'roughness', b: null } } };
    const offered = offeredSets(group, [material]);
    expect(offered.map((s) => s.id)).toEqual(['trim', 'body']);
    expect(offered[0]!.maps.baseColor).toMatchObject({ url: 'blob:Trim_BaseColor.png', colourSpace: 'srgb' });
    expect(offered[0]!.maps.ao).toMatchObject({ url: 'blob:Body_rma.png', component: 'r' });
    expect(offered[0]!.maps.roughness).toMatchObject({ url: 'blob:Body_rma.png', component: 'g' });
    expect(offered[0]!.maps.metallic).toBeUndefined();
    expect(materialSet({ id: 'x', name: '', maps: { normal: 'https://elsewhere/n.png' } }, group).maps.normal!.url).toBe('https://elsewhere/n.png');
  });
  it.each([
    ['Trim', 'trim'], ['BODY', 'body'], ['Body.001', undefined], ['Glass', undefined],
  ])('suggests for the slot %s the set %s', (slot, id) => {
    expect(suggestedSet(slot, sets)?.id).toBe(id);
  });
});

describe('slot bindings', () => {
  it('reads a slot as the vault stores it: set needed, wrong types and unknown keys dropped, null as left out', () => {
    expect(readSlotConfig({ set: '' })).toEqual({ set: '', transparent: false, emissive: false });
    expect(readSlotConfig({ transparent: true })).toBeNull();
    expect(readSlotConfig({ set: 'a', roughness: null, metalness: 'high', uvTiling: 2, tint: '#ff0000', extra: 1, maps: { normal: 'n.png', bad: 3 } }))
      .toEqual({ set: 'a', transparent: false, emissive: false, uvTiling: 2, tint: '#ff0000', maps: { normal: 'n.png' } });
    expect(readSlotBindings({ A: { set: 'x' }, B: 'nope', C: { set: 'y', emissive: true } })).toEqual({
      A: { set: 'x', transparent: false, emissive: false }, C: { set: 'y', transparent: false, emissive: true } });
    expect(readSlotBindings([{ set: 'x' }])).toEqual({});
  });
  it('assigns a set, single maps and settings to one slot, and reset takes the slot out of the map', () => {
    let b = changeSlot({ Body: { set: 'body', transparent: false, emissive: false } }, 'Trim', { set: 'trim' });
    b = assignMap(b, 'Trim', 'normal', 'Other_Normal.png');
    b = changeSlot(b, 'Trim', { roughness: 0.3 });
    expect(b.Trim).toEqual({ set: 'trim', transparent: false, emissive: false, maps: { normal: 'Other_Normal.png' }, roughness: 0.3 });
    b = assignMap(changeSlot(b, 'Trim', { roughness: undefined }), 'Trim', 'normal', '');
    expect(b.Trim).toEqual({ set: 'trim', transparent: false, emissive: false });
    expect(resetSlot(b, 'Trim')).toEqual({ Body: { set: 'body', transparent: false, emissive: false } });
  });
});

describe('what a slot binding makes of its material', () => {
  const group = files('Trim_BaseColor.png', 'Trim_Normal.png', 'Trim_ORM.png', 'Trim_Emissive.png', 'Trim_Opacity.png', 'Other_Normal.png');
  const sets = textureSets(group);
  const plan = (c: Partial<SlotConfig>) => slotPlan({ set: 'trim', transparent: false, emissive: false, ...c }, sets, group);

  it('takes the set maps; the emissive map only for an emissive slot; the opacity map only as its mask', () => {
    expect(Object.keys(plan({}).maps).sort()).toEqual(['ao', 'baseColor', 'metallic', 'normal', 'opacity', 'roughness']);
    expect(Object.keys(plan({ maskSource: 'none' }).maps).sort()).toEqual(['ao', 'baseColor', 'metallic', 'normal', 'roughness']);
    expect(plan({ emissive: true, emissiveStrength: 4 })).toMatchObject({ emissive: true, emissiveIntensity: 4, maps: { emissive: { name: 'Trim_Emissive.png' } } });
    expect(plan({ set: '' }).maps).toEqual({});
    expect(plan({ set: 'nothing-like-it' }).maps).toEqual({});
  });
  it('puts a single map over the set and takes a map away for a scalar override', () => {
    const p = plan({ maps: { normal: 'Other_Normal.png', bogus: 'x.png' }, roughness: 0.2, metalness: 1.5 });
    expect(p.maps.normal).toMatchObject({ url: 'blob:Other_Normal.png', component: 'rgb', colourSpace: 'linear' });
    expect(p.maps.roughness).toBeNull();
    expect(p.maps.metallic).toBeNull();
    expect(p.maps.ao).toMatchObject({ component: 'r' });
    expect(p).toMatchObject({ roughness: 0.2, metalness: 1 });
  });
  it.each([
    [{}, 'texture', false, 0],
    [{ maskSource: 'none' }, 'none', false, 0],
    [{ maskSource: 'baseColorAlpha', transparent: true }, 'baseColorAlpha', true, 0],
    [{ alphaClip: true }, 'texture', false, 0.5],
    [{ alphaClip: true, alphaCutoff: 0.8, transparent: true }, 'texture', false, 0.8],
    [{ opacity: 0.5 }, 'texture', true, 0],
  ] as const)('with %j the mask is %s, blended %s, cut at %s', (c, from, transparent, alphaTest) => {
    const p = plan(c as Partial<SlotConfig>);
    expect([p.alphaFrom, p.transparent, p.alphaTest]).toEqual([from, transparent, alphaTest]);
    expect(!!p.maps.opacity).toBe(from === 'texture');
  });
  it('without an opacity texture masks from the base colour only when asked to or when see-through', () => {
    const bare = (c: Partial<SlotConfig>) => slotPlan({ set: '', transparent: false, emissive: false, ...c }, [], group).alphaFrom;
    expect([bare({}), bare({ transparent: true }), bare({ maskSource: 'texture' })]).toEqual(['none', 'baseColorAlpha', 'none']);
  });
  it.each([
    [{ normalScale: 2, flipNormalY: true }, 'normalScale', [2, -2]],
    [{ flipNormalY: false }, 'normalScale', [1, 1]],
    [{ uvTiling: 4 }, 'tiling', 4],
    [{ uvTiling: 0 }, 'tiling', 1],
    [{ tint: '#80ff00' }, 'tint', '#80ff00'],
    [{ tint: 'red' }, 'tint', undefined],
    [{ aoIntensity: 0.5 }, 'aoIntensity', 0.5],
    [{ opacity: 3 }, 'opacity', 1],
  ] as const)('with %j gives %s %j', (c, key, value) => {
    expect(plan(c as Partial<SlotConfig>)[key as keyof ReturnType<typeof plan>]).toEqual(value);
  });
});

describe('a model wearing its slot bindings', () => {
  const fakeTextures = { get: () => Promise.resolve(new THREE.Texture()), dispose: () => {} } as unknown as SlotTextures;
  const model = () => {
    const body = new THREE.MeshStandardMaterial({ name: 'Body', color: 0x336699, roughness: 0.9 });
    const trim = new THREE.MeshPhongMaterial({ name: 'Trim', shininess: 50 });
    const root = new THREE.Group();
    root.add(new THREE.Mesh(new THREE.BoxGeometry(), body), new THREE.Mesh(new THREE.BoxGeometry(), [body, trim]),
      new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial()));
    return { root, body, trim };
  };
  const group = files('Trim_BaseColor.png', 'Trim_RMA.png');
  const sets = textureSets(group);

  it('lists one slot per material, by name, in the order the meshes wear them', () => {
    expect(slotNames(model().root)).toEqual(['Body', 'Trim', 'Material 3']);
  });
  it('dresses a bound slot everywhere it is worn, and a reset gives its own material back', async () => {
    const { root, body, trim } = model();
    const slots = new ModelSlots(root, fakeTextures);
    const [a, b] = root.children as THREE.Mesh[];
    await slots.apply(new Map([['Trim', slotPlan({ set: 'trim', transparent: false, emissive: false, metalness: 0.25 }, sets, group)]]));
    const worn = (b!.material as THREE.Material[])[1] as THREE.MeshPhysicalMaterial;
    expect(worn).not.toBe(trim);
    expect(worn.isMeshPhysicalMaterial).toBe(true);
    expect(worn.map).toBeInstanceOf(THREE.Texture);
    expect(worn.metalness).toBe(0.25);
    expect(worn.metalnessMap).toBeNull();
    expect(worn.roughnessMap).toBeInstanceOf(THREE.Texture);
    expect((b!.material as THREE.Material[])[0]).toBe(body);
    expect(a!.material).toBe(body);
    // The RMA map's roughness sits in its red component.
    const shader = { fragmentShader: '#include <roughnessmap_fragment>\n#include <aomap_fragment>', vertexShader: '', uniforms: {} };
    worn.onBeforeCompile(shader as unknown as THREE.WebGLProgramParametersWithUniforms, undefined as unknown as THREE.WebGLRenderer);
    expect(shader.fragmentShader).toContain('texelRoughness.r');
    expect(shader.fragmentShader).toContain('texture2D( aoMap, vAoMapUv ).b');
    // The channel views read the same components.
    expect((['roughness', 'ao', 'metalness'] as const).map((c) => channelPlan(worn, c).pick)).toEqual(['r', 'b', 'b']);
    await slots.apply(new Map());
    expect((b!.material as THREE.Material[])[1]).toBe(trim);
  });
  it('dresses the material a channel view keeps aside, not the view', async () => {
    const { root, body } = model();
    const mesh = root.children[0] as THREE.Mesh;
    const view = new THREE.MeshBasicMaterial();
    mesh.userData.novraLitMaterial = body;
    mesh.material = view;
    const slots = new ModelSlots(root, fakeTextures);
    await slots.apply(new Map([['Body', slotPlan({ set: '', transparent: false, emissive: false, tint: '#ff0000' }, [], group)]]));
    expect(mesh.material).toBe(view);
    const dressed = mesh.userData.novraLitMaterial as THREE.MeshPhysicalMaterial;
    expect(dressed).not.toBe(body);
    expect([dressed.color.r, dressed.color.g, dressed.color.b].map((v) => Math.round(v * 100) / 100)).toEqual([body.color.r, 0, 0].map((v) => Math.round(v * 100) / 100));
    expect(dressed.roughness).toBe(0.9);
  });
});
