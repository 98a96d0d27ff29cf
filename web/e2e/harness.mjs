// @ts-check
// Runs the built page (dist/) in Debian's Chromium against the whole native core: sonaquill-sim on a
// simulated Windows machine. Used by the browser tests, the media script and the first-render
// measurement.
//
// Two ways to put the host bridge in front of the sim, chosen in one place (BACKEND):
//  - "serve" (the default): sonaquill-sim --serve 0 SCENARIO.json serves the page built into it
//    (dist/ as it was when the sim was built) with the host's own bridge.
//  - "bridge": sonaquill-sim SCENARIO.json speaks its line protocol on standard input and output;
//    a small HTTP server here serves dist/ and forwards the page's calls, and the page gets the
//    host's bridge objects from an init script that implements the same contract over HTTP and
//    server-sent events. For a sim built without the page, or a page changed since.
// Either way the sim's standard input takes the `sim` lines (state, unplug, feed, ...).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const WEB = resolve(here, '..');
export const REPO = resolve(WEB, '..');
export const DIST = join(WEB, 'dist');
export const SIM = process.env.SONAQUILL_SIM ?? join(REPO, 'build/default/tools/sim/sonaquill-sim');
/** @type {'bridge' | 'serve'} */
export const BACKEND = process.env.SONAQUILL_PAGE_BACKEND === 'bridge' ? 'bridge' : 'serve';
export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
/** The main window's size in logical pixels. */
export const WINDOW = { width: 1180, height: 780 };

export const SPEAKER_ID = '{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}';

/**
 * @param {string} id
 * @param {string} name
 * @param {Record<string, unknown>} [more]
 */
export const endpoint = (id, name, more = {}) => ({ id, name, volume: 0.5, mute: false, ...more });
export const virtualSpeaker = () => endpoint(SPEAKER_ID, 'Sonaquill Virtual Speaker', { volume: 1 });

/** Settings file text with the given members over the defaults. */
export function settingsText(/** @type {Record<string, unknown>} */ members = {}) {
  return JSON.stringify(
    {
      selected_device_ids: [],
      device_volumes: {},
      device_mutes: {},
      device_delays: {},
      master_volume: 1.0,
      master_mute: false,
      tone_type: 'system_loopback',
      theme: 'dark',
      auto_reconnect: true,
      ...members,
    },
    null,
    2,
  );
}

