// The page side of the bridge's transport in WebKitGTK, in every frame (the host's init script
// wraps it). The host's message handler lives in a script world of the bridge's own
// (webkit_relay.js), out of reach of the page's scripts; a call crosses to it as a cancelable
// "sonaquill:call" event on the document, which the relay takes by cancelling it, and the
// answer comes back as a "sonaquill:answer" event. Both carry text:
//   call    "<n>\n<message>"
//   answer  "<n>\nok\n<envelope>"  or  "<n>\nfail\n<reason>"
// Events from the host arrive by script evaluation (window.__SONAQUILL_RECEIVE__).
(() => {
  const waiting = new Map();
  let next = 1;
  document.addEventListener('sonaquill:answer', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const first = detail.indexOf('\n');
    const second = detail.indexOf('\n', first + 1);
    if (first < 0 || second < 0) return;
    const n = Number(detail.slice(0, first));
    const call = waiting.get(n);
    if (!call) return;
    waiting.delete(n);
    const text = detail.slice(second + 1);
    if (detail.slice(first + 1, second) === 'ok') call.receive(text);
    else call.fail(text);
  });
  return {
    post(text, receive, fail) {
      const n = next++;
      waiting.set(n, { receive, fail });
      const taken = !document.dispatchEvent(new CustomEvent('sonaquill:call', { detail: n + '\n' + text, cancelable: true }));
      if (!taken && waiting.delete(n)) fail('no bridge to the host in this frame');
    },
  };
})()
