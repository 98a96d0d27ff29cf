// Measures the mixer's first render with 8 devices in Chromium: from the start of navigation to the
// first frame that shows all 8 cards, over fresh page loads against the simulation host.
// Run from web/ after a build: npm run bench:first-render [-- RUNS]

import { endpoint, launchChromium, openPage, settingsText, startBackend, virtualSpeaker } from '../e2e/harness.mjs';

const RUNS = Number(process.argv[2] ?? 15);
const DEVICES = 8;

const scenario = {
  endpoints: [
    virtualSpeaker(),
    ...Array.from({ length: DEVICES }, (_, i) => endpoint(`out${i}`, `Output ${i + 1} Speakers`, { form_factor: 1 })),
  ],
  default: 'out0',
};

// Notes the frame in which the last card first shows.
const observer = `(() => {
  const expected = ${DEVICES};
  new MutationObserver((_, observer) => {
    if (document.querySelectorAll('[data-ui="device-card"]').length < expected) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__firstRender = performance.now(); });
  }).observe(document, { childList: true, subtree: true });
})();`;

const backend = await startBackend({
  scenario,
  settings: settingsText({ selected_device_ids: ['out0', 'out1', 'out2'] }),
});
const browser = await launchChromium();
const times = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const { context, page } = await openPage(browser, backend, {
      storage: { sonaquill_has_seen_guide: 'true' },
      initScript: observer,
    });
    await page.waitForFunction(() => '__firstRender' in globalThis);
    times.push(await page.evaluate(() => /** @type {any} */ (globalThis).__firstRender));
    await context.close();
  }
} finally {
  await browser.close();
  await backend.stop();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(
  `first render of ${DEVICES} device cards over ${RUNS} loads: median ${median.toFixed(0)} ms, ` +
    `min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`,
);
