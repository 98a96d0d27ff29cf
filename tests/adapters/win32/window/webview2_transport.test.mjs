// The bridge's init script over the WebView2 transport (webview2_transport.js), in node with a
// scripted window.chrome.webview: calls leave through postMessage as JSON text, replies and
// events come back as "message" events, and a postMessage that throws rejects the call.
// Run by scripts/test.d/60-windows.sh: node --test tests/adapters/win32/window/webview2_transport.test.mjs

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const root = new URL('../../../../', import.meta.url);
const initScript = readFileSync(new URL('src/host/bridge_init.js', root), 'utf8');
const transport = readFileSync(new URL('src/adapters/win32/window/webview2_transport.js', root), 'utf8');

function page({ refuse = false } = {}) {
  const posted = [];
  const listeners = [];
  const webview = {
    postMessage(text) {
      if (refuse) throw new Error('no host');
      posted.push(JSON.parse(text));
    },
    addEventListener(type, listener) {
      if (type === 'message') listeners.push(listener);
    },
  };
  const window = { chrome: { webview }, addEventListener() {}, location: { href: 'http://sonaquill.localhost/' } };
  const context = vm.createContext({ window, HTMLAnchorElement: class {}, URL, ArrayBuffer, Uint8Array });
  vm.runInContext(`(function (transport) {\n${initScript}\n})(${transport});`, context);
  const hostSends = (envelope) => listeners.forEach((listener) => listener({ data: envelope }));
  return { ipc: window.__SONAQUILL_IPC__, posted, hostSends, listeners };
}

test('a call goes out as JSON text and its reply comes back as a message event', async () => {
  const { ipc, posted, hostSends, listeners } = page();
  assert.equal(listeners.length, 1, 'the transport listens once');
  const reply = ipc.invoke('set_master_volume', { volume: 0.5 });
  assert.deepEqual(JSON.parse(JSON.stringify(posted)), [{ id: 1, cmd: 'set_master_volume', args: { volume: 0.5 } }]);
  hostSends('{"id":1,"ok":true,"value":null}');
  assert.equal(await reply, null);
  const refused = ipc.invoke('nope');
  hostSends('{"id":2,"ok":false,"error":"Command nope not found"}');
  await assert.rejects(refused, (e) => e === 'Command nope not found');
});

test('events reach their listener through the same channel', () => {
  const { ipc, hostSends } = page();
  const got = [];
  const handler = ipc.transformCallback((m) => got.push(m.event));
  hostSends(JSON.stringify({ callback: handler, payload: { event: 'default-device-changed', id: 1, payload: null } }));
  assert.deepEqual(got, ['default-device-changed']);
});

test('a call the web view cannot send is rejected', async () => {
  const { ipc } = page({ refuse: true });
  await assert.rejects(ipc.invoke('get_settings'), (e) => String(e).includes('no host'));
});
