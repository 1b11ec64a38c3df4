import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MaterialPreview, pickPreview } from '../../../chips/vault/material_preview';
import { readAssets } from '../../../chips/vault/vault_model';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const [material] = readAssets([{ id: 'm1', name: 'Rust_Metal.sbsar', version: 3 }]);

describe('the Substance preview', () => {
  it.each<[string, unknown, string | null]>([
    ['the base colour over the others', { maps: [{ usage: 'normal', pngB64: 'Tg==' }, { usage: 'baseColor', pngB64: 'Qg==' }] }, 'baseColor'],
    ['a diffuse map when there is no base colour', { maps: [{ usage: 'roughness', pngB64: 'Ug==' }, { usage: 'Diffuse', pngB64: 'RA==' }] }, 'Diffuse'],
    ['any map as a last resort', { maps: [{ usage: 'height', pngB64: 'SA==' }] }, 'height'],
    ['nothing from empty or broken maps', { maps: [{ usage: 'baseColor', pngB64: '' }, { pngB64: 'QQ==' }, null] }, null],
    ['nothing from no answer', null, null],
  ])('picks %s', (_name, answer, usage) => expect(pickPreview(answer)?.usage ?? null).toBe(usage));

  it('shows the map the program renders for the stored file', async () => {
    const renderServerFile = vi.fn(async () => ({ maps: [{ usage: 'baseColor', pngB64: 'iVBORw0KGgo=' }] }));
    installTestSdk({ caps: { substance: { renderServerFile } }, extra: { hasEngine: () => true } });
    render(<MaterialPreview asset={material!} />);
    const img = (await screen.findByRole('img', { name: 'Rust_Metal.sbsar, baseColor map' })) as HTMLImageElement;
    expect(img.src).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(renderServerFile).toHaveBeenCalledWith('vault', { coll: 'assets', fileId: 'm1', sizeLog2: 8 });
  });

  it('says there is no preview without the program, and offers a retry when the render fails', async () => {
    installTestSdk({ caps: { substance: { renderServerFile: async () => ({ maps: [] }) } } });
    render(<MaterialPreview asset={material!} />);
    expect((await screen.findByRole('img', { name: 'No preview of Rust_Metal.sbsar' })).textContent)
      .toBe('No previewSubstance previews are made by the Novra desktop app.');
    cleanup();
    let fail = true;
    installTestSdk({
      caps: { substance: { renderServerFile: async () => { if (fail) throw new Error('sbsrender not found'); return { maps: [] }; } } },
      extra: { hasEngine: () => true },
    });
    render(<MaterialPreview asset={material!} />);
    expect((await screen.findByRole('img', { name: 'No preview of Rust_Metal.sbsar' })).textContent).toContain('No preview: sbsrender not found');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect((await screen.findByText('The material rendered no maps.'))).toBeTruthy();
  });
});
