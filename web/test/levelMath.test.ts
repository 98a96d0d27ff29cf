import { describe, expect, it } from 'vitest';
import {
  bandValues,
  drive,
  fallPeak,
  litSegments,
  nearest,
  nextFrame,
  peakColour,
  peakPosition,
  segmentColour,
  silentFrame,
} from '../src/visualizer/levelMath';

const half = () => 0.5; // noise term 0

describe('drive', () => {
  it.each([
    ['a test, whatever the level', { isTesting: true, inputLevel: 0, volume: 0 }, 0.82],
    ['a full level at full volume', { isTesting: false, inputLevel: 0.5, volume: 1 }, 1],
    ['a mid level at half volume', { isTesting: false, inputLevel: 0.1, volume: 0.5 }, 0.52 * 0.5],
    ['silence at a low volume: both floors', { isTesting: false, inputLevel: 0, volume: 0.1 }, 0.2 * 0.2],
  ])('%s', (_what, inputs, expected) => {
    expect(drive(inputs)).toBeCloseTo(expected, 12);
  });
});

describe('band values', () => {
  // At t = 0 band 0 has a = sin(0)·0.35 + 0.55 = 0.55 and b = cos(0)·0.25 = 0.25.
  it('follow the hand-computed sums at t = 0', () => {
    // Band 1: a = sin(0.52)·0.35 + 0.55 = 0.72392, b = cos(0.728)·0.25 = 0.18661 → 91.05.
    expect(bandValues(0, 1, 'studio', half).slice(0, 4)).toEqual([80, 91, 88, 76]);
    expect(bandValues(0, 0.5, 'studio', half)[0]).toBe(40);
  });

  it('apply the profile gains and clamp at 100', () => {
    expect(bandValues(0, 1, 'bass_boost', half)[0]).toBe(100); // 0.8 · 1.45
    expect(bandValues(0, 1, 'vocal_clarity', half)[0]).toBe(52); // 0.8 · 0.65
    expect(bandValues(0, 1, 'anything else', half)[0]).toBe(80);
  });

  it('add the noise from the given random source', () => {
    expect(bandValues(0, 0.5, 'studio', () => 1)[0]).toBe(45); // (0.8 + 0.09) · 0.5 = 44.5, half upward
    expect(bandValues(0, 0.5, 'studio', () => 0)[0]).toBe(36); // (0.8 − 0.09) · 0.5 = 35.5
  });

  it('move with the clock', () => {
    // t = 1000, l = 0.26: band 1 is (sin(7.72)·0.35 + 0.55 + cos(4.32 + 0.728)·0.25)·0.26 → 25.46.
    expect(bandValues(1000, 0.26, 'studio', half)[1]).toBe(25);
  });

  it('take halves upward', () => {
    expect([nearest(2.5), nearest(2.49), nearest(-2.5), nearest(0)]).toEqual([3, 2, -2, 0]);
  });
});

describe('peaks', () => {
  it.each([
    ['a higher value becomes the peak', 40, 60, 16, 60],
    ['an equal value keeps it', 60, 60, 16, 60],
    ['one 16 ms frame falls by 8 % of the gap', 80, 20, 16, 75], // 80 − 60·1·0.08 = 75.2
    ['a longer frame falls further', 80, 20, 48, 65], // 80 − 60·3·0.08 = 65.6
    ['never below zero', 10, 0, 400, 0],
  ])('%s', (_what, peak, value, dt, expected) => {
    expect(fallPeak(peak, value, dt)).toBe(expected);
  });

  it('cap the frame time at 100 ms', () => {
    const previous = { ...silentFrame(), peaks: Array(16).fill(100) };
    const at = (elapsed: number) => nextFrame(previous, { t: 0, elapsed, level: 0.5, profile: 'studio', random: half });
    // Band 0 is 40: 100 − 60·(100/16)·0.08 = 70, whether 100 ms or 2 s passed.
    expect(at(100).peaks[0]).toBe(70);
    expect(at(2000).peaks[0]).toBe(70);
    expect(at(2000).bands[0]).toBe(40);
  });
});

describe('drawing', () => {
  it.each([
    [0, 0],
    [1, 1],
    [17, 2],
    [50, 3],
    [84, 6],
    [100, 6],
  ])('a value of %i lights %i segments', (value, lit) => {
    expect(litSegments(value)).toBe(lit);
  });

  it('colours segments by height and peaks by level', () => {
    expect([0, 1, 2, 3, 4, 5].map((j) => segmentColour(j, '#38bdf8'))).toEqual([
      '#10b981', '#10b981', '#38bdf8', '#38bdf8', '#f59e0b', '#f43f5e',
    ]);
    expect([50, 70, 84, 100].map((peak) => peakColour(peak, '#7dd3fc'))).toEqual([
      '#7dd3fc', '#f59e0b', '#f43f5e', '#f43f5e',
    ]);
  });

  it('keeps the peak line inside the column', () => {
    expect([0, 50, 100].map(peakPosition)).toEqual([6, 44, 88]);
  });
});
