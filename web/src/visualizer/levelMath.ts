// The level display's animation, free of React and of the clock: callers pass the time, the frame
// interval and the random source. The bars are synthetic: one polled input level drives them all.

export const BAND_COUNT = 16;
export const SEGMENT_COUNT = 6;
export const SIGNAL_THRESHOLD = 0.002;
export const GATE_CLOSE_MS = 320;
export const MAX_FRAME_MS = 100;
export const TEST_DRIVE = 0.82;

const FLAT = Array<number>(BAND_COUNT).fill(1);

const PROFILE_GAINS: Partial<Record<string, readonly number[]>> = {
  bass_boost: [1.45, 1.4, 1.35, 1.25, 1.1, 0.95, 0.9, 0.85, 0.8, 0.8, 0.82, 0.85, 0.85, 0.85, 0.85, 0.85],
  spatial_3d: [1.1, 1.15, 1.1, 1.05, 1, 1.05, 1.15, 1.25, 1.3, 1.28, 1.25, 1.22, 1.2, 1.18, 1.15, 1.1],
  concert_hall: [1, 1.05, 1.1, 1.15, 1.2, 1.25, 1.28, 1.25, 1.2, 1.18, 1.15, 1.1, 1.05, 1, 0.95, 0.9],
  vocal_clarity: [0.65, 0.7, 0.75, 0.85, 1, 1.2, 1.38, 1.45, 1.4, 1.32, 1.2, 1.05, 0.95, 0.9, 0.85, 0.8],
};

export const profileGains = (profile: string): readonly number[] => PROFILE_GAINS[profile] ?? FLAT;

export interface DisplayInputs {
  isActive: boolean;
  isSelected: boolean;
  isTesting: boolean;
  isMuted: boolean;
  volume: number;
  inputLevel: number;
}

export const isEligible = (p: DisplayInputs) =>
  p.isTesting || (p.isSelected && p.isActive && !p.isMuted && p.volume > 0);

/** A level the gate counts as signal (a test always does). */
export const hasSignal = (p: Pick<DisplayInputs, 'isTesting' | 'inputLevel'>) =>
  p.isTesting || p.inputLevel > SIGNAL_THRESHOLD;

/** Nearest integer, halves upward (also for negative halves: -2.5 gives -2). */
export const nearest = (x: number) => Math.floor(x + 0.5);

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The drive l of one frame, 0.04..1. */
export function drive(p: Pick<DisplayInputs, 'isTesting' | 'inputLevel' | 'volume'>): number {
  if (p.isTesting) return TEST_DRIVE;
  return clamp(p.inputLevel * 5.2, 0.2, 1) * Math.max(0.2, p.volume);
}

/** The 16 band values (0..100) at wall-clock time t (ms). */
export function bandValues(t: number, level: number, profile: string, random: () => number): number[] {
  const gains = profileGains(profile);
  const values: number[] = [];
  for (let k = 0; k < BAND_COUNT; k++) {
    const r = 0.006 + 0.0012 * k;
    const p = 0.52 * k;
    const a = Math.sin(t * r + p) * 0.35 + 0.55;
    const b = Math.cos(0.6 * r * t + 1.4 * p) * 0.25;
    const c = (random() - 0.5) * 0.18;
    values.push(nearest(100 * clamp((a + b + c) * level * gains[k], 0, 1)));
  }
  return values;
}

/** A band peak after one frame of dt ms (dt already capped). */
export function fallPeak(peak: number, value: number, dt: number): number {
  if (value >= peak) return value;
  return Math.max(0, Math.floor(peak - (peak - value) * (dt / 16) * 0.08));
}

export interface Frame {
  bands: number[];
  peaks: number[];
}

export const silentFrame = (): Frame => ({
  bands: Array<number>(BAND_COUNT).fill(0),
  peaks: Array<number>(BAND_COUNT).fill(0),
});

/** Advances the display by one frame. `elapsed` is the time since the previous frame, in ms. */
export function nextFrame(
  previous: Frame,
  inputs: { t: number; elapsed: number; level: number; profile: string; random: () => number },
): Frame {
  const dt = Math.min(MAX_FRAME_MS, inputs.elapsed);
  const bands = bandValues(inputs.t, inputs.level, inputs.profile, inputs.random);
  return { bands, peaks: bands.map((value, k) => fallPeak(previous.peaks[k], value, dt)) };
}

/** How many of a column's segments are lit for a band value. */
export const litSegments = (value: number) => Math.min(SEGMENT_COUNT, Math.ceil((value / 100) * SEGMENT_COUNT));

export function segmentColour(segment: number, profileColour: string): string {
  if (segment === 5) return '#f43f5e';
  if (segment === 4) return '#f59e0b';
  if (segment >= 2) return profileColour;
  return '#10b981';
}

/** The peak line's height from the column's bottom, in per cent. */
export const peakPosition = (peak: number) => Math.min(94, Math.max(6, (peak / 100) * 88));

export function peakColour(peak: number, profilePeakColour: string): string {
  const q = Math.min(5, Math.floor((peak / 100) * 6));
  if (q === 5) return '#f43f5e';
  if (q === 4) return '#f59e0b';
  return profilePeakColour;
}

