import { describe, expect, it } from 'vitest';
import { AudioApi, DESKTOP_MODE_TEXT } from '../src/engine/audioApi';
import { displayText, hasDesktopBridge, listenEvent, openExternalLink } from '../src/engine/bridge';
import { FakeBridge, playback, stored } from './fakeBridge';

type Row = [string, () => Promise<unknown>, string, Record<string, unknown>];

// Every method, the command it names and the arguments it sends.
const METHODS: Row[] = [
  ['getAudioDevices', () => AudioApi.getAudioDevices(), 'get_audio_devices', {}],
  ['refreshAudioDevices', () => AudioApi.refreshAudioDevices(), 'refresh_audio_devices', {}],
  ['selectOutputDevice', () => AudioApi.selectOutputDevice('a'), 'select_output_device', { deviceId: 'a' }],
  ['deselectOutputDevice', () => AudioApi.deselectOutputDevice('a'), 'deselect_output_device', { deviceId: 'a' }],
  ['selectAllDevices', () => AudioApi.selectAllDevices(), 'select_all_devices', {}],
  ['deselectAllDevices', () => AudioApi.deselectAllDevices(), 'deselect_all_devices', {}],
  ['setDeviceVolume', () => AudioApi.setDeviceVolume('a', 0.25), 'set_device_volume', { deviceId: 'a', volume: 0.25 }],
  ['setDeviceMute', () => AudioApi.setDeviceMute('a', true), 'set_device_mute', { deviceId: 'a', mute: true }],
  ['setDeviceDelay', () => AudioApi.setDeviceDelay('a', 120), 'set_device_delay', { deviceId: 'a', delayMs: 120 }],
  ['setDeviceAudioEffect', () => AudioApi.setDeviceAudioEffect('a', 'studio'), 'set_device_audio_effect', { deviceId: 'a', effect: 'studio' }],
  ['setMasterVolume', () => AudioApi.setMasterVolume(0.5), 'set_master_volume', { volume: 0.5 }],
  ['setMasterMute', () => AudioApi.setMasterMute(true), 'set_master_mute', { mute: true }],
  ['setToneType', () => AudioApi.setToneType('sine440'), 'set_tone_type', { toneType: 'sine440' }],
  ['startPlayback', () => AudioApi.startPlayback(), 'start_playback', {}],
  ['pausePlayback', () => AudioApi.pausePlayback(), 'pause_playback', {}],
  ['resumePlayback', () => AudioApi.resumePlayback(), 'resume_playback', {}],
  ['stopPlayback', () => AudioApi.stopPlayback(), 'stop_playback', {}],
  ['testOutputDevice', () => AudioApi.testOutputDevice('a'), 'test_output_device', { deviceId: 'a' }],
  ['getPlaybackState', () => AudioApi.getPlaybackState(), 'get_playback_state', {}],
  ['setCaptureDevice', () => AudioApi.setCaptureDevice('Mic'), 'set_capture_device', { deviceName: 'Mic' }],
  ['openWindowsSoundSettings', () => AudioApi.openWindowsSoundSettings(), 'open_windows_sound_settings', {}],
  ['setDefaultOutputDevice', () => AudioApi.setDefaultOutputDevice('a'), 'set_default_output_device', { deviceId: 'a' }],
  ['activateSonaquillRouting', () => AudioApi.activateSonaquillRouting(), 'activate_sonaquill_routing', {}],
  ['configureVirtualSpeakerName', () => AudioApi.configureVirtualSpeakerName(), 'configure_virtual_speaker_name', {}],
  ['installVirtualSpeakerDriver', () => AudioApi.installVirtualSpeakerDriver(), 'install_virtual_speaker_driver', {}],
  ['getSettings', () => AudioApi.getSettings(), 'get_settings', {}],
  ['updateSettings', () => AudioApi.updateSettings(stored({ theme: 'light' })), 'update_settings', { newSettings: stored({ theme: 'light' }) }],
];

const RETURNS_NOTHING = new Set([
  'selectOutputDevice', 'deselectOutputDevice', 'selectAllDevices', 'deselectAllDevices', 'setDeviceVolume',
  'setDeviceMute', 'setDeviceDelay', 'setDeviceAudioEffect', 'testOutputDevice', 'openWindowsSoundSettings',
  'setDefaultOutputDevice', 'configureVirtualSpeakerName', 'installVirtualSpeakerDriver',
]);

