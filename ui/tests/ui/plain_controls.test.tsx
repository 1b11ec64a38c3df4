import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { PlainButton, PlainCheckbox, PlainTabs, PlainTextField } from '../../src/ui/plain_controls';

afterEach(cleanup);

function ThreeTabs() {
  return (
    <PlainTabs listLabel="Ways" tabClassName="segment" defaultSelected="b" tabs={[
      { id: 'a', label: 'A', panel: <p>panel A</p> },
      { id: 'b', label: 'B', panel: <p>panel B</p> },
      { id: 'c', label: 'C', panel: <p>panel C</p> },
    ]} />
  );
}

const selectedTab = () => screen.getAllByRole('tab').filter((t) => t.getAttribute('aria-selected') === 'true');

describe('plain tabs', () => {
  it('show the selected panel, labelled by its tab, and keep only that tab in the tab order', () => {
    render(<ThreeTabs />);
    expect(screen.getByRole('tablist').getAttribute('aria-label')).toBe('Ways');
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => [t.textContent, t.tabIndex, t.hasAttribute('data-selected')])).toEqual([
      ['A', -1, false], ['B', 0, true], ['C', -1, false],
    ]);
    const panel = screen.getByRole('tabpanel');
    expect(panel.textContent).toBe('panel B');
    expect(panel.getAttribute('aria-labelledby')).toBe(tabs[1]!.id);
    expect(tabs[1]!.getAttribute('aria-controls')).toBe(panel.id);
    act(() => tabs[2]!.click());
    expect(screen.getByRole('tabpanel').textContent).toBe('panel C');
  });

  it.each([
    { keys: ['ArrowRight'], want: 'C' },
    { keys: ['ArrowRight', 'ArrowRight'], want: 'A' },
    { keys: ['ArrowLeft', 'ArrowLeft'], want: 'C' },
    { keys: ['Home'], want: 'A' },
    { keys: ['End', 'ArrowLeft'], want: 'B' },
  ])('move the selection and the focus with $keys', ({ keys, want }) => {
    render(<ThreeTabs />);
    for (const key of keys) fireEvent.keyDown(document.activeElement === document.body ? selectedTab()[0]! : document.activeElement!, { key });
    expect(selectedTab().map((t) => t.textContent)).toEqual([want]);
    expect(document.activeElement).toBe(selectedTab()[0]);
    expect(screen.getByRole('tabpanel').textContent).toBe(`panel ${want}`);
  });
});

function Fields() {
  const [a, setA] = useState('');
  const [b, setB] = useState('');
  return (
    <form>
      <PlainTextField label="First" value={a} onChange={setA} isRequired input={{ name: 'a' }} />
      <PlainTextField label="Second" value={b} onChange={setB} isRequired input={{ name: 'b' }} />
    </form>
  );
}

describe('a plain text field', () => {
  it('is labelled, and a required one left empty takes the focus first and is marked until it holds a value', () => {
    render(<Fields />);
    const first = screen.getByLabelText('First') as HTMLInputElement;
    const second = screen.getByLabelText('Second') as HTMLInputElement;
    expect([first.required, first.getAttribute('aria-invalid')]).toEqual([true, null]);
    act(() => {
      second.checkValidity();
      first.checkValidity();
    });
    expect(document.activeElement).toBe(first);
    expect([first.getAttribute('aria-invalid'), second.getAttribute('aria-invalid')]).toEqual(['true', 'true']);
    fireEvent.change(first, { target: { value: 'x' } });
    expect([first.getAttribute('aria-invalid'), second.getAttribute('aria-invalid')]).toEqual([null, 'true']);
  });

  it('marks focus and a disabled field for the style sheet', () => {
    render(<PlainTextField label="Mail" value="" onChange={() => {}} isDisabled input={{}} />);
    const input = screen.getByLabelText('Mail') as HTMLInputElement;
    expect([input.disabled, input.hasAttribute('data-disabled'), input.closest('.field')!.hasAttribute('data-disabled')])
      .toEqual([true, true, true]);
    render(<PlainTextField label="Other" value="" onChange={() => {}} input={{}} />);
    const other = screen.getByLabelText('Other');
    act(() => other.focus());
    expect(other.hasAttribute('data-focused')).toBe(true);
    act(() => other.blur());
    expect(other.hasAttribute('data-focused')).toBe(false);
  });

  it('asked for the focus, takes it in the frame it first appears in, not while it is inserted', async () => {
    function Steps() {
      const [sent, setSent] = useState(false);
      return (
        <form>
          <PlainTextField label="Mail" value="" onChange={() => {}} isDisabled={sent} autoFocus input={{}} />
          {sent && <PlainTextField label="Code" value="" onChange={() => {}} autoFocus input={{}} />}
          <button type="button" onClick={() => setSent(true)}>Send</button>
        </form>
      );
    }
    const nextFrame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    render(<Steps />);
    const mail = screen.getByLabelText('Mail');
    expect(document.activeElement).toBe(document.body);
    await nextFrame();
    expect([document.activeElement, mail.hasAttribute('data-focused')]).toEqual([mail, true]);
    act(() => screen.getByRole('button', { name: 'Send' }).click());
    await nextFrame();
    expect(document.activeElement).toBe(screen.getByLabelText('Code'));
  });
});

describe('a plain checkbox and button', () => {
  it('a checkbox toggles from its label and shows its state', () => {
    function Keep() {
      const [keep, setKeep] = useState(true);
      return <PlainCheckbox className="checkbox" isSelected={keep} onChange={setKeep}>Keep me signed in</PlainCheckbox>;
    }
    render(<Keep />);
    const box = screen.getByRole('checkbox', { name: 'Keep me signed in' }) as HTMLInputElement;
    const label = box.closest('label')!;
    expect([box.checked, label.hasAttribute('data-selected')]).toEqual([true, true]);
    act(() => label.click());
    expect([box.checked, label.hasAttribute('data-selected')]).toEqual([false, false]);
  });

  it.each([
    { pointerType: 'mouse', disabled: false, hovered: true },
    { pointerType: 'touch', disabled: false, hovered: false },
    { pointerType: 'mouse', disabled: true, hovered: false },
  ])('a button under a $pointerType pointer, disabled $disabled, is hovered: $hovered', ({ pointerType, disabled, hovered }) => {
    let pressed = 0;
    render(<PlainButton className="btn" isDisabled={disabled} onPress={() => pressed++}>Go</PlainButton>);
    const button = screen.getByRole('button', { name: 'Go' }) as HTMLButtonElement;
    fireEvent.pointerEnter(button, { pointerType });
    expect(button.hasAttribute('data-hovered')).toBe(hovered);
    expect([button.type, button.disabled, button.hasAttribute('data-disabled')]).toEqual(['button', disabled, disabled]);
    act(() => button.click());
    expect(pressed).toBe(disabled ? 0 : 1);
  });
});
