import { Clock, Radio, SlidersHorizontal } from 'lucide-react';

const FIGURES = [
  ['/images/guide_step1_welcome.png', 'A five-step guide at the first start'],
  ['/images/device_cards_live_wave.png', 'Live level displays on every card'],
  ['/images/multi_device_grid.png', 'Every output in one grid'],
  ['/images/guide_step5_bluetooth_sync.png', 'Per-device volume and Bluetooth sync'],
  ['/images/windows_audio_routing.png', 'How the sound travels through Sonaquill'],
];

const FEATURES = [
  [Radio, 'One sound, every output', 'Wired speakers, USB converters, HDMI displays and Bluetooth headsets play together.'],
  [Clock, 'Bluetooth delay sync', 'Hold faster outputs back by up to 500 ms so that every room hears the same beat.'],
  [SlidersHorizontal, 'Per-device control', 'Own volume, mute and acoustic profile for each output, changed live.'],
] as const;

const CARD = 'rounded-2xl border border-studio-800 bg-studio-900';

/** What a plain browser shows: the product, not the mixer (which needs the desktop application). */
export function LandingPage() {
  return (
    <main className="mx-auto max-w-7xl space-y-12 p-4 sm:p-6 lg:p-8">
      <section className="grid items-center gap-10 pt-6 lg:grid-cols-2">
        <div className="space-y-5">
          <div className="flex items-center gap-3">
            <img src="/logo.png" alt="Sonaquill" className="h-12 w-12 rounded-xl" />
            <span className="font-display text-2xl font-bold text-white">Sonaquill</span>
          </div>
          <h1 className="font-display text-4xl font-extrabold leading-tight text-white sm:text-5xl">
            Play your computer's sound on <span className="text-cyan-400">every speaker at once</span>.
          </h1>
          <p className="max-w-xl text-slate-400">
            Sonaquill becomes your system's speaker, captures everything you play and broadcasts it in real time to all
            the outputs you pick, each with its own volume, sync delay and acoustic profile. A desktop application for
            Windows 10 and 11: the mixer runs inside it.
          </p>
        </div>
        <video
          className={`w-full shadow-2xl ${CARD}`}
          src="/sonaquill.mp4"
          poster="/images/brag_poster.jpg"
          controls
          muted
          loop
          playsInline
          preload="metadata"
        />
      </section>
      <section className="grid gap-4 md:grid-cols-3">
        {FEATURES.map(([Icon, title, text]) => (
          <div key={title} className={`p-5 ${CARD}`}>
            <Icon className="mb-3 h-6 w-6 text-cyan-400" />
            <h3 className="mb-1 font-semibold text-white">{title}</h3>
            <p className="text-sm text-slate-400">{text}</p>
          </div>
        ))}
      </section>
      <section className="grid items-start gap-6 md:grid-cols-2">
        {FIGURES.map(([src, caption]) => (
          <figure key={src} className={`overflow-hidden ${CARD}`}>
            <img src={src} alt={caption} loading="lazy" className="w-full" />
            <figcaption className="p-3 text-sm text-slate-400">{caption}</figcaption>
          </figure>
        ))}
      </section>
    </main>
  );
}