describe('AudioApi with the desktop bridge', () => {
  it.each(METHODS)('%s sends %s with its arguments', async (name, call, cmd, args) => {
    const bridge = new FakeBridge().on(cmd, () => ({ answer: cmd }));
    const result = await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
    expect(result).toEqual(RETURNS_NOTHING.has(name) ? undefined : { answer: cmd });
  });

  it('rejects with the native text unchanged, and displayText shows it as is', async () => {
    const text = 'Audio stream initialization failed: Failed to build stream for USB DAC: gone';
    new FakeBridge().fail('test_output_device', text);
    const failure = await AudioApi.testOutputDevice('usb').catch((e: unknown) => e);
    expect(failure).toBe(text);
    expect(displayText(failure)).toBe(text);
  });

  it('passes the host decoding refusal through', async () => {
    const text = 'invalid args `delayMs` for command `set_device_delay`: invalid type: floating point `1.5`, expected u32';
    new FakeBridge().fail('set_device_delay', text);
    await expect(AudioApi.setDeviceDelay('a', 1.5)).rejects.toBe(text);
  });

  it('subscribes through the host and calls back with no argument for every event', async () => {
    const bridge = new FakeBridge();
    const seen: unknown[][] = [];
    const unsubscribe = await AudioApi.onDeviceStateChanged((...args: unknown[]) => seen.push(args));
    expect(bridge.calls).toEqual([
      { cmd: 'host:event.listen', args: { event: 'device-state-changed', target: 'any', handler: expect.any(Number) } },
    ]);
    bridge.emit('device-state-changed');
    bridge.emit('default-device-changed');
    bridge.emit('device-state-changed');
    expect(seen).toEqual([[], []]);

    await unsubscribe();
    bridge.emit('device-state-changed');
    expect(seen).toHaveLength(2);
    // The page-side listener goes before the host is told.
    expect(bridge.hostLog).toEqual([
      expect.stringMatching(/^unregister device-state-changed \d+$/),
      expect.stringMatching(/^unlisten device-state-changed \d+$/),
    ]);
  });

  it('opens links through the host and rejects when the host refuses', async () => {
    const bridge = new FakeBridge().on('host:opener.open_url', (args) => {
      if (!String(args.url).startsWith('https://')) throw 'Not allowed to open url';
      return null;
    });
    await expect(openExternalLink('https://sonaquill.app/')).resolves.toBeNull();
    await expect(openExternalLink('file:///etc/passwd')).rejects.toBe('Not allowed to open url');
    expect(bridge.sent('host:opener.open_url').map((c) => c.args)).toEqual([
      { url: 'https://sonaquill.app/' },
      { url: 'file:///etc/passwd' },
    ]);
  });
});

describe('AudioApi in a plain browser', () => {
  it('has no bridge and answers with placeholders', async () => {
    expect(hasDesktopBridge()).toBe(false);
    expect(await AudioApi.getAudioDevices()).toEqual([]);
    expect(await AudioApi.refreshAudioDevices()).toEqual([]);
    expect(await AudioApi.getPlaybackState()).toEqual(
      playback({ master_volume: 0.8, capture_device: 'Virtual Speakers (Auto)' }),
    );
    const defaults = await AudioApi.getSettings();
    expect(defaults).toEqual({
      selected_device_ids: [],
      device_volumes: {},
      device_mutes: {},
      device_delays: {},
      master_volume: 1,
      master_mute: false,
      tone_type: 'system_loopback',
      theme: 'dark',
      auto_reconnect: true,
    });
    expect('buffer_size_frames' in defaults).toBe(false);
    const given = stored({ theme: 'light' });
    expect(await AudioApi.updateSettings(given)).toBe(given);
    expect(await AudioApi.setMasterVolume(0.3)).toBeNull();
    expect(await AudioApi.selectOutputDevice('a')).toBeUndefined();
  });

  it.each([
    ['pausePlayback', () => AudioApi.pausePlayback()],
    ['resumePlayback', () => AudioApi.resumePlayback()],
    ['stopPlayback', () => AudioApi.stopPlayback()],
    ['testOutputDevice', () => AudioApi.testOutputDevice('a')],
    ['activateSonaquillRouting', () => AudioApi.activateSonaquillRouting()],
  ])('%s rejects with the desktop-mode text', async (_name, call) => {
    const failure = await call().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(displayText(failure)).toBe(DESKTOP_MODE_TEXT);
  });

  it('startPlayback adds the development-mode hint', async () => {
    const text = displayText(await AudioApi.startPlayback().catch((e: unknown) => e));
    expect(text).toMatch(/^Native audio requires running in desktop mode \(.*npm run dev.*\)$/);
  });

  it('gives subscriptions that do nothing, and listening without a bridge fails', async () => {
    const unsubscribe = await AudioApi.onDefaultDeviceChanged(() => {});
    await expect(unsubscribe()).resolves.toBeUndefined();
    await expect(listenEvent('device-state-changed', () => {})).rejects.toBeInstanceOf(Error);
    await expect(openExternalLink('https://sonaquill.app/')).rejects.toBeInstanceOf(Error);
  });
});

describe('displayText', () => {
  it.each([
    ['a native text', 'Audio device error: gone', 'Audio device error: gone'],
    ['an error object', new Error('page failure'), 'page failure'],
    ['an object with a message', { message: 'shaped like an error' }, 'shaped like an error'],
    ['anything else', 42, '42'],
  ])('shows %s', (_what, failure, text) => {
    expect(displayText(failure)).toBe(text);
  });
});
