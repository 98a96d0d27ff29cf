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

// The envelopes of a session's event stream, read from node as the page's EventSource would.
async function openEvents(url, session) {
  const response = await fetch(new URL('/__sonaquill/events?session=' + session, url));
  assert.equal(response.status, 200);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  const envelopes = [];
  return {
    // The next envelope, at most `ms` from now.
    async next(ms = 10000) {
      const deadline = Date.now() + ms;
      while (envelopes.length === 0) {
        const timeout = new Promise((r) => setTimeout(() => r({ timedOut: true }), Math.max(0, deadline - Date.now())));
        const read = await Promise.race([reader.read(), timeout]);
        if (read.timedOut || read.done) throw new Error('no envelope came; stream so far: ' + buffered);
        buffered += decoder.decode(read.value, { stream: true });
        let cut;
        while ((cut = buffered.indexOf('\n\n')) >= 0) {
          const block = buffered.slice(0, cut);
          buffered = buffered.slice(cut + 2);
          if (block.startsWith('data: ')) envelopes.push(JSON.parse(block.slice(6)));
        }
      }
      return envelopes.shift();
    },
    close: () => reader.cancel(),
  };
}

// Every call settles, however malformed: in chromium the init script refuses what the host
// would, with the host's texts; and the host answers each raw message that names its call.
test('malformed calls settle with a rejection', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'sonaquill-browser-'));
  const { sim, url } = await startSim(folder);
  let browser;
  let events;
  try {
    browser = await chromium.launchPersistentContext(join(folder, 'profile'), {
      executablePath: '/usr/bin/chromium',
      args: CHROMIUM_FLAGS,
    });
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__SONAQUILL_IPC__ !== undefined);
    const fromPage = await page.evaluate(async () => {
      const nest = (levels) => { let v = 0; for (let i = 0; i < levels; i++) v = [v]; return v; };
      const settle = (call) => Promise.race([
        call.then((v) => ['resolved', v], (e) => ['rejected', String(e)]),
        new Promise((r) => setTimeout(() => r(['pending']), 5000))]);
      const ipc = window.__SONAQUILL_IPC__;
      return [
        await settle(ipc.invoke('set_master_volume', { volume: nest(63) })),
        await settle(ipc.invoke('set_master_volume', { volume: 'a'.repeat(8 * 1024 * 1024) })),
        await settle(ipc.invoke('set_master_volume', { volume: 'a\ud800' })),
        await settle(ipc.invoke('set_master_volume', { ['\udc00']: 1 })),
        (await settle(ipc.invoke('get_playback_state')))[0],
      ];
    });
    assert.deepEqual(fromPage, [
      ['rejected', 'invalid args `volume` for command `set_master_volume`: nested too deeply'],
      ['rejected', 'call too large (at most 8388608 bytes)'],
      ['rejected', 'invalid args `volume` for command `set_master_volume`: unpaired UTF-16 surrogate'],
      ['rejected', 'call has an unpaired UTF-16 surrogate'],
      'resolved',
    ]);

    // Past the init script: raw bodies, bytes that are not UTF-8 included, on a session of
    // this test's own (each load of the page opens one).
    const html = await (await fetch(url)).text();
    const session = /const session = '([0-9a-f]+)'/.exec(html)?.[1];
    assert.ok(session, 'the page names its session');
    events = await openEvents(url, session);
    const post = async (body) => {
      const response = await fetch(new URL('/__sonaquill/ipc?session=' + session, url), { method: 'POST', body });
      assert.equal(response.status, 204);
    };
    const utf8 = (text) => new TextEncoder().encode(text);
    const cases = [
      ['{"id":901,"cmd":"set_master_volume","args":{"volume":' + '['.repeat(70) + ']'.repeat(70) + '}}',
        'invalid args `volume` for command `set_master_volume`: nested too deeply'],
      ['{"id":902,"cmd":"x","args":{"t":"' + 'a'.repeat(8 * 1024 * 1024) + '"}}', 'call too large (at most 8388608 bytes)'],
      [Uint8Array.from([...utf8('{"id":903,"cmd":"x","args":{"v":"'), 0xc3, 0x28, ...utf8('"}}')]),
        'invalid args `v` for command `x`: not valid UTF-8'],
      ['{"id":904,"cmd":"x","args":{"v":"\\ud800"}}', 'invalid args `v` for command `x`: unpaired UTF-16 surrogate'],
      ['{"id":905,"cmd":"x","args":{"\\udc00":1}}', 'call has an unpaired UTF-16 surrogate'],
      ['{"id":906,"cmd":"x","args":{', 'call is not valid JSON'],
    ];
    for (const [i, [body, error]] of cases.entries()) {
      await post(body);
      assert.deepEqual(await events.next(), { id: 901 + i, ok: false, error });
    }
    await post('{"cmd":"get_playback_state"'); // names no call: dropped
    await post('{"id":907,"cmd":"get_playback_state"}');
    const control = await events.next();
    assert.equal(control.id, 907, 'the dropped message gave no envelope');
    assert.equal(control.ok, true);
  } finally {
    await events?.close().catch(() => {});
    await browser?.close();
    sim.kill('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  }
});
