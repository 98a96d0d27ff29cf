import type { AudioDevice, EffectProfile } from '../engine/types';

export const capitalize = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);

export function channelText(channels: number | null): string | null {
  if (channels === null) return null;
  if (channels === 2) return 'Stereo';
  if (channels === 1) return 'Mono';
  return `${channels}ch`;
}

export function rateText(sampleRate: number | null): string | null {
  if (!sampleRate) return null;
  return `${(sampleRate / 1000).toFixed(1)}kHz`;
}

export const percent = (volume: number) => Math.round(volume * 100);

/** The profile a device shows: the page-only choice, "studio" until one was made. */
export const effectOf = (device: AudioDevice): EffectProfile => device.audio_effect ?? 'studio';

const PROFILE_NAMES: Partial<Record<string, string>> = {
  spatial_3d: '3D Spatial',
  bass_boost: 'Bass Punch',
  concert_hall: 'Concert Hall',
  vocal_clarity: 'Vocal Clarity',
};

export const profileName = (profile: string) => PROFILE_NAMES[profile] ?? 'Studio';
