import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { ChipView } from '../../src/plugin/ChipView';
import { chipRegistry, recordLoadFailure, registerChip } from '../../src/plugin/registry';
import { registeredChip } from '../../src/plugin/chip_module';

afterEach(() => {
  cleanup();
  chipRegistry.set({ chips: {}, failures: {} });
  vi.restoreAllMocks();
});

const Detail = ({ chipId }: Record<string, unknown>) => <p>{`detail of ${String(chipId)}`}</p>;
const Tab = () => <p>tab page</p>;
const Broken = () => {
  throw new Error('render blew up');
};

describe('a chip\u2019s own view', () => {
  it('shows the chip\u2019s view, its tab page, or why it could not load', () => {
    render(<ChipView chipId="demo" />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    act(() => registerChip(registeredChip('demo', '1', {}, { Detail, Tab })));
    expect(screen.getByText('detail of demo')).toBeTruthy();
    cleanup();
    render(<ChipView chipId="demo" surface="tab" />);
    expect(screen.getByText('tab page')).toBeTruthy();
    cleanup();
    act(() => recordLoadFailure('gone', 'ui.js default export is not an object'));
    render(<ChipView chipId="gone" />);
    expect(screen.getByRole('alert').textContent).toBe("Couldn't load gone: ui.js default export is not an object");
  });

  it('keeps a chip that fails while drawing to its own corner', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    registerChip(registeredChip('bad', '1', {}, { Detail: Broken }));
    render(<div><ChipView chipId="bad" /><p>the hub goes on</p></div>);
    expect(screen.getByRole('alert').textContent).toBe('bad stopped: render blew up');
    expect(screen.getByText('the hub goes on')).toBeTruthy();
  });
});
