// The bridge's relay, run in the bridge's own script world in every frame before the page's
// scripts. Only this world sees the host's message handler. Each call goes to the host with
// the address of the frame that made it, read here, where the page's scripts cannot change
// what it says; the host decides by it whether the frame is the application's.
// Message to the host: "<frame address>\n<message>". The forms of the page's side:
// webkit_transport.js.
(() => {
  const handler = window.webkit.messageHandlers.sonaquill;
  document.addEventListener('sonaquill:call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if (cut < 0) return;
    event.preventDefault();
    const n = detail.slice(0, cut);
    const answer = (outcome, text) =>
      document.dispatchEvent(new CustomEvent('sonaquill:answer', { detail: n + '\n' + outcome + '\n' + text }));
    handler.postMessage(location.href + '\n' + detail.slice(cut + 1)).then(
      (envelope) => answer('ok', String(envelope)),
      (error) => answer('fail', String(error)),
    );
  });
})();
