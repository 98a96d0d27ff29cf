// The page side of the host bridge, injected before any page script runs. It is wrapped as
// (function (transport) { ... })(TRANSPORT) by init_script(), where TRANSPORT is the window
// backend's:
//   transport.post(text, receive, fail)  sends one call message; its reply reaches
//                                        receive(envelope) (a JSON text or object), a failed
//                                        send calls fail(reason)
//   transport.start(receive)             optional, called once: a channel of envelopes the
//                                        host sends unasked (events)
// Backends without such a channel call window.__SONAQUILL_RECEIVE__(envelope) instead.
// Message forms: src/host/bridge_protocol.h.
'use strict';
if (window.__SONAQUILL_IPC__) return;

const callbacks = new Map();
let nextCallback = 1;
const pending = new Map();
let nextCall = 1;
// Listeners the page forgot before the host was told: their events are dropped here.
const forgotten = new Set();

function receive(envelope) {
  let message = envelope;
  if (typeof envelope === 'string') {
    try {
      message = JSON.parse(envelope);
    } catch (e) {
      return;
    }
  }
  if (message === null || typeof message !== 'object') return;
  if ('callback' in message) {
    const payload = message.payload;
    if (payload && forgotten.has(payload.event + '\u0000' + payload.id)) return;
    const entry = callbacks.get(message.callback);
    if (!entry) return;
    if (entry.once) callbacks.delete(message.callback);
    entry.fn(payload);
    return;
  }
  const call = pending.get(message.id);
  if (!call) return;
  pending.delete(message.id);
  if (message.ok) call.resolve(message.value);
  else call.reject(message.error);
}

function bytesOf(args) {
  if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
  if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
  return null;
}

function invoke(cmd, args = {}, options) {
  void options;
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    const bytes = bytesOf(args);
    let text;
    try {
      text = JSON.stringify(bytes ? { id, cmd, bytes } : { id, cmd, args });
    } catch (e) {
      reject(String(e));
      return;
    }
    pending.set(id, { resolve, reject });
    try {
      transport.post(text, receive, (reason) => {
        if (pending.delete(id)) reject(String(reason));
      });
    } catch (e) {
      if (pending.delete(id)) reject(String(e));
    }
  });
}

function transformCallback(fn, once = false) {
  const id = nextCallback++;
  callbacks.set(id, { fn: typeof fn === 'function' ? fn : () => {}, once: !!once });
  return id;
}

function unregisterListener(event, eventId) {
  forgotten.add(event + '\u0000' + eventId);
}

const hidden = (value) => ({ value, writable: false, enumerable: false, configurable: false });
Object.defineProperty(window, '__SONAQUILL_IPC__', hidden(Object.freeze({ invoke, transformCallback })));
Object.defineProperty(window, '__SONAQUILL_EVENTS__', hidden(Object.freeze({ unregisterListener })));
Object.defineProperty(window, '__SONAQUILL_RECEIVE__', hidden(receive));
if (typeof transport.start === 'function') transport.start(receive);

// The URL opener's link handling: a primary click (no Meta or Alt) that the page left alone,
// on a link that would open a new window (target "_blank", or Ctrl or Shift held) to a web,
// mail or phone address, opens that address with the system's handler instead.
window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
  if (!link || !(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
  let url;
  try {
    url = new URL(link.href, window.location.href);
  } catch (e) {
    return;
  }
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  event.preventDefault();
  invoke('host:opener.open_url', { url: url.href }).catch(() => {});
});
