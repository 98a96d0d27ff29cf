// The page's command client: the one module that names the application's commands. Without the
// desktop bridge every method answers with a placeholder (or the desktop-mode failure) and sends
// nothing.

import { hasDesktopBridge, invokeCommand, listenEvent, type Unsubscribe } from './bridge';
import {
  defaultSettings,
  initialPlaybackState,
  type AppSettings,
  type AudioDevice,
  type EffectProfile,
  type PlaybackState,
  type ToneType,
} from './types';

export const DESKTOP_MODE_TEXT = 'Native audio requires running in desktop mode';
export const DEV_MODE_HINT = '(run `npm run dev` in web/, then start the development build of Sonaquill)';

const desktopOnly = (withHint = false): Promise<never> =>
  Promise.reject(new Error(withHint ? `${DESKTOP_MODE_TEXT} ${DEV_MODE_HINT}` : DESKTOP_MODE_TEXT));

/** Placeholder shown in a plain browser. */
export function placeholderPlaybackState(): PlaybackState {
  return initialPlaybackState(0.8);
}

async function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>(cmd, args);
}

async function callNothing(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!hasDesktopBridge()) return;
  await invokeCommand(cmd, args);
}

async function subscribe(event: string, callback: () => void): Promise<Unsubscribe> {
  if (!hasDesktopBridge()) return async () => {};
  return listenEvent(event, () => callback());
}

export class AudioApi {
  static async getAudioDevices(): Promise<AudioDevice[]> {
    return hasDesktopBridge() ? call<AudioDevice[]>('get_audio_devices') : [];
  }
  static async refreshAudioDevices(): Promise<AudioDevice[]> {
    return hasDesktopBridge() ? call<AudioDevice[]>('refresh_audio_devices') : [];
  }
  static selectOutputDevice(deviceId: string): Promise<void> {
    return callNothing('select_output_device', { deviceId });
  }
  static deselectOutputDevice(deviceId: string): Promise<void> {
    return callNothing('deselect_output_device', { deviceId });
  }
  static selectAllDevices(): Promise<void> {
    return callNothing('select_all_devices');
  }
  static deselectAllDevices(): Promise<void> {
    return callNothing('deselect_all_devices');
  }
  static setDeviceVolume(deviceId: string, volume: number): Promise<void> {
    return callNothing('set_device_volume', { deviceId, volume });
  }
  static setDeviceMute(deviceId: string, mute: boolean): Promise<void> {
    return callNothing('set_device_mute', { deviceId, mute });
  }
  static setDeviceDelay(deviceId: string, delayMs: number): Promise<void> {
    return callNothing('set_device_delay', { deviceId, delayMs });
  }
  static setDeviceAudioEffect(deviceId: string, effect: EffectProfile): Promise<void> {
    return callNothing('set_device_audio_effect', { deviceId, effect });
  }
  static async setMasterVolume(volume: number): Promise<PlaybackState | null> {
    return hasDesktopBridge() ? call<PlaybackState>('set_master_volume', { volume }) : null;
  }
  static async setMasterMute(mute: boolean): Promise<PlaybackState | null> {
    return hasDesktopBridge() ? call<PlaybackState>('set_master_mute', { mute }) : null;
  }
  static async setToneType(toneType: ToneType): Promise<PlaybackState | null> {
    return hasDesktopBridge() ? call<PlaybackState>('set_tone_type', { toneType }) : null;
  }
  static startPlayback(): Promise<PlaybackState> {
    return hasDesktopBridge() ? call<PlaybackState>('start_playback') : desktopOnly(true);
  }
  static pausePlayback(): Promise<PlaybackState> {
    return hasDesktopBridge() ? call<PlaybackState>('pause_playback') : desktopOnly();
  }
  static resumePlayback(): Promise<PlaybackState> {
    return hasDesktopBridge() ? call<PlaybackState>('resume_playback') : desktopOnly();
  }
  static stopPlayback(): Promise<PlaybackState> {
    return hasDesktopBridge() ? call<PlaybackState>('stop_playback') : desktopOnly();
  }
  static async testOutputDevice(deviceId: string): Promise<void> {
    if (!hasDesktopBridge()) return desktopOnly();
    await invokeCommand('test_output_device', { deviceId });
  }
  static async getPlaybackState(): Promise<PlaybackState> {
    return hasDesktopBridge() ? call<PlaybackState>('get_playback_state') : placeholderPlaybackState();
  }
  static async setCaptureDevice(deviceName: string): Promise<PlaybackState | null> {
    return hasDesktopBridge() ? call<PlaybackState>('set_capture_device', { deviceName }) : null;
  }
  static openWindowsSoundSettings(): Promise<void> {
    return callNothing('open_windows_sound_settings');
  }
  static setDefaultOutputDevice(deviceId: string): Promise<void> {
    return callNothing('set_default_output_device', { deviceId });
  }
  static activateSonaquillRouting(): Promise<PlaybackState> {
    return hasDesktopBridge() ? call<PlaybackState>('activate_sonaquill_routing') : desktopOnly();
  }
  static configureVirtualSpeakerName(): Promise<void> {
    return callNothing('configure_virtual_speaker_name');
  }
  static installVirtualSpeakerDriver(): Promise<void> {
    return callNothing('install_virtual_speaker_driver');
  }
  static async getSettings(): Promise<AppSettings> {
    return hasDesktopBridge() ? call<AppSettings>('get_settings') : defaultSettings();
  }
  static async updateSettings(newSettings: AppSettings): Promise<AppSettings> {
    return hasDesktopBridge() ? call<AppSettings>('update_settings', { newSettings }) : newSettings;
  }
  static onDeviceStateChanged(callback: () => void): Promise<Unsubscribe> {
    return subscribe('device-state-changed', callback);
  }
  static onDefaultDeviceChanged(callback: () => void): Promise<Unsubscribe> {
    return subscribe('default-device-changed', callback);
  }
}
