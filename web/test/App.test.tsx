import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../src/components/App';
import { resolveTheme } from '../src/engine/theme';
import { FakeBridge, SPEAKER, device, launchBridge, playback, stored } from './fakeBridge';

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const SEEN = () => localStorage.setItem('sonaquill_has_seen_guide', 'true');

async function renderApp() {
  const view = render(<App />);
  await flush();
  return view;
}

const cards = () => [...document.querySelectorAll<HTMLElement>('[data-ui="device-card"]')];
const card = (name: string) => cards().find((c) => c.textContent?.includes(name))!;
const header = () => document.querySelector<HTMLElement>('[data-ui="app-header"]')!;
const selectionCommands = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.cmd.endsWith('select_output_device')).map((c) => `${c.cmd} ${c.args.deviceId}`);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('device grid', () => {
  it('hides virtual devices and counts only the visible ones', async () => {
    SEEN();
    launchBridge([
      { ...SPEAKER, is_default: true, is_selected: true },
      device('cable', { name: 'CABLE Input (VB-Audio)', device_type: 'unknown', is_selected: true }),
      device('relay', { name: 'AudioRelay Speaker', device_type: 'unknown' }),
      device('a', { name: 'Desk Speakers', is_selected: true }),
      device('b', { name: 'USB DAC', device_type: 'usb' }),
    ]);
    await renderApp();
    expect(cards().map((c) => c.querySelector('[title]')?.getAttribute('title'))).toEqual(['Desk Speakers', 'USB DAC']);
    expect(header().textContent).toContain('Outputs: 1/2');
  });

  it('shows the empty panel, no all-devices button and 0/0 when every device is hidden', async () => {
    SEEN();
    launchBridge([{ ...SPEAKER, is_default: true }]);
    await renderApp();
    expect(screen.getByText('No Audio Output Endpoints Detected')).toBeTruthy();
    expect(screen.queryByText('Broadcast to All')).toBeNull();
    expect(header().textContent).toContain('Outputs: 0/0');
  });

  it('shows the loading panel until the launch reads have answered', async () => {
    SEEN();
    const bridge = launchBridge([device('a')]);
    const held = bridge.hold('get_settings');
    await renderApp();
    expect(screen.getByText('Enumerating Windows Core Audio endpoints...')).toBeTruthy();
    await act(async () => held[0].resolve(stored()));
    expect(screen.queryByText('Enumerating Windows Core Audio endpoints...')).toBeNull();
    expect(cards()).toHaveLength(1);
  });

  it.each([
    ['all visible selected: one deselect per visible device', true, 'Disconnect All', ['deselect_output_device a', 'deselect_output_device b']],
    ['one unselected: one select for it only', false, 'Broadcast to All', ['select_output_device b']],
  ])('all-devices button, %s', async (_what, bSelected, label, sent) => {
    SEEN();
    const bridge = launchBridge([
      { ...SPEAKER, is_default: true, is_selected: false },
      device('a', { is_selected: true }),
      device('b', { is_selected: bSelected }),
    ])
      .reply('select_output_device', null)
      .reply('deselect_output_device', null);
    await renderApp();
    fireEvent.click(screen.getByText(label));
    await flush();
    expect(selectionCommands(bridge)).toEqual(sent);
  });
});

