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

// A value nested `levels` deep: [[...[leaf]...]].
function nest(levels, leaf = 0) {
  let value = leaf;
  for (let i = 0; i < levels; i++) value = [value];
  return value;
}

test('calls the host would refuse are rejected with its texts and never posted', async () => {
  const { ipc, posted } = page();
  const cases = [
    // The message is level 1 and args level 2: 62 more levels reach the limit of 64.
    ['deep under an argument', 'set_master_volume', { volume: nest(63) },
      'invalid args `volume` for command `set_master_volume`: nested too deeply'],
    ['deep args that are a list', 'x', nest(64), 'call nested too deeply (at most 64 levels)'],
    ['large', 'x', { text: 'a'.repeat(8 * 1024 * 1024) }, 'call too large (at most 8388608 bytes)'],
    ['large in UTF-8 only', 'x', { text: '\u20ac'.repeat(3 * 1024 * 1024) }, 'call too large (at most 8388608 bytes)'],
    ['lone high surrogate', 'x', { name: 'a\ud800b' }, 'invalid args `name` for command `x`: unpaired UTF-16 surrogate'],
    ['lone low surrogate deeper', 'x', { list: [{ v: '\udc00' }] },
      'invalid args `list` for command `x`: unpaired UTF-16 surrogate'],
    ['two highs', 'x', { n: '\ud800\ud800\udc00' }, 'invalid args `n` for command `x`: unpaired UTF-16 surrogate'],
    ['unpaired surrogate in an argument name', 'x', { '\ud800': 1 }, 'call has an unpaired UTF-16 surrogate'],
    ['unpaired surrogate in a deeper name', 'x', { a: { '\udfff': 1 } },
      'invalid args `a` for command `x`: unpaired UTF-16 surrogate'],
    ['unpaired surrogate in the command', '\ud800', {}, 'call has an unpaired UTF-16 surrogate'],
    ['an escape-like text is not an escape', 'x', { n: '\\ud800', d: nest(70) },
      'invalid args `d` for command `x`: nested too deeply'],
  ];
  for (const [label, cmd, args, text] of cases) {
    await assert.rejects(ipc.invoke(cmd, args), (e) => {
      assert.equal(e, text, label);
      return true;
    });
  }
  assert.equal(posted.length, 0);

  // The controls: a surrogate pair, the deepest allowed value and the largest allowed message.
  ipc.invoke('x', { v: '\ud83d\ude00', d: nest(62) });
  const fill = 8 * 1024 * 1024 - JSON.stringify({ id: 99, cmd: 'x', args: { text: '' } }).length;
  ipc.invoke('x', { text: 'a'.repeat(fill) });
  ipc.invoke('x', new Uint8Array(1000));
  assert.equal(posted.length, 3);
  assert.deepEqual(posted[0].message.args.v, '\ud83d\ude00');
});

test('an answer through the call channel that does not settle the call rejects it', async () => {
  const { ipc, posted } = page();
  const unanswered = ipc.invoke('get_settings');
  const other = ipc.invoke('get_settings');
  posted[0].receive('undefined');  // what WebKit gives for a message the host never answered
  await assert.rejects(unanswered, (e) => e === 'no answer from the host');
  posted[1].receive('{"id":2,"ok":true,"value":1}');
  assert.equal(await other, 1);
});
