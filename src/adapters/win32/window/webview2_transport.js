// The page side of the bridge's transport over WebView2's message channel (the host's init
// script wraps it): calls go out with postMessage; replies and events come back as "message"
// events whose data is the envelope text.
({
  post(text, receive, fail) {
    try {
      window.chrome.webview.postMessage(text);
    } catch (e) {
      fail(e);
    }
  },
  start(receive) {
    window.chrome.webview.addEventListener('message', (event) => receive(event.data));
  },
})