describe('device card', () => {
  async function oneCard(more = {}) {
    SEEN();
    const bridge = launchBridge([device('a', { name: 'Desk Speakers', ...more })])
      .reply('select_output_device', null)
      .reply('deselect_output_device', null)
      .reply('set_device_volume', null)
      .reply('set_device_mute', null)
      .reply('set_device_delay', null)
      .reply('set_device_audio_effect', null)
      .reply('test_output_device', null);
    await renderApp();
    return { bridge, el: card('Desk Speakers') };
  }

  it('toggles the selection on a click of the card body', async () => {
    const { bridge, el } = await oneCard();
    fireEvent.click(within(el).getByText('Acoustic Profile'));
    await flush();
    expect(selectionCommands(bridge)).toEqual(['select_output_device a']);
    expect(within(card('Desk Speakers')).getByText('ACTIVE')).toBeTruthy();
  });

  it('leaves the selection alone on clicks of its controls and inside the open drawer', async () => {
    const { bridge, el } = await oneCard({ is_selected: true });
    fireEvent.click(within(el).getByText('Sync Offset:'));
    const targets = [
      within(el).getByLabelText('Output gain'),
      within(el).getByText('Bass'),
      within(el).getByTitle('Mute Device'),
      within(el).getByTitle('Play an isolated 3-second test chime on this output only'),
      within(el).getByText('Delay Compensation'),
      within(el).getByLabelText('Sync delay'),
    ];
    for (const target of targets) fireEvent.click(target);
    await flush();
    expect(selectionCommands(bridge)).toEqual([]);
    expect(bridge.commands()).toContain('set_device_audio_effect');
    expect(bridge.commands()).toContain('test_output_device');

    // The status pill toggles through its own handler, once.
    fireEvent.click(within(el).getByTitle('Click to disconnect this output'));
    await flush();
    expect(selectionCommands(bridge)).toEqual(['deselect_output_device a']);
  });

  it('disables volume, mute and profile of an unselected card; test and delay still work', async () => {
    const { bridge, el } = await oneCard();
    expect((within(el).getByLabelText('Output gain') as HTMLInputElement).disabled).toBe(true);
    expect((within(el).getByTitle('Mute Device') as HTMLButtonElement).disabled).toBe(true);
    for (const label of ['Studio', '3D', 'Bass', 'Concert', 'Vocal']) {
      expect(within(el).getByText(label, { selector: 'button' }).hasAttribute('disabled')).toBe(true);
    }
    fireEvent.click(within(el).getByTitle('Play an isolated 3-second test chime on this output only'));
    fireEvent.click(within(el).getByText('Sync Offset:'));
    fireEvent.change(within(el).getByLabelText('Sync delay'), { target: { value: '120' } });
    await flush();
    expect(bridge.sent('test_output_device')).toHaveLength(1);
    expect(bridge.sent('set_device_delay').map((c) => c.args)).toEqual([{ deviceId: 'a', delayMs: 120 }]);
    expect(within(card('Desk Speakers')).getByText('120 ms', { selector: 'b' })).toBeTruthy();
  });

  it('sends each volume change and shows the percentage', async () => {
    const { bridge, el } = await oneCard({ is_selected: true });
    fireEvent.change(within(el).getByLabelText('Output gain'), { target: { value: '0.35' } });
    await flush();
    expect(bridge.sent('set_device_volume').map((c) => c.args)).toEqual([{ deviceId: 'a', volume: 0.35 }]);
    expect(within(card('Desk Speakers')).getByText('35%')).toBeTruthy();
  });

  it.each([
    ['six channels at 44.1 kHz', { channels: 6, sample_rate: 44100, device_type: 'hdmidisplayport' }, 'Hdmidisplayport • 6ch • 44.1kHz'],
    ['stereo at 48 kHz', {}, 'Auxline • Stereo • 48.0kHz'],
    ['mono without a rate', { channels: 1, sample_rate: 0, device_type: 'bluetooth' }, 'Bluetooth • Mono'],
  ])('describes %s', async (_what, more, text) => {
    const { el } = await oneCard(more);
    expect(within(el).getByText(text)).toBeTruthy();
  });

  it.each([
    ['hidden without a hardware volume', { system_volume: null, system_mute: null }, null],
    ['with the hardware mute', { system_volume: 0.5, system_mute: true }, 'Windows HW Endpoint Volume: 50% (HW Muted)'],
    ['without it', { system_volume: 0.25, system_mute: false }, 'Windows HW Endpoint Volume: 25%'],
  ])('hardware volume line %s', async (_what, more, text) => {
    const { el } = await oneCard(more);
    fireEvent.click(within(el).getByText('Sync Offset:'));
    const line = el.querySelector('[data-ui="hw-volume"]');
    expect(line?.textContent?.trim() ?? null).toBe(text);
  });
});