/** One sonaquill-sim process: `line` sends a line and resolves with its answer; events are kept. */
class SimProcess {
  /** @param {string[]} args @param {string} cwd */
  constructor(args, cwd) {
    this.child = spawn(SIM, args, { cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    /** @type {((answer: any) => void)[]} */
    this.waiting = [];
    /** @type {{event: string, payload: unknown}[]} */
    this.events = [];
    /** @type {Set<(event: {event: string, payload: unknown}) => void>} */
    this.eventListeners = new Set();
    this.stderr = '';
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.exited = once(this.child, 'exit');
    /** @type {(url: string) => void} */
    let announce = () => {};
    /** The page's address, announced by the browser mode. */
    this.serving = /** @type {Promise<string>} */ (new Promise((resolveUrl) => (announce = resolveUrl)));
    createInterface({ input: this.child.stdout }).on('line', (text) => {
      const message = JSON.parse(text);
      if ('serving' in message) {
        announce(message.serving);
      } else if ('event' in message) {
        this.events.push(message);
        for (const listener of this.eventListeners) listener(message);
      } else {
        this.waiting.shift()?.(message);
      }
    });
  }

  /** Lines are answered one at a time in order, so answers match the waiting queue. */
  line(/** @type {object} */ message) {
    return new Promise((resolveAnswer, reject) => {
      if (this.child.exitCode !== null) return reject(new Error(`sonaquill-sim has exited: ${this.stderr}`));
      this.waiting.push(resolveAnswer);
      this.child.stdin.write(`${JSON.stringify(message)}\n`);
    });
  }

  /** Resolves once `count` events of that name have come in all, or rejects after the timeout. */
  async waitForEvent(/** @type {string} */ name, count = 1, timeoutMs = 10_000) {
    const seen = () => this.events.filter((e) => e.event === name).length >= count;
    const deadline = Date.now() + timeoutMs;
    while (!seen()) {
      if (Date.now() > deadline) throw new Error(`no ${name} event from sonaquill-sim; stderr: ${this.stderr}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
      await this.exited;
      clearTimeout(timer);
    }
  }
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.mp4': 'video/mp4',
};

/** The addresses the host's opener accepts. */
const OPENABLE = /^(mailto:|tel:|https?:\/\/)/i;

/** The host's bridge objects, over HTTP (calls) and server-sent events (events). */
export const BRIDGE_INIT_SCRIPT = `(() => {
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  let stream;
  const connected = () => (stream ??= new Promise((resolve) => {
    const source = new EventSource('/__bridge/events');
    source.onopen = () => resolve(source);
    source.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
      }
    };
  }));
  window.__SONAQUILL_IPC__ = {
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, once ? (message) => { callbacks.delete(id); fn(message); } : fn);
      return id;
    },
    async invoke(cmd, args = {}) {
      if (cmd === 'host:event.listen') {
        await connected();
        const id = nextEvent++;
        listeners.set(id, { event: args.event, handler: args.handler });
        return id;
      }
      if (cmd === 'host:event.unlisten') {
        listeners.delete(args.eventId);
        return null;
      }
      const response = await fetch('/__bridge/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      });
      const answer = await response.json();
      if ('reject' in answer) throw answer.reject;
      return answer.reply;
    },
  };
  window.__SONAQUILL_EVENTS__ = {
    unregisterListener(event, eventId) { listeners.delete(eventId); },
  };
})();`;

/** Serves dist/ and forwards the bridge's calls to the sim; returns the page's address. */
async function startBridgeServer(/** @type {SimProcess} */ sim) {
  /** @type {Set<import('node:http').ServerResponse>} */
  const streams = new Set();
  sim.eventListeners.add((event) => {
    for (const res of streams) res.write(`data: ${JSON.stringify(event)}\n\n`);
  });

  /** @param {string} cmd @param {any} args */
  const answer = async (cmd, args) => {
    if (cmd === 'host:opener.open_url') {
      if (typeof args?.url !== 'string' || !OPENABLE.test(args.url)) return { reject: `Not allowed to open url ${args?.url}` };
      return { reply: null };
    }
    if (cmd.startsWith('host:')) return { reject: `Command ${cmd} not found` };
    return sim.line({ invoke: cmd, args });
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/__bridge/events') {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.flushHeaders();
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (url.pathname === '/__bridge/invoke' && req.method === 'POST') {
      let body = '';
      for await (const chunk of req) body += chunk;
      const { cmd, args } = JSON.parse(body);
      const reply = await answer(cmd, args).catch((error) => ({ reject: String(error) }));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(reply));
      return;
    }
    const file = normalize(join(DIST, url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname)));
    if (!file.startsWith(DIST + sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': CONTENT_TYPES[/** @type {keyof typeof CONTENT_TYPES} */ (extname(file))] ?? 'application/octet-stream',
    });
    res.end(readFileSync(file));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const address = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: async () => {
      for (const res of streams) res.end();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

/**
 * @typedef {object} Backend
 * @property {string} url the page's address
 * @property {string | undefined} initScript the host's bridge, to add before any page script (own bridge only)
 * @property {SimProcess} sim the sim, for `sim` lines and its events
 * @property {() => any} readSettings settings.json as the native side last wrote it
 * @property {() => Promise<void>} stop
 */

/**
 * Starts the native core on a simulated machine and a page address in front of it. Waits until
 * start-up routing has ended (its device-state-changed event).
 * @param {{ scenario: Record<string, unknown>, settings?: string, awaitStartup?: boolean, via?: 'bridge' | 'serve' }} options
 * @returns {Promise<Backend>}
 */
export async function startBackend({ scenario, settings, awaitStartup = true, via = BACKEND }) {
  if (!existsSync(SIM)) throw new Error(`${SIM} is missing: cmake --build --preset default --target sonaquill-sim`);
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`${DIST} is missing: npm run build`);
  const dir = mkdtempSync(join(tmpdir(), 'sonaquill-page-'));
  const appData = join(dir, 'appdata');
  const settingsPath = join(appData, 'Sonaquill', 'settings.json');
  mkdirSync(dirname(settingsPath), { recursive: true });
  if (settings !== undefined) writeFileSync(settingsPath, settings);
  const scenarioPath = join(dir, 'scenario.json');
  writeFileSync(scenarioPath, JSON.stringify({ ...scenario, app_data: appData, working_dir: dir }));

  /** @type {SimProcess} */
  let sim;
  /** @type {string} */
  let url;
  let closeServer = async () => {};
  if (via === 'serve') {
    sim = new SimProcess(['--serve', '0', scenarioPath], dir);
    const served = sim;
    const ended = served.exited.then(() => {
      throw new Error(`sonaquill-sim --serve ended: ${served.stderr}`);
    });
    ended.catch(() => {}); // only the race below listens
    url = await Promise.race([sim.serving, ended]);
  } else {
    sim = new SimProcess([scenarioPath], dir);
    const server = await startBridgeServer(sim);
    url = server.url;
    closeServer = server.close;
  }
  const stop = async () => {
    await closeServer();
    await sim.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    if (awaitStartup) await sim.waitForEvent('device-state-changed');
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    url,
    initScript: via === 'bridge' ? BRIDGE_INIT_SCRIPT : undefined,
    sim,
    readSettings: () => JSON.parse(readFileSync(settingsPath, 'utf8')),
    stop,
  };
}

/** Debian's Chromium, headless, with a fresh profile that Playwright makes and removes. */
export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // Offline: no name but the loopback address resolves, so the web-font service is unreachable.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
}

/**
 * A fresh browser context (empty local storage) on the backend's page, sized as the main window.
 * @param {import('playwright-core').Browser} browser
 * @param {Backend} backend
 * @param {{ storage?: Record<string, string>, viewport?: { width: number, height: number }, initScript?: string,
 *           unanswered?: string[], waitUntil?: 'load' | 'domcontentloaded' | 'commit' }} [options]
 */
export async function openPage(browser, backend, options = {}) {
  const context = await browser.newContext({ viewport: options.viewport ?? WINDOW });
  context.setDefaultTimeout(10_000);
  if (backend.initScript) await context.addInitScript(backend.initScript);
  if (options.initScript) await context.addInitScript(options.initScript);
  if (options.storage) {
    await context.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  // Requests to these addresses get no answer at all, as on a network that swallows them.
  for (const pattern of options.unanswered ?? []) await context.route(pattern, () => {});
  const page = await context.newPage();
  /** @type {string[]} */
  const consoleErrors = [];
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  await page.goto(backend.url, { waitUntil: options.waitUntil ?? 'load' });
  return { context, page, consoleErrors };
}

/** Polls until `check` returns a truthy value; rejects with the last value after the timeout. */
export async function until(/** @type {() => any} */ check, timeoutMs = 5000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
