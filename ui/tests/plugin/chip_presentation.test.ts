import { describe, expect, it } from 'vitest';
import { catalogOverrides, presentChip } from '../../src/plugin/chip_presentation';

const HASH = 'a'.repeat(64);
const CLOUD = 'https://cloud.test//';

describe('the catalog overrides of a chip', () => {
  it.each([
    { name: 'an art icon path gives an image icon in either mode', cloudMode: false,
      module: { id: 'hr', iconPath: `icons/hr-set/${HASH}.png`, icon: 'badge', teamConfig: { icon: 'groups' } },
      want: { icon: 'img:hr', imageUrl: `https://cloud.test/storage/v1/object/public/platform-art/icons/hr-set/${HASH}.png` } },
    { name: 'a path outside the art folders is no icon', cloudMode: true,
      module: { id: 'hr', iconPath: `icons/../${HASH}.png`, icon: 'badge' }, want: { icon: 'badge' } },
    { name: 'a path with an upper-case digest is no icon', cloudMode: false,
      module: { id: 'hr', iconPath: `icons/x/${'A'.repeat(64)}.webp` }, want: undefined },
    { name: 'in cloud mode the module icon', cloudMode: true, module: { id: 'hr', icon: 'badge', teamConfig: { icon: 'groups' } },
      want: { icon: 'badge' } },
    { name: 'in cloud mode an unknown icon name is ignored', cloudMode: true, module: { id: 'hr', icon: 'Not An Icon' }, want: undefined },
    { name: 'outside cloud mode the team configuration icon', cloudMode: false,
      module: { id: 'hr', icon: 'badge', teamConfig: { icon: 'groups' } }, want: { icon: 'groups' } },
    { name: 'tier and beta from the team configuration', cloudMode: false,
      module: { id: 'hr', teamConfig: { tier: 'giga', beta: false } }, want: { tier: 'giga', beta: false } },
    { name: 'an unknown tier and a beta that is no boolean are ignored', cloudMode: false,
      module: { id: 'hr', teamConfig: { tier: 'huge', beta: 'yes' } }, want: undefined },
  ])('$name', ({ cloudMode, module, want }) => {
    expect(catalogOverrides({ modules: [module] }, { cloudMode, cloudUrl: CLOUD }).hr).toEqual(want);
  });

  it('without a cloud address an art icon falls back to the names', () => {
    expect(catalogOverrides({ modules: [{ id: 'hr', iconPath: `icons/x/${HASH}.png`, icon: 'badge' }] }, { cloudMode: true, cloudUrl: '' }))
      .toEqual({ hr: { icon: 'badge' } });
  });

  const manifest = { icon: 'apps', surfaces: { tile: { icon: 'work', tier: 'mega' } } };
  it.each([
    { name: 'the tile\'s own look', m: manifest, o: undefined, want: { icon: 'work', imageUrl: null, tier: 'mega', beta: false } },
    { name: 'the manifest icon without a tile icon', m: { icon: 'apps' }, o: undefined, want: { icon: 'apps', imageUrl: null, tier: 'std', beta: false } },
    { name: 'overrides over the tile', m: manifest, o: { icon: 'img:hr', imageUrl: 'u', tier: 'std' as const, beta: true },
      want: { icon: 'img:hr', imageUrl: 'u', tier: 'std', beta: true } },
    { name: 'no manifest', m: undefined, o: undefined, want: { icon: '', imageUrl: null, tier: 'std', beta: false } },
  ])('the tile: $name', ({ m, o, want }) => {
    expect(presentChip(m, o)).toEqual(want);
  });
});
