// The simulation host's browser mode in Debian's chromium: the real page from the asset
// table, driving the simulated machine through the bridge over HTTP and server-sent events.
// Run by CTest: node --test browser_mode.test.mjs, with SONAQUILL_SIM, SONAQUILL_SHOT_DIR and
// NODE_PATH (where playwright-core is) set.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const { chromium } = createRequire(import.meta.url)('playwright-core');

const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// The sim on a free port; `lines` yields its standard output objects.
async function startSim(folder, env = {}) {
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
  const sim = spawn(process.env.SONAQUILL_SIM, ['--serve', '0', scenario], {
    stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env },
  });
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

    // No other site may frame the page.
    const { headers } = await fetch(url);
    assert.equal(headers.get('x-frame-options'), 'DENY');
    assert.match(headers.get('content-security-policy'), /frame-ancestors 'none'/);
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
          const data = block.split('\n').find((line) => line.startsWith('data: '));
          if (data) envelopes.push(JSON.parse(data.slice(6)));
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
    // (A body over the host's limit never reaches the host here: the server answers 413 before
    // reading it, and the page's transport rejects the call with that answer's text.)
    const utf8 = (text) => new TextEncoder().encode(text);
    const cases = [
      ['{"id":901,"cmd":"set_master_volume","args":{"volume":' + '['.repeat(70) + ']'.repeat(70) + '}}',
        'invalid args `volume` for command `set_master_volume`: nested too deeply'],
      [Uint8Array.from([...utf8('{"id":902,"cmd":"x","args":{"v":"'), 0xc3, 0x28, ...utf8('"}}')]),
        'invalid args `v` for command `x`: not valid UTF-8'],
      ['{"id":903,"cmd":"x","args":{"v":"\\ud800"}}', 'invalid args `v` for command `x`: unpaired UTF-16 surrogate'],
      ['{"id":904,"cmd":"x","args":{"\\udc00":1}}', 'call has an unpaired UTF-16 surrogate'],
      ['{"id":905,"cmd":"x","args":{', 'call is not valid JSON'],
    ];
    for (const [i, [body, error]] of cases.entries()) {
      await post(body);
      assert.deepEqual(await events.next(), { id: 901 + i, ok: false, error });
    }
    await post('{"cmd":"get_playback_state"'); // names no call: dropped
    await post('{"id":906,"cmd":"get_playback_state"}');
    const control = await events.next();
    assert.equal(control.id, 906, 'the dropped message gave no envelope');
    assert.equal(control.ok, true);
  } finally {
    await events?.close().catch(() => {});
    await browser?.close();
    sim.kill('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  }
});
// The session token of a fresh page load.
async function newSession(url) {
  const html = await (await fetch(url)).text();
  return html.match(/const session = '([0-9a-f]+)'/)[1];
}

// A call on the bridge's HTTP side; resolves to the answer's status.
async function call(url, session, message) {
  const answer = await fetch(new URL(`/__sonaquill/ipc?session=${session}`, url),
    { method: 'POST', body: JSON.stringify(message), signal: AbortSignal.timeout(5000) });
  return answer.status;
}

// An open event stream: `next(pred)` resolves to the next event ({id, data}) that satisfies it.
function openStream(url, session, lastEventId) {
  return new Promise((resolve, reject) => {
    const headers = lastEventId ? { 'Last-Event-ID': String(lastEventId) } : {};
    const req = request(new URL(`/__sonaquill/events?session=${session}`, url), { headers }, (res) => {
      if (res.statusCode !== 200) { reject(new Error(`stream answered ${res.statusCode}`)); return; }
      let text = '';
      const events = [];
      const waiting = [];
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        text += chunk;
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const block = text.slice(0, end);
          text = text.slice(end + 2);
          const id = block.match(/^id: (\d+)$/m)?.[1];
          const data = block.match(/^data: (.*)$/m)?.[1];
          if (data !== undefined) events.push({ id: Number(id), data: JSON.parse(data) });
        }
        for (const w of waiting.splice(0)) w();
      });
      resolve({
        close: () => req.destroy(),
        async next(pred, ms = 10000) {
          const deadline = Date.now() + ms;
          for (;;) {
            const i = events.findIndex(pred);
            if (i >= 0) return events.splice(i, 1)[0];
            if (Date.now() > deadline) throw new Error('no such event; saw ' + JSON.stringify(events));
            await new Promise((r) => { waiting.push(r); setTimeout(r, 100); });
          }
        },
      });
    });
    req.on('error', reject);
    req.end();
  });
}

function rssBytes(pid) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
}

