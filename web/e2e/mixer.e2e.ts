// The built page in Chromium against the native core on a simulated machine.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  SPEAKER_ID,
  WEB,
  endpoint,
  launchChromium,
  openPage,
  settingsText,
  startBackend,
  until,
  virtualSpeaker,
  type Backend,
} from './harness.mjs';

const SHOTS = join(WEB, 'e2e', 'out');
const SEEN_GUIDE = { sonaquill_has_seen_guide: 'true' };

const MACHINE = {
  endpoints: [
    virtualSpeaker(),
    endpoint('spk', 'Speakers (Realtek High Definition Audio)', { form_factor: 1 }),
    endpoint('usb', 'USB Audio DAC', { enumerator: 'USB', volume: 0.8 }),
    endpoint('bt', 'WH-1000XM4 Stereo', { enumerator: 'BTHENUM', form_factor: 3, volume: 0.5, mute: true }),
  ],
  default: 'spk',
  default_comm: 'spk',
};

let browser: Browser;
let backend: Backend | undefined;
let pageErrors: string[] = [];

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await backend?.stop();
  backend = undefined;
  expect(pageErrors).toEqual([]);
  pageErrors = [];
});

async function start(options: Parameters<typeof startBackend>[0], storage: Record<string, string> = SEEN_GUIDE) {
  backend = await startBackend(options);
  const opened = await openPage(browser, backend, { storage });
  pageErrors = opened.consoleErrors;
  return opened.page;
}

const card = (page: Page, name: string) => page.locator('[data-ui="device-card"]', { hasText: name });
const header = (page: Page) => page.locator('[data-ui="app-header"]');
const state = async () => (await backend!.sim.line({ sim: 'state' })).state;
const playingStreams = async () =>
  ((await state()).streams as { device_id: string; playing: boolean }[])
    .filter((s) => s.playing)
    .map((s) => s.device_id)
    .sort();

