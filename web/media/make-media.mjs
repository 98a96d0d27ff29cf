// Makes the page's media in public/ (committed sources of the build): the logo from logo.svg, real
// screenshots of the built page against the native core on a simulated machine, the routing
// diagram, the link-preview picture, the landing video and its poster.
//
// Needs Debian's chromium, imagemagick and ffmpeg, and sonaquill-sim built
// (cmake --build --preset default --target sonaquill-sim). Run from web/: npm run media.

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  WEB,
  endpoint,
  launchChromium,
  openPage,
  settingsText,
  startBackend,
  virtualSpeaker,
} from '../e2e/harness.mjs';

const MEDIA = join(WEB, 'media');
const PUBLIC = join(WEB, 'public');
const IMAGES = join(PUBLIC, 'images');
const WORK = join(MEDIA, 'out');
const BACKGROUND = '#070b14';

const run = (program, args) => execFileSync(program, args, { stdio: ['ignore', 'ignore', 'inherit'] });
const dataUrl = (file, type) => `data:${type};base64,${readFileSync(file).toString('base64')}`;

/** 8-bit palette PNG without metadata: the UI has few colours, and the files stay small. */
const squeezePng = (from, to) => run('convert', [from, '-strip', '-colors', '256', `PNG8:${to}`]);

const MACHINE = {
  endpoints: [
    virtualSpeaker(),
    endpoint('monitors', 'Studio Monitors (Realtek High Definition Audio)', { form_factor: 1, volume: 0.62 }),
    endpoint('dac', 'USB Audio DAC', { enumerator: 'USB', volume: 0.8 }),
    endpoint('headphones', 'Bluetooth Headphones', { enumerator: 'BTHENUM', form_factor: 3, volume: 0.7 }),
    endpoint('earbuds', 'Wireless Earbuds (Hands-Free)', { enumerator: 'BTHENUM', form_factor: 3, volume: 0.55 }),
    endpoint('tv', 'Living Room TV (HDMI)', { volume: 0.4 }),
    endpoint('headset', 'Gaming Headset', { enumerator: 'USB', form_factor: 5, volume: 0.9, channels: 8 }),
    endpoint('soundbar', 'Kitchen Soundbar (Bluetooth)', { enumerator: 'BTHENUM', volume: 0.75, sample_rate: 44100 }),
    endpoint('lineout', 'Line Out (Rear Panel)', { form_factor: 2, volume: 1, mute: true }),
  ],
  default: 'monitors',
  default_comm: 'headset',
};

const SETTINGS = settingsText({
  selected_device_ids: ['monitors', 'dac', 'headphones', 'tv', 'soundbar'],
  device_volumes: { monitors: 0.82, dac: 0.64, headphones: 0.9, tv: 0.7, soundbar: 0.76 },
  device_delays: { monitors: 140, dac: 120, tv: 60 },
  device_mutes: { earbuds: true },
});

const PROFILES = [
  ['USB Audio DAC', 'Bass'],
  ['Bluetooth Headphones', '3D'],
  ['Living Room TV', 'Concert'],
  ['Kitchen Soundbar', 'Vocal'],
];

async function renderPage(browser, html, size, path, options = {}) {
  const page = await browser.newPage({ viewport: size });
  await page.setContent(html);
  await page.screenshot({ path, ...options });
  await page.close();
}

async function logo(browser) {
  const svg = readFileSync(join(MEDIA, 'logo.svg'), 'utf8');
  const raw = join(WORK, 'logo-raw.png');
  await renderPage(
    browser,
    `<html><body style="margin:0;background:transparent">${svg}</body></html>`,
    { width: 512, height: 512 },
    raw,
    { omitBackground: true },
  );
  run('convert', [raw, '-strip', '-resize', '256x256', '-define', 'png:compression-level=9', join(PUBLIC, 'logo.png')]);
  copyFileSync(join(PUBLIC, 'logo.png'), join(IMAGES, 'sonaquill_logo.png'));
  run('convert', [raw, '-background', BACKGROUND, '-flatten', '-strip', '-quality', '85', join(PUBLIC, 'logo.jpg')]);
  copyFileSync(join(MEDIA, 'logo.svg'), join(PUBLIC, 'sonaquill.svg'));
  copyFileSync(join(MEDIA, 'logo-mono.svg'), join(PUBLIC, 'sonaquill-mono.svg'));
}

