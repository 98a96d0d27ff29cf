import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AudioVisualizer, type AudioVisualizerProps } from '../src/visualizer/AudioVisualizer';

const LIVE: AudioVisualizerProps = {
  isActive: true,
  isSelected: true,
  isTesting: false,
  isMuted: false,
  volume: 1,
  inputLevel: 0.3,
  audioEffect: 'studio',
};

const panel = () => document.querySelector<HTMLElement>('[data-ui="audio-visualizer"]')!;
const animating = () => panel().dataset.animating === 'true';
const litSegments = () =>
  [...panel().querySelectorAll<HTMLElement>('.segment')].filter((s) => !s.style.background.includes('0.22')).length;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'],
  });
});

describe('AudioVisualizer', () => {
  it('keeps moving through 320 ms of silence, then falls to zero', async () => {
    const view = render(<AudioVisualizer {...LIVE} />);
    await advance(50);
    expect(animating()).toBe(true);
    expect(litSegments()).toBeGreaterThan(0);

    view.rerender(<AudioVisualizer {...LIVE} inputLevel={0.002} />);
    await advance(300);
    expect(animating()).toBe(true);
    // A level above the threshold cancels the pending close.
    view.rerender(<AudioVisualizer {...LIVE} inputLevel={0.01} />);
    await advance(10);
    view.rerender(<AudioVisualizer {...LIVE} inputLevel={0} />);
    await advance(319);
    expect(animating()).toBe(true);
    await advance(1);
    expect(animating()).toBe(false);
    expect(litSegments()).toBe(0);
    expect(panel().className).toContain('opacity-75');
  });

  it.each([
    ['not selected', { isSelected: false }, 'IDLE'],
    ['muted', { isMuted: true }, 'MUTED'],
    ['at zero volume', { volume: 0 }, 'IDLE'],
    ['not live', { isActive: false }, 'IDLE'],
  ])('runs no frame loop when %s', async (_what, more, word) => {
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    render(<AudioVisualizer {...LIVE} {...more} />);
    await advance(500);
    expect(frames).not.toHaveBeenCalled();
    expect(animating()).toBe(false);
    expect(litSegments()).toBe(0);
    expect(panel().textContent).toContain(word);
  });

  it('animates a test with its own title, even unselected and silent', async () => {
    render(<AudioVisualizer {...LIVE} isSelected={false} isActive={false} inputLevel={0} isTesting />);
    await advance(100);
    expect(animating()).toBe(true);
    expect(panel().textContent).toContain('Isolated Chime Calibration');
    expect(panel().textContent).toContain('TEST CHIME');
    expect(litSegments()).toBeGreaterThan(0);
  });

  it('shows the profile title and badge while animating', async () => {
    render(<AudioVisualizer {...LIVE} audioEffect="bass_boost" />);
    await advance(50);
    expect(panel().textContent).toContain('Bass Punch & Warmth');
    expect(panel().textContent).toContain('ACTIVE • BASS PUNCH');
  });
});
