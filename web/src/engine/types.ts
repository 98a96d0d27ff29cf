// The JSON records the native side sends, as the page reads them.

export type DeviceType = 'bluetooth' | 'usb' | 'auxline' | 'hdmidisplayport' | 'headset' | 'virtual' | 'unknown';
export type DeviceState = 'active' | 'disabled' | 'unplugged' | 'notpresent';
export type EffectProfile = 'studio' | 'spatial_3d' | 'bass_boost' | 'concert_hall' | 'vocal_clarity';
export type PlaybackStatus = 'stopped' | 'playing' | 'paused';
export type ToneType =
  | 'system_loopback'
  | 'melody_arpeggio'
  | 'major_chord'
  | 'sine440'
  | 'sine880'
  | 'pink_noise'
  | 'white_noise';

export interface AudioDevice {
  id: string;
  name: string;
  device_type: DeviceType;
  is_default: boolean;
  is_default_comm: boolean;
  state: DeviceState;
  is_selected: boolean;
  software_volume: number;
  software_mute: boolean;
  system_volume: number | null;
  system_mute: boolean | null;
  sample_rate: number | null;
  channels: number | null;
  sync_delay_ms: number;
  is_active_streaming: boolean;
  error_message: string | null;
  /** Page-only: the profile chosen on this page since the last refresh. */
  audio_effect?: EffectProfile;
}

export interface PlaybackState {
  status: PlaybackStatus;
  active_stream_count: number;
  master_volume: number;
  master_mute: boolean;
  tone_type: ToneType;
  sample_rate: number;
  underrun_count: number;
  input_level: number;
  capture_device: string;
}

export interface AppSettings {
  selected_device_ids: string[];
  device_volumes: Record<string, number>;
  device_mutes: Record<string, boolean>;
  device_delays: Record<string, number>;
  master_volume: number;
  master_mute: boolean;
  tone_type: ToneType;
  buffer_size_frames?: number | null;
  theme: string;
  auto_reconnect: boolean;
}

export const DEFAULT_SETTINGS: AppSettings = {
  selected_device_ids: [],
  device_volumes: {},
  device_mutes: {},
  device_delays: {},
  master_volume: 1,
  master_mute: false,
  tone_type: 'system_loopback',
  theme: 'dark',
  auto_reconnect: true,
};

export function defaultSettings(): AppSettings {
  return { ...DEFAULT_SETTINGS, selected_device_ids: [], device_volumes: {}, device_mutes: {}, device_delays: {} };
}

export function initialPlaybackState(masterVolume: number): PlaybackState {
  return {
    status: 'stopped',
    active_stream_count: 0,
    master_volume: masterVolume,
    master_mute: false,
    tone_type: 'system_loopback',
    sample_rate: 48000,
    underrun_count: 0,
    input_level: 0,
    capture_device: 'Virtual Speakers (Auto)',
  };
}