describe('theme', () => {
  it.each([
    ['the settings theme wins', 'light', 'dark', 'light'],
    ['an empty settings theme takes the stored one', '', 'midnight', 'midnight'],
    ['nothing stored gives dark', '', null, 'dark'],
    ['an empty stored theme gives dark', '', '', 'dark'],
  ])('%s', (_what, settingsTheme, storedTheme, expected) => {
    expect(resolveTheme(settingsTheme, storedTheme)).toBe(expected);
  });

  it('starts dark and takes the stored theme once the settings have answered', async () => {
    SEEN();
    const bridge = launchBridge([device('a')], stored({ theme: 'light' }));
    const held = bridge.hold('get_settings');
    await renderApp();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('sonaquill_theme')).toBe('dark');
    await act(async () => held[0].resolve(stored({ theme: 'light' })));
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(localStorage.getItem('sonaquill_theme')).toBe('light');
  });
});

describe('first-run guide', () => {
  const guide = () => document.querySelector<HTMLElement>('[data-ui="guide-modal"]');

  it('opens at the first start, ignores Escape and outside clicks, and is remembered once finished', async () => {
    launchBridge([device('a')]);
    const view = await renderApp();
    expect(within(guide()!).getByText('Welcome to Sonaquill')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(guide()!.parentElement!);
    expect(guide()).not.toBeNull();

    for (let step = 1; step < 5; step++) fireEvent.click(screen.getByText('Next'));
    expect(within(guide()!).getByText('Step 5 of 5')).toBeTruthy();
    fireEvent.click(screen.getByText('Start Audio Routing'));
    expect(guide()).toBeNull();
    expect(localStorage.getItem('sonaquill_has_seen_guide')).toBe('true');

    // Reopened from the header, it shows the step where it was left.
    fireEvent.click(within(header()).getByTitle('Interactive First-Time User Guide'));
    expect(within(guide()!).getByText('Step 5 of 5')).toBeTruthy();
    view.unmount();

    render(<App />);
    await flush();
    expect(guide()).toBeNull();
  });

  it('leaves through the settings button without being remembered', async () => {
    launchBridge([device('a')]);
    await renderApp();
    fireEvent.click(screen.getByText('Next'));
    fireEvent.click(screen.getByText('Open Audio Routing in Settings'));
    expect(guide()).toBeNull();
    expect(document.querySelector('[data-ui="modal"]')).not.toBeNull();
    expect(localStorage.getItem('sonaquill_has_seen_guide')).toBeNull();
  });

  it('jumps to a step from its progress segment', async () => {
    launchBridge([device('a')]);
    await renderApp();
    fireEvent.click(screen.getByTitle('Go to step 4'));
    expect(within(guide()!).getByText('Hit Play & Watch Audio Waves')).toBeTruthy();
    expect(screen.getByText('Previous')).toBeTruthy();
  });
});

describe('preferences', () => {
  const dialog = () => document.querySelector<HTMLElement>('[data-ui="modal"]');

  async function openPreferences(bridge: FakeBridge) {
    SEEN();
    await renderApp();
    fireEvent.click(within(header()).getByTitle('Audio Routing & Virtual Driver Settings'));
    return bridge;
  }

  it('saves the settings as the native side holds them now, with the two values of the dialog', async () => {
    const bridge = await openPreferences(
      launchBridge([device('a')], stored({ theme: 'dark' })).on('update_settings', (args) => args.newSettings),
    );
    fireEvent.click(within(dialog()!).getByText('Studio Light'));
    expect(document.documentElement.dataset.theme).toBe('light');
    fireEvent.click(within(dialog()!).getByRole('checkbox'));
    // Changed since the launch read: the save must keep these.
    bridge.reply('get_settings', stored({ selected_device_ids: ['a'], device_volumes: { a: 0.35 }, master_volume: 0.7 }));
    fireEvent.click(within(dialog()!).getByText('Save Preferences'));
    expect(within(dialog()!).getByText('Saved!')).toBeTruthy();
    await flush();
    expect(bridge.sent('update_settings').map((c) => c.args.newSettings)).toEqual([
      stored({
        selected_device_ids: ['a'],
        device_volumes: { a: 0.35 },
        master_volume: 0.7,
        theme: 'light',
        auto_reconnect: false,
      }),
    ]);
    await flush(499);
    expect(dialog()).not.toBeNull();
    await flush(1);
    expect(dialog()).toBeNull();
  });

  it('says Saved! and closes when the save fails; the banner then shows why', async () => {
    await openPreferences(launchBridge([device('a')]).fail('update_settings', 'Settings error: disk full'));
    fireEvent.click(within(dialog()!).getByText('Save Preferences'));
    expect(within(dialog()!).getByText('Saved!')).toBeTruthy();
    await flush(500);
    expect(dialog()).toBeNull();
    expect(screen.getByRole('alert').textContent).toContain('Settings error: disk full');
  });

  it('keeps a previewed theme after Cancel, and marks the stored one at the next opening', async () => {
    const bridge = await openPreferences(launchBridge([device('a')]));
    fireEvent.click(within(dialog()!).getByText('Studio Light'));
    fireEvent.click(within(dialog()!).getByText('Cancel'));
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(localStorage.getItem('sonaquill_theme')).toBe('light');
    expect(bridge.sent('update_settings')).toHaveLength(0);
    fireEvent.click(within(header()).getByTitle('Audio Routing & Virtual Driver Settings'));
    expect(within(dialog()!).getByText('Studio Dark').closest('button')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('keeps its working values through a settings reply while open, and takes the reply at the next opening', async () => {
    const bridge = launchBridge([device('a')]);
    const held = bridge.hold('get_settings');
    await openPreferences(bridge);
    const pressed = (name: string) => within(dialog()!).getByText(name).closest('button')!.getAttribute('aria-pressed');
    const reconnect = () => within(dialog()!).getByRole<HTMLInputElement>('checkbox').checked;
    expect([pressed('Studio Dark'), reconnect()]).toEqual(['true', true]);
    await act(async () => held[0].resolve(stored({ theme: 'light', auto_reconnect: false })));
    expect([pressed('Studio Dark'), reconnect()]).toEqual(['true', true]);
    fireEvent.click(within(dialog()!).getByText('Cancel'));
    fireEvent.click(within(header()).getByTitle('Audio Routing & Virtual Driver Settings'));
    expect([pressed('Studio Light'), reconnect()]).toEqual(['true', false]);
  });

  it.each([
    ['no speaker', [device('a')], 'Enable Sonaquill Virtual Speaker'],
    ['a speaker that is not the default', [SPEAKER, device('a', { is_default: true })], 'Activate Sonaquill Routing'],
    ['a speaker that is the default', [{ ...SPEAKER, is_default: true }, device('a')], 'Restore Direct Audio'],
  ])('offers the routing button for %s', async (_what, devices, label) => {
    const bridge = launchBridge(devices).reply('activate_sonaquill_routing', playback());
    await openPreferences(bridge);
    expect(within(dialog()!).getByText(label)).toBeTruthy();
  });

  it('shows the busy text while routing runs', async () => {
    const bridge = launchBridge([{ ...SPEAKER, is_default: true }, device('a')]);
    await openPreferences(bridge);
    bridge.reply('refresh_audio_devices', [SPEAKER, device('a', { is_default: true })]);
    await act(async () => bridge.emit('default-device-changed'));
    await flush(300);
    // The automatic routing has used its one turn; the button's own run is held.
    const routing = bridge.hold('activate_sonaquill_routing');
    const routingsBefore = bridge.sent('activate_sonaquill_routing').length;
    fireEvent.click(within(dialog()!).getByText('Activate Sonaquill Routing'));
    expect(within(dialog()!).getByText('Routing...').closest('button')!.hasAttribute('disabled')).toBe(true);
    await act(async () => routing[routing.length - 1].resolve(playback()));
    await flush();
    expect(bridge.sent('activate_sonaquill_routing').length).toBe(routingsBefore + 1);
    expect(within(dialog()!).queryByText('Routing...')).toBeNull();
  });

  it('restores direct audio on the first non-virtual device, and does nothing without one', async () => {
    const bridge = launchBridge([{ ...SPEAKER, is_default: true }, device('a'), device('b')]).reply('set_default_output_device', null);
    await openPreferences(bridge);
    fireEvent.click(within(dialog()!).getByText('Restore Direct Audio'));
    await flush();
    expect(bridge.sent('set_default_output_device').map((c) => c.args)).toEqual([{ deviceId: 'a' }]);
  });

  it('opens the maker page through the host, or in a new window when the host refuses', async () => {
    const bridge = launchBridge([device('a')]).fail('host:opener.open_url', 'Not allowed');
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openPreferences(bridge);
    fireEvent.click(within(dialog()!).getByText('Visit Website'));
    await flush();
    expect(bridge.sent('host:opener.open_url').map((c) => c.args)).toEqual([{ url: 'https://sonaquill.app/' }]);
    expect(open).toHaveBeenCalledWith('https://sonaquill.app/', '_blank', 'noopener,noreferrer');
  });
});

describe('header', () => {
  it('spins the rescan button for the refresh and 500 ms after it', async () => {
    SEEN();
    const bridge = launchBridge([device('a')]);
    await renderApp();
    const refresh = bridge.hold('refresh_audio_devices');
    const rescan = within(header()).getByTitle('Scan for New Audio Endpoints') as HTMLButtonElement;
    fireEvent.click(rescan);
    await flush(2000);
    expect(rescan.disabled).toBe(true);
    await act(async () => refresh[0].resolve([device('a')]));
    await flush(499);
    expect(rescan.disabled).toBe(true);
    await flush(1);
    expect(rescan.disabled).toBe(false);
  });

  it.each([
    ['stopped', 'Stopped', 'Start Audio Engine', 'Start'],
    ['paused', 'Paused', 'Resume Audio Engine', 'Resume'],
    ['playing', 'Broadcasting (2 active)', 'Pause Audio Engine', 'Broadcasting'],
  ] as const)('shows the %s status and transport', async (status, pill, title, label) => {
    SEEN();
    launchBridge([device('a')], stored(), playback({ status, active_stream_count: 2 }));
    await renderApp();
    expect(header().querySelector('[data-ui="status-pill"]')!.textContent).toBe(pill);
    expect(within(header()).getByTitle(title).textContent).toBe(label);
  });
});

describe('decoration at rest', () => {
  const pulses = () => document.querySelectorAll('.animate-pulse').length;
  const visualizer = () => document.querySelector<HTMLElement>('[data-ui="audio-visualizer"]')!;
  const setShown = async (state: DocumentVisibilityState) => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state);
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
  };
  // Frames asked for over one second, after the page has taken the state in. React renders at
  // the end of each act, so the clock moves in small steps.
  const steps = async (ms: number) => {
    for (let t = 0; t < ms; t += 50) await flush(50);
  };
  const framesAsked = async () => {
    await steps(500);
    const frames = vi.spyOn(window, 'requestAnimationFrame');
    await steps(1000);
    const count = frames.mock.calls.length;
    frames.mockRestore();
    return count;
  };

  it('moves the live dots and the bars only while sound flows through a shown window', async () => {
    SEEN();
    const sounding = playback({ status: 'playing', active_stream_count: 1, input_level: 0.3 });
    const bridge = launchBridge([device('a', { name: 'Desk Speakers', is_selected: true })], stored(), sounding);
    await renderApp();
    expect(await framesAsked()).toBeGreaterThan(0);
    // The header's broadcasting dot and the card's LIVE dot.
    expect(pulses()).toBe(2);
    expect(visualizer().dataset.animating).toBe('true');

    await setShown('hidden');
    expect(await framesAsked()).toBe(0);
    expect(pulses()).toBe(0);

    await setShown('visible');
    expect(await framesAsked()).toBeGreaterThan(0);
    expect(pulses()).toBe(2);

    // Playing on with no sound: the page is still, the dots rest lit and the bars empty.
    bridge.reply('get_playback_state', { ...sounding, input_level: 0 });
    expect(await framesAsked()).toBe(0);
    expect(pulses()).toBe(0);
    expect(card('Desk Speakers').textContent).toContain('LIVE');
    expect(header().textContent).toContain('Broadcasting (1 active)');
    expect(visualizer().dataset.animating).toBe('false');
  });
});

describe('without the desktop bridge', () => {
  it('shows the landing page with its media and never the guide', async () => {
    await renderApp();
    expect(document.querySelector('[data-ui="app-header"]')).toBeNull();
    expect(document.querySelector('[data-ui="guide-modal"]')).toBeNull();
    expect(document.querySelector('video')?.getAttribute('src')).toBe('/sonaquill.mp4');
    expect(document.querySelector('img[src="/images/guide_step1_welcome.png"]')).not.toBeNull();
  });
});
