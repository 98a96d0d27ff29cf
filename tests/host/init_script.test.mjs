// The init script's page side, run in a bare context with a scripted transport: replies find
// their calls, events their callbacks, forgotten listeners get nothing, failures reject.
// Run by CTest: node --test init_script.test.mjs, with SONAQUILL_INIT_SCRIPT set.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.env.SONAQUILL_INIT_SCRIPT, 'utf8');

// A window with the init script installed over a transport that records what is posted.
function page() {
  const posted = [];
  const transport = {
    post(text, receive, fail) { posted.push({ message: JSON.parse(text), receive, fail }); },
  };
  const window = { addEventListener() {}, location: { href: 'sonaquill://localhost/' } };
  const context = vm.createContext({ window, transport, HTMLAnchorElement: class {}, URL, ArrayBuffer, Uint8Array });
  vm.runInContext(`(function (transport) {\n${source}\n})(transport);`, context);
  return { window, posted, ipc: window.__SONAQUILL_IPC__, receive: window.__SONAQUILL_RECEIVE__ };
}

test('calls carry their arguments or bytes and settle by their own id', async () => {
  const { ipc, posted, receive } = page();
  const first = ipc.invoke('get_settings');
  const second = ipc.invoke('set_master_volume', { volume: 0.5 });
  const bytes = ipc.invoke('raw', new Uint8Array([1, 2, 255]));
  assert.deepEqual(posted.map((p) => p.message), [
    { id: 1, cmd: 'get_settings', args: {} },
    { id: 2, cmd: 'set_master_volume', args: { volume: 0.5 } },
    { id: 3, cmd: 'raw', bytes: [1, 2, 255] },
  ]);
  posted[1].receive('{"id":2,"ok":false,"error":"Command x not found"}');
  receive({ id: 1, ok: true, value: { theme: 'dark' } });
  receive('{"id":1,"ok":true,"value":"late"}');  // a second reply is ignored
  receive('not json');
  await assert.rejects(second, (e) => e === 'Command x not found');
  assert.deepEqual(await first, { theme: 'dark' });
  posted[2].fail('transport closed');
  await assert.rejects(bytes, (e) => e === 'transport closed');
});

test('events reach their callback until the page forgets the listener', () => {
  const { ipc, receive, window } = page();
  const got = [];
  const handler = ipc.transformCallback((m) => got.push(m));
  const once = ipc.transformCallback((m) => got.push(['once', m.id]), true);
  const deliver = (callback, id) =>
    receive(JSON.stringify({ callback, payload: { event: 'device-state-changed', id, payload: null } }));
  deliver(handler, 7);
  deliver(once, 8);
  deliver(once, 8);
  deliver(99, 7);  // no such callback
  window.__SONAQUILL_EVENTS__.unregisterListener('device-state-changed', 7);
  deliver(handler, 7);
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [{ event: 'device-state-changed', id: 7, payload: null }, ['once', 8]]);
});

test('the bridge objects cannot be replaced by the page', () => {
  const { window, ipc } = page();
  assert.throws(() => { 'use strict'; window.__SONAQUILL_IPC__ = {}; });
  assert.equal(window.__SONAQUILL_IPC__, ipc);
  assert.deepEqual(Object.keys(window).filter((k) => k.startsWith('__SONAQUILL')), []);
});