describe('mixer page on the native core', () => {
  it('routes at launch when the speaker is not the default, then shows the refreshed list', async () => {
    backend = await startBackend({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['spk'] }) });
    // The user moved the default back to the speakers before the window opened.
    await backend.sim.line({ sim: 'set_default', id: 'spk' });
    expect((await state()).default.console).toBe('spk');

    const opened = await openPage(browser, backend, { storage: SEEN_GUIDE });
    pageErrors = opened.consoleErrors;
    const page = opened.page;
    await until(async () => (await state()).default.console === SPEAKER_ID, 5000, 'the page to route');
    await expect.poll(() => page.locator('[data-ui="device-card"]').count()).toBe(3);
    // The refreshed list no longer marks the speakers as the default.
    await expect.poll(() => page.locator('[data-ui="device-card"]', { hasText: 'Default' }).count()).toBe(0);
    await expect.poll(() => header(page).textContent()).toContain('Outputs: 1/3');
    await expect.poll(() => header(page).textContent()).toContain('Broadcasting (1 active)');
    await page.screenshot({ path: join(SHOTS, 'mixer-dark.png') });
  });

  it('draws the mixer while the web-font service never answers', async () => {
    backend = await startBackend({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['spk'] }) });
    const opened = await openPage(browser, backend, {
      storage: SEEN_GUIDE,
      unanswered: ['https://fonts.googleapis.com/**', 'https://fonts.gstatic.com/**'],
      waitUntil: 'commit',
    });
    pageErrors = opened.consoleErrors;
    const page = opened.page;
    // Polled from the first byte of the document on: the script itself still has to arrive.
    await expect.poll(() => page.locator('[data-ui="device-card"]').count(), { timeout: 15_000 }).toBe(3);
    await expect.poll(() => header(page).textContent()).toContain('Outputs: 1/3');
  });

  it('selects cards and starts playback on them', async () => {
    const page = await start({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['gone'] }) });
    await card(page, 'USB Audio DAC').waitFor();
    await expect.poll(() => header(page).textContent()).toContain('Stopped');

    await page.getByTitle('Start Audio Engine').click();
    await page.getByText('Please select at least one output device to begin multi-device playback.').waitFor();
    expect(await playingStreams()).toEqual([]);

    await card(page, 'USB Audio DAC').getByText('Output Gain').click();
    await card(page, 'WH-1000XM4 Stereo').getByText('Acoustic Profile').click();
    await expect.poll(() => header(page).textContent()).toContain('Outputs: 2/3');
    await page.getByTitle('Start Audio Engine').click();
    await expect.poll(() => header(page).textContent()).toContain('Broadcasting (2 active)');
    expect(await playingStreams()).toEqual(['bt', 'usb']);
    await expect.poll(() => card(page, 'USB Audio DAC').textContent()).toContain('LIVE');

    await page.getByTitle('Pause Audio Engine').click();
    await page.getByTitle('Resume Audio Engine').waitFor();
    expect(await playingStreams()).toEqual([]);
    await page.getByTitle('Resume Audio Engine').click();
    await page.getByTitle('Pause Audio Engine').waitFor();
    expect(await playingStreams()).toEqual(['bt', 'usb']);
  });

  it('stores the last value of a volume drag', async () => {
    const page = await start({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['usb'] }) });
    const slider = card(page, 'USB Audio DAC').getByLabel('Output gain');
    await expect.poll(() => slider.isEnabled()).toBe(true);
    const box = (await slider.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width - 6, y);
    await page.mouse.down();
    for (let step = 1; step <= 12; step++) await page.mouse.move(box.x + box.width * (1 - step * 0.06), y);
    await page.mouse.up();
    const shown = Number(await slider.inputValue());
    expect(shown).toBeLessThan(0.4);
    expect(await card(page, 'USB Audio DAC').textContent()).toContain(`${Math.round(shown * 100)}%`);
    await until(() => Math.abs(backend!.readSettings().device_volumes.usb - shown) < 1e-6, 5000, 'the stored volume');
  });

  it("shows a failed command's native text in the banner", async () => {
    const page = await start({
      scenario: { ...MACHINE, fail: { build_stream: ['bt'] } },
      settings: settingsText({ selected_device_ids: ['spk'] }),
    });
    await card(page, 'WH-1000XM4 Stereo').getByTitle('Play an isolated 3-second test chime on this output only').click();
    const banner = page.getByRole('alert');
    await banner.waitFor();
    expect(await banner.innerText()).toMatch(
      /Audio Engine Notice\s+Audio stream initialization failed: Failed to build stream for WH-1000XM4 Stereo: /,
    );
    await banner.getByLabel('Dismiss notice').click();
    await banner.waitFor({ state: 'detached' });
  });

  it('saves the preferences over the settings as stored now', async () => {
    const page = await start({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['spk'] }) });
    const slider = card(page, 'Speakers (Realtek').getByLabel('Output gain');
    await expect.poll(() => slider.isEnabled()).toBe(true);
    await slider.fill('0.45');
    await until(() => backend!.readSettings().device_volumes.spk === 0.45, 5000, 'the stored volume');

    await page.getByTitle('Audio Routing & Virtual Driver Settings').click();
    const dialog = page.locator('[data-ui="modal"]');
    await dialog.getByText('ROUTED TO SONAQUILL', { exact: true }).waitFor();
    await dialog.getByText('Studio Light').click();
    await dialog.getByRole('checkbox').uncheck();
    await page.screenshot({ path: join(SHOTS, 'preferences.png') });
    await dialog.getByText('Save Preferences').click();
    await dialog.getByText('Saved!').waitFor();
    await dialog.waitFor({ state: 'detached' });
    await until(() => backend!.readSettings().theme === 'light', 5000, 'the stored theme');
    expect(backend!.readSettings()).toMatchObject({
      selected_device_ids: ['spk'],
      device_volumes: { spk: 0.45 },
      theme: 'light',
      auto_reconnect: false,
    });
    expect(await page.locator('html').getAttribute('data-theme')).toBe('light');
  });

  it('shows the guide at the first start only', async () => {
    const page = await start({ scenario: MACHINE }, {});
    const guide = page.locator('[data-ui="guide-modal"]');
    await guide.getByText('Welcome to Sonaquill').waitFor();
    await page.screenshot({ path: join(SHOTS, 'guide.png') });
    await page.keyboard.press('Escape');
    for (let step = 1; step < 5; step++) await guide.getByRole('button', { name: 'Next' }).click();
    await guide.getByText('Step 5 of 5', { exact: true }).waitFor();
    await guide.getByRole('button', { name: 'Start Audio Routing' }).click();
    await guide.waitFor({ state: 'detached' });

    await page.reload();
    await card(page, 'USB Audio DAC').waitFor();
    expect(await guide.count()).toBe(0);
  });

  it('wears the stored light theme', async () => {
    const page = await start({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['spk', 'usb'], theme: 'light' }) });
    await expect.poll(() => page.locator('html').getAttribute('data-theme')).toBe('light');
    await card(page, 'USB Audio DAC').waitFor();
    // The colours change over 0.25 s.
    await until(
      async () => (await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) === 'rgb(248, 250, 252)',
      3000,
      'the light background',
    );
    await card(page, 'WH-1000XM4 Stereo').getByText('Sync Offset:').click();
    // Each surface that names its own border colour wears it over the plain border row.
    const borders = await page.evaluate(() => {
      const colour = (selector: string, side: 'Top' | 'Bottom') =>
        getComputedStyle(document.querySelector(selector)!)[`border${side}Color`];
      return {
        header: colour('[data-ui="app-header"]', 'Bottom'),
        drawer: colour('[data-ui="sync-drawer"] [data-prevent-card-toggle]', 'Top'),
        // A plain surface keeps the plain row: the acoustic profile buttons' frame.
        profiles: colour('[data-ui="device-card"] .grid', 'Top'),
      };
    });
    expect(borders).toEqual({ header: 'rgb(6, 182, 212)', drawer: 'rgb(203, 213, 225)', profiles: 'rgb(226, 232, 240)' });
    await page.screenshot({ path: join(SHOTS, 'mixer-light.png') });
  });

  it('draws no frame while it plays with no sound, and moves while sound flows', async () => {
    const page = await start({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['usb'] }) });
    // The page routes and plays by itself at launch.
    await expect.poll(() => header(page).textContent()).toContain('Broadcasting (1 active)');
    await expect.poll(() => card(page, 'USB Audio DAC').textContent()).toContain('LIVE');
    // Running animations, and frames asked for in one second.
    const motion = () =>
      page.evaluate(async () => {
        let frames = 0;
        const ask = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (step) => (++frames, ask(step));
        await new Promise((done) => setTimeout(done, 1000));
        window.requestAnimationFrame = ask;
        return { animations: document.getAnimations().filter((a) => a.playState === 'running').length, frames };
      });
    await until(async () => (await motion()).animations === 0, 5000, 'a still page');
    expect(await motion()).toEqual({ animations: 0, frames: 0 });

    const feeding = backend!.sim.line({ sim: 'feed', level: 0.2, ms: 4000 });
    await until(async () => {
      const now = await motion();
      return now.animations > 0 && now.frames > 0;
    }, 3500, 'the live dots and the bars to move');
    await feeding;
    await until(async () => (await motion()).animations === 0, 5000, 'the page to rest again');
  });

  it('takes an unplugged endpoint off the grid within a second', async () => {
    const page = await start({ scenario: MACHINE, settings: settingsText({ selected_device_ids: ['spk', 'usb'] }) });
    await card(page, 'USB Audio DAC').waitFor();
    await backend!.sim.line({ sim: 'unplug', id: 'usb' });
    await until(async () => (await card(page, 'USB Audio DAC').count()) === 0, 1000, 'the card to go');
    await expect.poll(() => header(page).textContent()).toContain('Outputs: 1/2');
  });
});