// Runs `body(sim, url)` against a sim of its own.
async function withSim(env, body) {
  const folder = mkdtempSync(join(tmpdir(), 'sonaquill-browser-'));
  const { sim, url } = await startSim(folder, env);
  try {
    await body(sim, url, folder);
  } finally {
    sim.kill('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  }
}

test('every open page is served while the others hold their event streams', () => withSim({}, async (sim, url) => {
  // Each page in a context of its own, as the browser itself holds at most six connections
  // to one server per context.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  const extra = [];
  try {
    const pages = await Promise.all(Array.from({ length: 8 }, async () => {
      const page = await (await browser.newContext()).newPage();
      await page.goto(url, { timeout: 30000 });
      await page.waitForFunction(() => window.__SONAQUILL_IPC__ !== undefined, null, { timeout: 30000 });
      return page;
    }));
    const names = () => window.__SONAQUILL_IPC__.invoke('get_audio_devices').then((d) => d.length);
    assert.deepEqual(await Promise.all(pages.map((p) => p.evaluate(names))), Array(8).fill(2));

    // Eight more pages' streams beside them: the page, a call and its reply still go through.
    for (let i = 0; i < 8; ++i) extra.push(await openStream(url, await newSession(url)));
    const session = await newSession(url);
    const stream = await openStream(url, session);
    extra.push(stream);
    assert.equal(await call(url, session, { id: 7, cmd: 'get_settings' }), 204);
    assert.equal((await stream.next((e) => e.data.id === 7)).data.ok, true);
    assert.deepEqual(await Promise.all(pages.map((p) => p.evaluate(names))), Array(8).fill(2));
  } finally {
    for (const s of extra) s.close();
    await browser.close();
  }
}));

test('connections that send their headers slowly do not hold up a page load', () => withSim({}, async (sim, url) => {
  const { port } = new URL(url);
  const slow = [];
  for (let i = 0; i < 40; ++i) {
    const socket = connect(Number(port), '127.0.0.1');
    socket.on('error', () => {});
    socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    slow.push(socket);
  }
  // One more header line each second: within any read timeout, never the end of the headers.
  const drip = setInterval(() => { for (const s of slow) s.write('X-Slow: 1\r\n'); }, 1000);
  try {
    await new Promise((r) => setTimeout(r, 1500));
    const started = Date.now();
    const answer = await fetch(url, { signal: AbortSignal.timeout(8000) });
    assert.equal(answer.status, 200);
    assert.ok(Date.now() - started < 5000, `the page took ${Date.now() - started} ms`);
  } finally {
    clearInterval(drip);
    for (const s of slow) s.destroy();
  }
}));

test('an oversize call is refused before its body is read', () => withSim({}, async (sim, url) => {
  const declared = 256 * 1024 * 1024;
  const cases = [
    { what: 'without a session', session: () => 'x', status: 403 },
    { what: 'with a session', session: () => newSession(url), status: 413 },
  ];
  for (const c of cases) {
    const before = rssBytes(sim.pid);
    const started = Date.now();
    // Sends the body a MiB at a time for as long as the server takes it and has not answered.
    const { status, sent } = await new Promise((resolve, reject) => {
      let sent = 0;
      let answered = null;
      Promise.resolve(c.session()).then((session) => {
        const req = request(new URL(`/__sonaquill/ipc?session=${session}`, url),
          { method: 'POST', headers: { 'Content-Length': declared } }, (res) => {
            answered = res.statusCode;
            res.resume();
            resolve({ status: answered, sent });
            req.destroy();
          });
        req.on('error', (e) => { if (answered === null) reject(e); });
        const chunk = Buffer.alloc(1024 * 1024, 0x20);
        const pump = () => {
          while (answered === null && sent < declared) {
            sent += chunk.length;
            if (!req.write(chunk)) { req.once('drain', pump); return; }
          }
        };
        pump();
      }, reject);
    });
    assert.equal(status, c.status, c.what);
    assert.ok(Date.now() - started < 5000, `${c.what}: answered after ${Date.now() - started} ms`);
    assert.ok(sent < declared, `${c.what}: the whole body was sent before the answer`);
    assert.ok(rssBytes(sim.pid) - before < 64 * 1024 * 1024, `${c.what}: the server's memory grew`);
  }
}));

test('a session outlives a dropped event stream, and its reconnect gets what was sent meanwhile', () =>
  withSim({}, async (sim, url) => {
    const session = await newSession(url);
    const first = await openStream(url, session);
    assert.equal(await call(url, session, { id: 1, cmd: 'get_settings' }), 204);
    const seen = await first.next((e) => e.data.id === 1);
    first.close();
    // A reply may be written to the dead stream before the server sees it gone (at its next
    // keep-alive, within 5 s), and the page must wait no longer than that to be known gone.
    assert.equal(await call(url, session, { id: 2, cmd: 'get_settings' }), 204);
    await new Promise((r) => setTimeout(r, 6000));
    assert.equal(await call(url, session, { id: 3, cmd: 'get_settings' }), 204);
    const again = await openStream(url, session, seen.id);
    try {
      for (const id of [2, 3]) assert.equal((await again.next((e) => e.data.id === id)).data.ok, true);
    } finally {
      again.close();
    }
  }));

test('the sessions of pages that never open their event stream expire', () =>
  withSim({ SONAQUILL_SIM_SESSION_GRACE_MS: '2000' }, async (sim, url) => {
    const unused = await newSession(url);
    const used = await newSession(url);
    const stream = await openStream(url, used);
    try {
      assert.equal(await call(url, unused, { id: 1, cmd: 'get_settings' }), 204);
      let status = 204;
      for (let i = 0; i < 40 && status === 204; ++i) {
        await new Promise((r) => setTimeout(r, 250));
        status = await call(url, unused, { id: 2 + i, cmd: 'get_settings' });
      }
      assert.equal(status, 403, 'the unused session is gone');
      assert.equal(await call(url, used, { id: 1, cmd: 'get_settings' }), 204, 'the streaming one stays');
    } finally {
      stream.close();
    }
  }));
