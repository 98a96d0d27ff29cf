import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_SELECTION_TEXT, useAudioEngine } from '../src/engine/useAudioEngine';
import { FakeBridge, SPEAKER, device, launchBridge, playback, stored } from './fakeBridge';

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function launch() {
  const view = renderHook(() => useAudioEngine());
  await flush();
  return view;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('launch', () => {
  it('sends the three reads and both subscriptions at once, then applies the replies together', async () => {
    const bridge = new FakeBridge();
    const reads = ['get_audio_devices', 'get_playback_state', 'get_settings'].map((cmd) => bridge.hold(cmd));
    const { result } = renderHook(() => useAudioEngine());
    expect(bridge.commands()).toEqual([
      'get_audio_devices',
      'get_playback_state',
      'get_settings',
      'host:event.listen',
      'host:event.listen',
    ]);
    expect(bridge.calls.slice(3).map((c) => c.args.event)).toEqual(['device-state-changed', 'default-device-changed']);

    await act(async () => {
      reads[0][0].resolve([device('a', { is_default: true })]);
      reads[1][0].resolve(playback({ master_volume: 0.4 }));
    });
    expect(result.current.devices).toEqual([]);
    expect(result.current.isLoading).toBe(true);

    await act(async () => reads[2][0].resolve(stored({ theme: 'light' })));
    expect(result.current.devices.map((d) => d.id)).toEqual(['a']);
    expect(result.current.metrics.master_volume).toBe(0.4);
    expect(result.current.settings.theme).toBe('light');
    expect(result.current.isLoading).toBe(false);
  });

  it('keeps every initial value when one read fails and shows why in the banner', async () => {
    launchBridge([device('a')], stored({ theme: 'light' })).fail('get_playback_state', 'engine gone');
    const { result } = await launch();
    expect(result.current.isLoading).toBe(false);
    expect(result.current.devices).toEqual([]);
    expect(result.current.metrics).toEqual(playback({ capture_device: 'Virtual Speakers (Auto)' }));
    expect(result.current.settings.theme).toBe('dark');
    expect(result.current.errorMessage).toBe('engine gone');
    expect(console.error).toHaveBeenCalledWith('Failed to fetch initial state:', 'engine gone');
  });

  it('takes the launch notice down once the device list can be read, and only that notice', async () => {
    // No sound server at launch: the list read fails with the library's text, then the server comes.
    const bridge = launchBridge([device('a')]).fail('get_audio_devices', 'Connection refused');
    const { result } = await launch();
    expect(result.current.errorMessage).toBe('Connection refused');

    bridge.fail('refresh_audio_devices', 'Connection refused');
    await act(async () => bridge.emit('device-state-changed'));
    await flush(300);
    expect(result.current.errorMessage).toBe('Connection refused');

    bridge
      .reply('refresh_audio_devices', [device('a')])
      .reply('get_playback_state', playback({ status: 'playing', active_stream_count: 1 }))
      .reply('get_settings', stored({ theme: 'light' }));
    await act(async () => bridge.emit('device-state-changed'));
    await flush(300);
    expect(result.current.devices.map((d) => d.id)).toEqual(['a']);
    expect(result.current.errorMessage).toBeNull();
    // The routing the host started meanwhile, and the stored settings, reach the page.
    expect(result.current.metrics.status).toBe('playing');
    expect(result.current.settings.theme).toBe('light');

    // A later failure of the user's own action stays up through a refresh.
    bridge.fail('set_master_volume', 'Volume refused');
    await act(async () => result.current.setMasterVolume(0.5));
    await act(async () => bridge.emit('device-state-changed'));
    await flush(300);
    expect(result.current.errorMessage).toBe('Volume refused');
  });

  it('routes twice when the speaker is not the default, each success followed by a refresh', async () => {
    const routed = [{ ...SPEAKER, is_default: true }, device('a')];
    const bridge = launchBridge([SPEAKER, device('a', { is_default: true })]).reply('refresh_audio_devices', routed);
    const routings = bridge.hold('activate_sonaquill_routing');
    const { result } = await launch();
    await flush();
    expect(routings).toHaveLength(2);
    const refreshes = bridge.hold('refresh_audio_devices');
    await act(async () => routings[0].resolve(playback({ status: 'playing', active_stream_count: 1 })));
    expect(refreshes).toHaveLength(1);
    await act(async () => refreshes[0].resolve(routed));
    await act(async () => routings[1].resolve(playback({ status: 'playing', active_stream_count: 1 })));
    expect(refreshes).toHaveLength(2);
    await act(async () => refreshes[1].resolve(routed));
    bridge.release('refresh_audio_devices');
    expect(result.current.metrics.status).toBe('playing');
    expect(result.current.isVirtualDefault).toBe(true);

    // Once per page load: a later change of default does not route again.
    await act(async () => bridge.emit('default-device-changed'));
    bridge.reply('refresh_audio_devices', [SPEAKER, device('a', { is_default: true })]);
    await flush(300);
    expect(result.current.isVirtualDefault).toBe(false);
    expect(bridge.sent('activate_sonaquill_routing')).toHaveLength(2);
  });

  it("keeps the user's choice of default output: no automatic routing follows it in this page load", async () => {
    const direct = [SPEAKER, device('a', { is_default: true })];
    const cases = [
      { what: 'speaker already the default at launch', launch: [{ ...SPEAKER, is_default: true }, device('a')], held: false },
      { what: 'chosen while the launch reads are on their way', launch: direct, held: true },
    ];
    for (const c of cases) {
      const bridge = launchBridge(c.launch).reply('set_default_output_device', null).reply('activate_sonaquill_routing', playback());
      const reads = c.held ? bridge.hold('get_audio_devices') : [];
      const { result, unmount } = await launch();
      bridge.reply('refresh_audio_devices', direct);
      await act(() => result.current.setDefaultOutputDevice('a'));
      for (const read of reads) await act(async () => read.resolve(c.launch));
      await flush(1000);
      expect(bridge.sent('set_default_output_device'), c.what).toHaveLength(1);
      expect(result.current.isVirtualDefault, c.what).toBe(false);
      // Nor does a later change of the device list.
      await act(async () => bridge.emit('default-device-changed'));
      await flush(1000);
      expect(bridge.sent('activate_sonaquill_routing'), c.what).toHaveLength(0);
      unmount();
    }
  });

  it('sends no routing when the speaker already is the default', async () => {
    const bridge = launchBridge([{ ...SPEAKER, is_default: true }, device('a')]);
    await launch();
    await flush(1000);
    expect(bridge.sent('activate_sonaquill_routing')).toHaveLength(0);
  });

  it('routes at launch only on the launch test, but automatic routing follows the virtual-device test', async () => {
    // "AudioRelay" passes the virtual-device test but not the launch test.
    const relay = device('relay', { name: 'AudioRelay Output', device_type: 'unknown' });
    const bridge = launchBridge([relay]).reply('activate_sonaquill_routing', playback());
    await launch();
    await flush();
    expect(bridge.sent('activate_sonaquill_routing')).toHaveLength(1);
  });

  it('logs a failed launch routing; the automatic routing shows its failure', async () => {
    const bridge = launchBridge([SPEAKER]).fail('activate_sonaquill_routing', 'Routing failed: no speaker');
    const { result } = await launch();
    await flush();
    expect(console.error).toHaveBeenCalledWith('Auto routing on launch error:', 'Routing failed: no speaker');
    // The automatic routing is a user-visible action: its failure is shown.
    expect(bridge.sent('activate_sonaquill_routing')).toHaveLength(2);
    expect(result.current.errorMessage).toBe('Routing failed: no speaker');
  });
});

describe('endpoint events and refreshes', () => {
  it('turns a burst of events into one refresh 300 ms after the last', async () => {
    const bridge = launchBridge([device('a')]);
    await launch();
    for (const event of ['device-state-changed', 'default-device-changed', 'device-state-changed']) {
      await act(async () => bridge.emit(event));
      await flush(100);
    }
    await flush(199);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(0);
    await flush(1);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(1);
  });

  it('sends no second refresh while one waits for its reply, and does not repeat it later', async () => {
    const bridge = launchBridge([device('a')]);
    const { result } = await launch();
    const pending = bridge.hold('refresh_audio_devices');
    let first: Promise<unknown> = Promise.resolve();
    await act(async () => {
      first = result.current.refreshDevices();
    });
    let second: unknown;
    await act(async () => {
      second = await result.current.refreshDevices();
    });
    expect(second).toEqual([]);
    await act(async () => bridge.emit('device-state-changed'));
    await flush(300);
    expect(pending).toHaveLength(1);

    await act(async () => {
      pending[0].resolve([device('b')]);
      await first;
    });
    await flush(1000);
    expect(pending).toHaveLength(1);
    expect(result.current.devices.map((d) => d.id)).toEqual(['b']);
  });

  it('shows a failed refresh in the banner and returns an empty list', async () => {
    const bridge = launchBridge([device('a')]);
    const { result } = await launch();
    bridge.fail('refresh_audio_devices', 'Audio device error: Failed to enum audio endpoints');
    let list: unknown;
    await act(async () => {
      list = await result.current.refreshDevices();
    });
    expect(list).toEqual([]);
    expect(result.current.devices.map((d) => d.id)).toEqual(['a']);
    expect(result.current.errorMessage).toBe('Audio device error: Failed to enum audio endpoints');
  });

  it('ends both subscriptions and the pending refresh when the page is torn down', async () => {
    const bridge = launchBridge([device('a')]);
    const { unmount } = await launch();
    await act(async () => bridge.emit('device-state-changed'));
    unmount();
    await flush(1000);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(0);
    expect(bridge.sent('host:event.unlisten').map((c) => c.args.event).sort()).toEqual([
      'default-device-changed',
      'device-state-changed',
    ]);
  });
});

describe('playback', () => {
  it('polls while playing, merging only the level, the stream count and the capture device', async () => {
    const bridge = launchBridge([device('a', { is_selected: true })]).reply(
      'start_playback',
      playback({ status: 'playing', active_stream_count: 1, master_volume: 0.9 }),
    );
    const { result } = await launch();
    await act(() => result.current.togglePlayback());
    expect(result.current.metrics.status).toBe('playing');

    bridge.reply(
      'get_playback_state',
      playback({ status: 'stopped', input_level: 0.4, active_stream_count: 3, capture_device: 'Line In', master_volume: 0.1 }),
    );
    const polls = () => bridge.sent('get_playback_state').length - 1; // minus the launch read
    await flush(79);
    expect(polls()).toBe(0);
    await flush(1);
    expect(polls()).toBe(1);
    expect(result.current.metrics).toMatchObject({
      status: 'playing',
      input_level: 0.4,
      active_stream_count: 3,
      capture_device: 'Line In',
      master_volume: 0.9,
    });
    await flush(80);
    expect(polls()).toBe(2);

    // A reply still in flight when the status changes is dropped, and the poll stops.
    const inFlight = bridge.hold('get_playback_state');
    await flush(80);
    bridge.reply('pause_playback', playback({ status: 'paused', input_level: 0 }));
    await act(() => result.current.togglePlayback());
    expect(result.current.metrics.status).toBe('paused');
    await act(async () => inFlight[0].resolve(playback({ input_level: 0.9 })));
    bridge.release('get_playback_state');
    await flush(1000);
    expect(result.current.metrics.input_level).toBe(0);
    expect(inFlight).toHaveLength(1);
  });

  it('sends no poll once the pause reply has come, even before React has run the poll effect again', async () => {
    const bridge = launchBridge([device('a', { is_selected: true })]).reply('start_playback', playback({ status: 'playing' }));
    const { result } = await launch();
    await act(() => result.current.togglePlayback());
    const polls = () => bridge.sent('get_playback_state').length;
    await flush(80);
    const beforePause = polls();
    const pauses = bridge.hold('pause_playback');
    await act(async () => void result.current.togglePlayback());
    // The pause reply lands while the next poll's timer is due, and the timer fires before
    // React renders (act defers the render to its end), as a busy page's event loop may do.
    await act(async () => {
      pauses[0].resolve(playback({ status: 'paused' }));
      for (let i = 0; i < 10; ++i) await Promise.resolve();
      vi.advanceTimersByTime(80);
    });
    expect(polls()).toBe(beforePause);
    await flush(1000);
    expect(polls()).toBe(beforePause);
    expect(result.current.metrics.status).toBe('paused');
  });

  it('rests the poll while the window is hidden and takes it up again when shown', async () => {
    const bridge = launchBridge([device('a', { is_selected: true })]).reply('start_playback', playback({ status: 'playing' }));
    const { result } = await launch();
    await act(() => result.current.togglePlayback());
    const polls = () => bridge.sent('get_playback_state').length;
    const shown = vi.spyOn(document, 'visibilityState', 'get');
    try {
      await flush(160);
      const beforeHiding = polls();
      shown.mockReturnValue('hidden');
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      await flush(2000);
      expect(polls()).toBe(beforeHiding);

      shown.mockReturnValue('visible');
      await act(async () => void document.dispatchEvent(new Event('visibilitychange')));
      await flush(80);
      expect(polls()).toBe(beforeHiding + 1);
    } finally {
      shown.mockRestore();
    }
  });

  it('asks for a selection before starting; a hidden selected device counts', async () => {
    const bridge = launchBridge([device('a'), { ...SPEAKER, is_default: true }]).reply('start_playback', playback({ status: 'playing' }));
    const { result } = await launch();
    await act(() => result.current.togglePlayback());
    expect(result.current.errorMessage).toBe(NO_SELECTION_TEXT);
    expect(bridge.sent('start_playback')).toHaveLength(0);

    bridge.reply('refresh_audio_devices', [device('a'), { ...SPEAKER, is_default: true, is_selected: true }]);
    await act(() => result.current.refreshDevices());
    await act(() => result.current.togglePlayback());
    expect(bridge.sent('start_playback')).toHaveLength(1);
    expect(result.current.errorMessage).toBeNull();
  });

  it('shows a failed transport command in the banner', async () => {
    launchBridge([device('a', { is_selected: true })]).fail('start_playback', 'Audio stream initialization failed: x');
    const { result } = await launch();
    await act(() => result.current.togglePlayback());
    expect(result.current.errorMessage).toBe('Audio stream initialization failed: x');
    expect(result.current.metrics.status).toBe('stopped');
  });
});

describe('device actions', () => {
  it('rolls back only the failed toggle, each to its own device state', async () => {
    const bridge = launchBridge([
      device('a', { is_selected: true, is_active_streaming: true }),
      device('b'),
    ]);
    const { result } = await launch();
    const deselects = bridge.hold('deselect_output_device');
    const selects = bridge.hold('select_output_device');
    await act(async () => {
      void result.current.toggleDeviceSelection('a');
      void result.current.toggleDeviceSelection('b');
    });
    expect(result.current.devices.map((d) => [d.is_selected, d.is_active_streaming])).toEqual([
      [false, false],
      [true, false],
    ]);
    await act(async () => {
      deselects[0].reject('Audio device error: a is gone');
      selects[0].resolve(null);
    });
    expect(result.current.devices.map((d) => [d.is_selected, d.is_active_streaming])).toEqual([
      [true, true],
      [true, false],
    ]);
    expect(result.current.errorMessage).toBe('Audio device error: a is gone');
  });

  it('does nothing for a device that is not in the list', async () => {
    const bridge = launchBridge([device('a')]);
    const { result } = await launch();
    await act(() => result.current.toggleDeviceSelection('zz'));
    await act(() => result.current.toggleDeviceMute('zz'));
    expect(bridge.commands().filter((c) => !c.startsWith('get_') && !c.startsWith('host:'))).toEqual([]);
  });

  it.each([
    ['volume above 1', (e: ReturnType<typeof useAudioEngine>) => e.setDeviceVolume('a', 1.2), 'set_device_volume', { deviceId: 'a', volume: 1 }, { software_volume: 1 }],
    ['negative volume', (e: ReturnType<typeof useAudioEngine>) => e.setDeviceVolume('a', -0.1), 'set_device_volume', { deviceId: 'a', volume: 0 }, { software_volume: 0 }],
    ['delay above 500', (e: ReturnType<typeof useAudioEngine>) => e.setDeviceDelay('a', 620), 'set_device_delay', { deviceId: 'a', delayMs: 500 }, { sync_delay_ms: 500 }],
    ['negative delay', (e: ReturnType<typeof useAudioEngine>) => e.setDeviceDelay('a', -20), 'set_device_delay', { deviceId: 'a', delayMs: 0 }, { sync_delay_ms: 0 }],
  ])('clamps a %s before showing and sending it', async (_what, act_, cmd, args, shown) => {
    const bridge = launchBridge([device('a', { software_volume: 0.5, sync_delay_ms: 40 })]).reply(cmd, null);
    const { result } = await launch();
    await act(() => act_(result.current));
    expect(bridge.sent(cmd).map((c) => c.args)).toEqual([args]);
    expect(result.current.devices[0]).toMatchObject(shown);
  });

  it('clamps the master volume and takes the reply', async () => {
    const bridge = launchBridge([]).reply('set_master_volume', playback({ master_volume: 1, status: 'paused' }));
    const { result } = await launch();
    await act(() => result.current.setMasterVolume(1.7));
    expect(bridge.sent('set_master_volume')[0].args).toEqual({ volume: 1 });
    expect(result.current.metrics.status).toBe('paused');
  });

  it('keeps a failed volume change on the page and shows the failure', async () => {
    launchBridge([device('a', { software_volume: 0.5 })]).fail('set_device_volume', 'Audio device error: no a');
    const { result } = await launch();
    await act(() => result.current.setDeviceVolume('a', 0.3));
    expect(result.current.devices[0].software_volume).toBe(0.3);
    expect(result.current.errorMessage).toBe('Audio device error: no a');
  });

  it('stores the chosen profile and only warns when the command fails', async () => {
    launchBridge([device('a')]).fail('set_device_audio_effect', 'refused');
    const { result } = await launch();
    await act(() => result.current.setDeviceAudioEffect('a', 'bass_boost'));
    expect(result.current.devices[0].audio_effect).toBe('bass_boost');
    expect(localStorage.getItem('sonaquill_effect_a')).toBe('bass_boost');
    expect(result.current.errorMessage).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('Set audio effect notice:', 'refused');
  });

  it('shows a test for 2600 ms after its answer; an earlier test does not clear a later one', async () => {
    const bridge = launchBridge([device('a'), device('b')]);
    const { result } = await launch();
    const tests = bridge.hold('test_output_device');
    await act(async () => void result.current.testDevice('a'));
    await act(async () => tests[0].resolve(null));
    await flush(1000);
    await act(async () => void result.current.testDevice('b'));
    expect(result.current.testingDeviceId).toBe('b');
    await flush(500);
    await act(async () => tests[1].resolve(null));
    await flush(1100); // a's timer fires
    expect(result.current.testingDeviceId).toBe('b');
    await flush(1499);
    expect(result.current.testingDeviceId).toBe('b');
    await flush(1);
    expect(result.current.testingDeviceId).toBeNull();
  });
});

describe('system actions', () => {
  it('polls for the installed speaker at most 15 times, every 2000 ms', async () => {
    const bridge = launchBridge([device('a')]).reply('install_virtual_speaker_driver', null);
    const { result } = await launch();
    bridge.fail('refresh_audio_devices', 'Audio device error: busy');
    await act(() => result.current.installVirtualSpeakerDriver());
    await flush(1999);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(0);
    await flush(1);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(1);
    await flush(60_000);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(15);
    expect(result.current.errorMessage).toBeNull();
  });

  it('routes once from the install poll when the speaker shows up', async () => {
    const bridge = launchBridge([device('a', { is_default: true })])
      .reply('install_virtual_speaker_driver', null)
      .reply('activate_sonaquill_routing', playback({ status: 'playing' }));
    const { result } = await launch();
    let attempt = 0;
    bridge.on('refresh_audio_devices', () => {
      attempt += 1;
      if (attempt < 3) return [device('a', { is_default: true })];
      // Already the default: only the poll routes, not the automatic routing.
      return [device('a'), { ...SPEAKER, is_default: true }];
    });
    await act(() => result.current.installVirtualSpeakerDriver());
    await flush(30_000);
    expect(bridge.sent('activate_sonaquill_routing')).toHaveLength(1);
    expect(attempt).toBe(4); // three attempts and the refresh after routing
    expect(result.current.metrics.status).toBe('playing');
    expect(result.current.isVirtualDefault).toBe(true);
  });

  it('refreshes 3000 ms after the speaker is configured', async () => {
    const bridge = launchBridge([device('a')]).reply('configure_virtual_speaker_name', null);
    const { result } = await launch();
    await act(() => result.current.configureVirtualSpeakerName());
    await flush(2999);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(0);
    await flush(1);
    expect(bridge.sent('refresh_audio_devices')).toHaveLength(1);
  });

  it('takes the stored record as the settings and shows a failed save', async () => {
    const bridge = launchBridge([]).on('update_settings', (args) => ({ ...(args.newSettings as object), master_volume: 0.5 }));
    const { result } = await launch();
    await act(() => result.current.updateSettings(stored({ theme: 'light' })));
    expect(result.current.settings).toMatchObject({ theme: 'light', master_volume: 0.5 });
    bridge.fail('update_settings', 'Settings error: Failed to write settings.json: denied');
    await act(() => result.current.updateSettings(stored()));
    expect(result.current.errorMessage).toBe('Settings error: Failed to write settings.json: denied');
    expect(result.current.settings.theme).toBe('light');
  });
});
