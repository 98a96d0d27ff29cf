// The simulation host's browser mode in Debian's chromium: the real page from the asset
// table, driving the simulated machine through the bridge over HTTP and server-sent events.
// Run by CTest: node --test browser_mode.test.mjs, with SONAQUILL_SIM, SONAQUILL_SHOT_DIR and
// NODE_PATH (where playwright-core is) set.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const { chromium } = createRequire(import.meta.url)('playwright-core');

const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The sim on a free port; `lines` yields its standard output objects.
async function startSim(folder) {
  const scenario = join(folder, 'scenario.json');
  writeFileSync(scenario, JSON.stringify({
    endpoints: [
      { id: 'spk', name: 'Desk Speakers', form_factor: 1, enumerator: 'HDAUDIO' },
      { id: 'vs', name: 'Sonaquill Virtual Speaker', form_factor: 1, enumerator: 'ROOT' },
    ],
    default: 'spk',
    default_comm: 'spk',
    app_data: join(folder, 'appdata'),
  }));
  const sim = spawn(process.env.SONAQUILL_SIM, ['--serve', '0', scenario], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const seen = [];
  createInterface({ input: sim.stdout }).on('line', (line) => {
    const value = JSON.parse(line);
    seen.push(value);
    for (const w of waiting.splice(0)) w();
  });
  // The next output object that satisfies `pred`, at most `ms` from now.
  sim.next = async (pred, ms = 10000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const i = seen.findIndex(pred);
      if (i >= 0) return seen.splice(i, 1)[0];
      if (Date.now() > deadline) throw new Error('sim output never came; saw ' + JSON.stringify(seen));
      await new Promise((r) => { waiting.push(r); setTimeout(r, 100); });
    }
  };
  sim.send = (object) => sim.stdin.write(JSON.stringify(object) + '\n');
  const serving = await sim.next((v) => 'serving' in v);
  return { sim, url: serving.serving };
}

test('the real page drives the simulated machine through the bridge', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'sonaquill-browser-'));
  const { sim, url } = await startSim(folder);
  let browser;
  try {
    browser = await chromium.launchPersistentContext(join(folder, 'profile'), {
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_FLAGS,
      viewport: { width: 1180, height: 780 },
    });
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__SONAQUILL_IPC__ !== undefined);

    // A command through the same host core as the window.
    const devices = await page.evaluate(() => window.__SONAQUILL_IPC__.invoke('get_audio_devices'));
    assert.deepEqual(devices.map((d) => d.name).sort(), ['Desk Speakers', 'Sonaquill Virtual Speaker']);
    const refused = await page.evaluate(() =>
      window.__SONAQUILL_IPC__.invoke('set_device_delay', { deviceId: 'spk', delayMs: -1 }).then(() => 'resolved', (e) => e));
    assert.match(refused, /^invalid args `delayMs` for command `set_device_delay`/);

    // An endpoint change made on standard input reaches the page as an event.
    await page.evaluate(async () => {
      window.__got = [];
      const handler = window.__SONAQUILL_IPC__.transformCallback((m) => window.__got.push(m.event));
      await window.__SONAQUILL_IPC__.invoke('host:event.listen', { event: 'device-state-changed', target: 'any', handler });
    });
    sim.send({ sim: 'unplug', id: 'spk' });
    await sim.next((v) => v.ok === true);
    await page.waitForFunction(() => window.__got.includes('device-state-changed'));

    // The opener's scope: a web address is opened, a local file is refused before any start.
    const opened = await page.evaluate(async () => {
      const ipc = window.__SONAQUILL_IPC__;
      const file = await ipc.invoke('host:opener.open_url', { url: 'file:///etc/passwd' }).then(() => 'resolved', (e) => e);
      const web = await ipc.invoke('host:opener.open_url', { url: 'https://example.com/' });
      return { file, web };
    });
    assert.deepEqual(opened, { file: 'Not allowed to open url file:///etc/passwd', web: null });
    // A click on a link that would open a new window goes to the system's handler too.
    await page.evaluate(() => {
      const link = Object.assign(document.createElement('a'), { href: 'https://example.org/x', target: '_blank' });
      document.body.append(link);
      link.click();
      link.remove();
    });
    let starts = [];
    for (let i = 0; i < 50 && starts.length < 2; ++i) {
      sim.send({ sim: 'state' });
      const { state } = await sim.next((v) => 'state' in v);
      starts = state.processes.filter((p) => p.program === 'xdg-open').map((p) => p.args);
    }
    assert.deepEqual(starts, [['https://example.com/'], ['https://example.org/x']]);
    assert.equal(page.url(), url, 'the page stays where it was');

    // The page itself shows the machine: the remaining device's card and no landing page.
    await page.waitForFunction(() => document.body.innerText.includes('Connected Audio Endpoints'), null, { timeout: 10000 });
    await page.screenshot({ path: join(process.env.SONAQUILL_SHOT_DIR ?? folder, 'browser_mode.png') });

    // Another origin's page cannot use the bridge, even with a valid-looking request.
    const foreign = await fetch(new URL('/__sonaquill/ipc?session=x', url), {
      method: 'POST', headers: { Origin: 'http://evil.example' }, body: '{"id":1,"cmd":"get_settings"}',
    });
    assert.equal(foreign.status, 403);
  } finally {
    await browser?.close();
    sim.kill('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  }
});
