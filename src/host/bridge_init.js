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

// The host's limits and its texts for calls past them (bridge_protocol.h): a call the host
// would refuse is refused here with the same text, and never posted.
const MAX_CALL_BYTES = 8 * 1024 * 1024;
const MAX_CALL_NESTING = 64; // the message object is level 1
const CALL_TOO_LARGE = 'call too large (at most 8388608 bytes)';
const TOO_DEEP = { call: 'call nested too deeply (at most 64 levels)', arg: 'nested too deeply' };
const LONE_SURROGATE = { call: 'call has an unpaired UTF-16 surrogate', arg: 'unpaired UTF-16 surrogate' };

// The length of the text in UTF-8.
function utf8Length(text) {
  let n = text.length;
  for (let i = 0; i < text.length; i++) {
    const u = text.charCodeAt(i);
    if (u >= 0x80) n += u >= 0x800 && (u < 0xd800 || u > 0xdfff) ? 2 : 1;
  }
  return n;
}

const isHigh = (u) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u) => u >= 0xdc00 && u <= 0xdfff;

// Why the host would refuse the call message `text` (a JSON.stringify result), or null. The
// same single pass as the host's (malformed_message.cpp): the first fault in the text, named
// after the argument it lies under when it is inside an `args` object of a named command.
function refusal(text) {
  if (text.length > MAX_CALL_BYTES || (text.length * 3 > MAX_CALL_BYTES && utf8Length(text) > MAX_CALL_BYTES)) {
    return CALL_TOO_LARGE;
  }
  let depth = 0;
  const kinds = [];
  let expectKey = false;
  let topKey = null;
  let argument = null;
  let inArgs = false;
  let command = null;
  let fault = null;
  let faultArgument = null;
  const note = (kind) => {
    if (fault) return;
    fault = kind;
    if (depth >= 2 && inArgs && argument !== null) faultArgument = argument;
  };
  // A \uXXXX escape at i, as a code unit; -1 when there is none.
  const escaped = (i) => (text.charCodeAt(i) === 0x5c && text.charCodeAt(i + 1) === 0x75 ? parseInt(text.slice(i + 2, i + 6), 16) : -1);
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (c === '{' || c === '[') {
      if (depth === 1 && topKey === 'args') inArgs = c === '{';
      depth++;
      if (depth > MAX_CALL_NESTING) note(TOO_DEEP);
      if (depth <= 2) kinds[depth] = c;
      if (depth === 2) argument = null;
      expectKey = c === '{';
      i++;
    } else if (c === '}' || c === ']') {
      depth--;
      expectKey = false;
      if (depth === 1) inArgs = false;
      i++;
    } else if (c === ':') {
      expectKey = false;
      i++;
    } else if (c === ',') {
      if (depth === 1 || depth === 2) expectKey = kinds[depth] === '{';
      if (depth === 1) topKey = null;
      if (depth === 2) argument = null;
      i++;
    } else if (c === '"') {
      const start = i++;
      let sound = true;
      const fail = () => {
        note(LONE_SURROGATE);
        sound = false;
      };
      while (i < text.length && text[i] !== '"') {
        if (text[i] === '\\') {
          const unit = text[i + 1] === 'u' ? escaped(i) : -1;
          i += unit < 0 ? 2 : 6;
          if (isLow(unit)) fail();
          else if (isHigh(unit)) {
            if (isLow(escaped(i))) i += 6;
            else fail();
          }
        } else {
          const unit = text.charCodeAt(i++);
          if (isLow(unit)) fail();
          else if (isHigh(unit)) {
            if (isLow(text.charCodeAt(i))) i++;
            else fail();
          }
        }
      }
      i++;
      const key = expectKey && (depth === 1 || depth === 2);
      if (!key && !(depth === 1 && topKey === 'cmd')) continue;
      const read = sound ? JSON.parse(text.slice(start, i)) : null;
      if (!key) command = read;
      else if (depth === 1) topKey = read === null ? '\u0001' : read;
      else if (inArgs) argument = read;
    } else {
      i++;
    }
  }
  if (!fault) return null;
  if (faultArgument !== null && command !== null) {
    return 'invalid args `' + faultArgument + '` for command `' + command + '`: ' + fault.arg;
  }
  return fault.call;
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
    const refused = refusal(text);
    if (refused !== null) {
      reject(refused);
      return;
    }
    pending.set(id, { resolve, reject });
    const fail = (reason) => {
      if (pending.delete(id)) reject(String(reason));
    };
    try {
      // An answer through this channel that does not settle the call (no envelope, or one of
      // another call) leaves nothing else to wait for.
      transport.post(
        text,
        (envelope) => {
          receive(envelope);
          fail('no answer from the host');
        },
        fail,
      );
    } catch (e) {
      fail(e);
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
