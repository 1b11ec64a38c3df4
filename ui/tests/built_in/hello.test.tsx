import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import hello from '../../../chips/hello/ui';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  document.getElementById('novra-dk-style')?.remove();
});

describe('the hello chip', () => {
  it.each([
    ['with the host kit', true, 'kit-layout'],
    ['with the fallbacks of an older host', false, 'novra-dk-page'],
  ])('draws its heading and counts clicks %s', (_name, withKit, layoutClass) => {
    installTestSdk({ kit: withKit });
    const { container } = render(<hello.Detail />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Hello from a chip');
    expect(container.querySelector(`.${layoutClass}`)).not.toBeNull();
    expect(screen.getByTestId('hello-count').textContent).toBe('Clicked 0 times');
    fireEvent.click(screen.getByRole('button', { name: 'Click me' }));
    expect(screen.getByTestId('hello-count').textContent).toBe('Clicked 1 time');
    fireEvent.click(screen.getByRole('button', { name: 'Click me' }));
    expect(screen.getByTestId('hello-count').textContent).toBe('Clicked 2 times');
  });
});