async function screenshots(browser) {
  // The page as just built in dist/, not the one built into the sim.
  const backend = await startBackend({ scenario: MACHINE, settings: SETTINGS, via: 'bridge' });
  // Another program plays into the speaker all along, in short pieces so that the page's calls
  // get their turn on the sim's line protocol in between.
  let feeding = true;
  const feed = (async () => {
    for (let i = 0; feeding; i++) {
      await backend.sim.line({ sim: 'feed', level: 0.3 + 0.1 * Math.sin(i / 3), ms: 60 });
    }
  })();
  try {
    const { page } = await openPage(browser, backend);
    const card = (name) => page.locator('[data-ui="device-card"]', { hasText: name });
    const guide = page.locator('[data-ui="guide-modal"]');
    await card('Gaming Headset').waitFor();
    await page.waitForTimeout(1200);
    for (let step = 1; step <= 5; step++) {
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(WORK, `guide${step}.png`) });
      if (step < 5) await guide.getByRole('button', { name: 'Next' }).click();
    }
    await guide.getByRole('button', { name: 'Start Audio Routing' }).click();

    for (const [name, profile] of PROFILES) await card(name).getByRole('button', { name: profile, exact: true }).click();
    await card('Studio Monitors').getByText('Sync Offset:').click();
    await page.evaluate(() => globalThis.scrollTo({ top: 0, behavior: 'instant' }));
    await page.waitForTimeout(1500);
    await page.screenshot({ path: join(WORK, 'live.png') });
    await page.screenshot({ path: join(WORK, 'grid.png'), fullPage: true });

    await page.getByTitle('Audio Routing & Virtual Driver Settings').click();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(WORK, 'preferences.png') });
  } finally {
    feeding = false;
    await feed.catch(() => {});
    await backend.stop();
  }

  const names = [
    ['guide1', 'guide_step1_welcome'],
    ['guide2', 'guide_step2_routing'],
    ['guide3', 'guide_step3_select_devices'],
    ['guide4', 'guide_step4_play_waves'],
    ['guide5', 'guide_step5_bluetooth_sync'],
    ['live', 'device_cards_live_wave'],
    ['grid', 'multi_device_grid'],
  ];
  for (const [from, to] of names) squeezePng(join(WORK, `${from}.png`), join(IMAGES, `${to}.png`));
}

async function pictures(browser) {
  const routing = join(WORK, 'routing.png');
  await renderPage(browser, readFileSync(join(MEDIA, 'routing.html'), 'utf8'), { width: 1200, height: 620 }, routing);
  squeezePng(routing, join(IMAGES, 'windows_audio_routing.png'));

  const share = readFileSync(join(MEDIA, 'share.html'), 'utf8')
    .replace('{{LOGO}}', dataUrl(join(PUBLIC, 'logo.png'), 'image/png'))
    .replace('{{SHOT}}', dataUrl(join(WORK, 'live.png'), 'image/png'));
  const shareRaw = join(WORK, 'share.png');
  await renderPage(browser, share, { width: 1200, height: 630 }, shareRaw);
  run('convert', [shareRaw, '-strip', '-quality', '82', join(PUBLIC, 'sonaquill_shared_listening.jpg')]);
}

/** A slideshow of stills with cross-fades, without sound. */
function video(frames, width, out) {
  const hold = 3;
  const fade = 0.5;
  const inputs = frames.flatMap((f) => ['-loop', '1', '-t', String(hold), '-i', join(WORK, `${f}.png`)]);
  const size = `scale=1180:780:force_original_aspect_ratio=increase,crop=1180:780:0:0`;
  let graph = frames.map((_, i) => `[${i}]${size},setsar=1,fps=25[s${i}]`).join(';');
  let last = 's0';
  for (let i = 1; i < frames.length; i++) {
    graph += `;[${last}][s${i}]xfade=transition=fade:duration=${fade}:offset=${i * (hold - fade)}[x${i}]`;
    last = `x${i}`;
  }
  graph += `;[${last}]scale=${width}:-2,format=yuv420p[v]`;
  run('ffmpeg', ['-y', '-loglevel', 'error', ...inputs, '-filter_complex', graph, '-map', '[v]', '-c:v', 'libx264',
    '-preset', 'slow', '-crf', '30', '-movflags', '+faststart', out]);
}

function videos() {
  video(['live', 'grid', 'guide1', 'guide5', 'preferences'], 944, join(PUBLIC, 'sonaquill.mp4'));
  video(['grid', 'live', 'guide1'], 640, join(IMAGES, 'sonaquill.mp4'));
  run('convert', [join(WORK, 'live.png'), '-resize', '944x', '-strip', '-quality', '80', join(IMAGES, 'brag_poster.jpg')]);
}

rmSync(WORK, { recursive: true, force: true });
mkdirSync(WORK, { recursive: true });
mkdirSync(IMAGES, { recursive: true });
const browser = await launchChromium();
try {
  await logo(browser);
  // The screenshots show the page as built now, with the logo just made.
  execFileSync('npm', ['run', 'build'], { cwd: WEB, stdio: 'inherit' });
  await screenshots(browser);
  await pictures(browser);
} finally {
  await browser.close();
}
videos();
writeFileSync(join(WORK, 'done'), new Date().toISOString());
console.log('media written to public/');
