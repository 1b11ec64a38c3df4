import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import packer from '../../../chips/chip-packer/ui';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

function picked(relative: string, text: string): File {
  const f = new File([text], relative.split('/').pop()!);
  Object.defineProperty(f, 'webkitRelativePath', { value: relative });
  return f;
}

function pick(files: File[]) {
  const input = screen.getByTestId('chip-folder') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  fireEvent.change(input);
}

describe('the chip packer page', () => {
  it('offers a picked folder as a .chip with its size and digest', async () => {
    installTestSdk();
    render(<packer.Detail />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Chip Packer');
    expect(screen.getByText(/Pick the built chip folder/)).toBeTruthy();
    pick([picked('demo/dist/ui.js', 'export default {};'), picked('demo/dist/plugin.json', '{"id":"demo","version":"2.0.1"}')]);
    const link = await screen.findByRole('link', { name: 'Download demo-2.0.1.chip' });
    expect(link.getAttribute('download')).toBe('demo-2.0.1.chip');
    const facts = screen.getByTestId('chip-package').textContent ?? '';
    expect(facts).toMatch(/Size\d+ bytes/);
    expect(facts).toMatch(/SHA-256[0-9a-f]{64}/);
  });

  it('shows why a folder cannot be packed and keeps the page usable', async () => {
    installTestSdk({ kit: false });
    render(<packer.Detail />);
    pick([picked('demo/dist/ui.js', 'import x from "y";'), picked('demo/dist/plugin.json', '{"id":"demo","version":"1"}')]);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('ui.js has bare import/export statements');
    expect((screen.getByRole('button', { name: 'Pick a chip folder…' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
