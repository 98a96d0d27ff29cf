import { useState, type ReactNode } from 'react';
import {
  ArrowLeft,
  ArrowRight,
  Check,
  Clock,
  ExternalLink,
  Headphones,
  Play,
  Radio,
  ShieldCheck,
  SlidersHorizontal,
  Volume2,
  type LucideIcon,
} from 'lucide-react';
import { HAS_SEEN_GUIDE_KEY, writeStored } from '../engine/storageKeys';

interface GuideModalProps {
  isOpen: boolean;
  onClose: () => void;
  onOpenSettings?: () => void;
}

interface Step {
  badge: string;
  title: string;
  Icon: LucideIcon;
  look: string;
  content: ReactNode;
}

const BOX = 'rounded-xl border p-4 text-sm leading-relaxed';
const HEAD = 'mb-1 flex items-center gap-1.5 font-semibold';
const NOTE = 'text-xs text-slate-400';

/** Text with **bold** and _italic_ runs; bold runs take their colour from the `rich` rule. */
function rich(text: string): ReactNode[] {
  return text.split(/(\*\*[^*]+\*\*|_[^_]+_)/).map((part, i) => {
    if (part.startsWith('**')) return <b key={i}>{part.slice(2, -2)}</b>;
    if (part.length > 1 && part.startsWith('_')) return <i key={i}>{part.slice(1, -1)}</i>;
    return part;
  });
}

function steps(onOpenSettings?: () => void): Step[] {
  return [
    {
      badge: 'Step 1 of 5 • Introduction',
      title: 'Welcome to Sonaquill',
      Icon: Radio,
      look: 'border-cyan-500/40 bg-cyan-950/40 text-cyan-300',
      content: (
        <>
          <p>
            {rich(
              'By default, your operating system (macOS / Windows) only sends sound to **one device** at a time. If you connect headphones, your speakers go silent.',
            )}
          </p>
          <div className={`${BOX} border-cyan-500/30 bg-cyan-950/40`}>
            <h4 className={`${HEAD} text-cyan-300`}>
              <Headphones size={16} />
              What Sonaquill Does
            </h4>
            <p>
              {rich(
                "Sonaquill captures your computer's audio (YouTube, Spotify, games, movies) and broadcasts it in real-time to **all your chosen speakers, Bluetooth headsets, and soundbars simultaneously**.",
              )}
            </p>
          </div>
          <p className={`flex items-center gap-2 ${NOTE}`}>
            <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-cyan-400" />
            Works with Bluetooth, USB headsets, AUX 3.5mm jacks, and HDMI/DisplayPort.
          </p>
        </>
      ),
    },
    {
      badge: 'Step 2 of 5 • System Audio Routing',
      title: 'One-Click Audio Bridge Setup',
      Icon: ShieldCheck,
      look: 'border-emerald-500/40 bg-emerald-950/40 text-emerald-400',
      content: (
        <>
          <p>
            {rich(
              'To capture audio from all your apps, macOS / Windows routes sound into the **Sonaquill Virtual Speaker** (or BlackHole on macOS) bridge.',
            )}
          </p>
          <div className={`${BOX} border-emerald-500/40 bg-emerald-950/40`}>
            <div className="mb-1 flex items-center justify-between gap-2">
              <h4 className={`${HEAD} text-emerald-300`}>
                <ShieldCheck size={16} />
                System Default Audio Routing
              </h4>
              <span className="rounded bg-emerald-500/20 px-1.5 py-px text-[10px] font-bold text-emerald-300">ONE-CLICK SETUP</span>
            </div>
            <p>
              {rich(
                'Open Settings (gear icon in the top navbar) and click **"Activate Sonaquill Routing"**. Everything you play on your computer will automatically stream through Sonaquill!',
              )}
            </p>
            {onOpenSettings && (
              <button
                type="button"
                onClick={onOpenSettings}
                className="mt-3 flex items-center gap-1.5 rounded-lg border border-emerald-500/50 bg-emerald-500/15 px-3 py-1.5 text-xs font-semibold text-emerald-300 hover:bg-emerald-500/25"
              >
                <ExternalLink size={14} />
                Open Audio Routing in Settings
              </button>
            )}
          </div>
          <p className={NOTE}>
            {rich('You can restore normal single-speaker audio anytime by clicking _"Restore Direct Audio"_ in Settings.')}
          </p>
        </>
      ),
    },
    {
      badge: 'Step 3 of 5 • Selecting Outputs',
      title: 'Pick Your Output Devices',
      Icon: Volume2,
      look: 'border-cyan-500/40 bg-cyan-950/40 text-cyan-300',
      content: (
        <>
          <p>
            {rich(
              'All your connected physical sound devices appear as interactive cards in the **Audio Output Devices** grid.',
            )}
          </p>
          <div className="grid grid-cols-2 gap-3">
            <div className="rounded-xl border border-cyan-500/70 bg-studio-950/40 p-3 ring-2 ring-cyan-500/15">
              <div className="mb-1 flex items-center gap-2 text-sm font-semibold text-white">
                <span className="flex h-4 w-4 items-center justify-center rounded bg-cyan-500">
                  <Check size={12} className="text-studio-950" />
                </span>
                Active Device
              </div>
              <p className={NOTE}>Cyan border indicates the device is selected for multi-device streaming.</p>
            </div>
            <div className="rounded-xl border border-studio-800 bg-studio-950/40 p-3">
              <div className="mb-1 flex items-center gap-2 text-sm font-semibold text-white">
                <span className="h-4 w-4 rounded border border-studio-600" />
                Inactive Device
              </div>
              <p className={NOTE}>Unselected devices remain silent while others play.</p>
            </div>
          </div>
          <p className={NOTE}>
            {rich('Just connected a new Bluetooth headset? Click the **Rescan** button on the navbar to detect it instantly.')}
          </p>
        </>
      ),
    },
    {
      badge: 'Step 4 of 5 • Live Playback & Waves',
      title: 'Hit Play & Watch Audio Waves',
      Icon: Play,
      look: 'border-teal-500/40 bg-teal-950 text-teal-400',
      content: (
        <>
          <p>
            Click the <b className="text-cyan-400">Play</b>
            {rich(' button in the top navbar. The button will switch to a glowing **Pause** button, and the status will display ')}
            <b className="text-emerald-400">Playing</b>.
          </p>
          <div className={`${BOX} border-studio-800 bg-studio-950/40`}>
            <h4 className={`${HEAD} text-cyan-300`}>
              <Radio size={16} />
              Live Reactive Wave Visualizer
            </h4>
            <p>
              {rich(
                'Play any music, movie, or game on your PC. Each selected device card features a real-time **waveform visualizer** that actively pulses and dances to the live audio signal.',
              )}
            </p>
          </div>
          <p className={NOTE}>
            {rich(
              'Want to test if a specific speaker works? Click the **Test Sound** button on any card to play an isolated musical chime.',
            )}
          </p>
        </>
      ),
    },
    {
      badge: 'Step 5 of 5 • Bluetooth Delay Sync',
      title: 'Individual Volume & Bluetooth Sync',
      Icon: SlidersHorizontal,
      look: 'border-amber-500/40 bg-amber-950/40 text-amber-400',
      content: (
        <>
          <div>
            <h4 className={`${HEAD} text-white`}>
              <SlidersHorizontal size={16} className="text-cyan-400" />
              Independent Volume Sliders
            </h4>
            <p>
              Every speaker has its own volume slider (0% to 100%) and mute toggle, so you can easily balance quiet
              headphones and loud external speakers.
            </p>
          </div>
          <div className={`${BOX} border-amber-500/40 bg-amber-950/40`}>
            <h4 className={`${HEAD} text-amber-300`}>
              <Clock size={16} />
              Zero Bluetooth Echo (Delay Compensation)
            </h4>
            <p className="mb-2">
              Bluetooth audio naturally has a small ~120ms transmission lag compared to wired outputs. To make them match
              perfectly:
            </p>
            <p>
              {rich(
                'On your **wired / faster speaker**, slide the **Sync Offset (ms)** slider to **+120 ms to +160 ms**. Both will play in perfect harmony!',
              )}
            </p>
          </div>
        </>
      ),
    },
  ];
}

/** The first-run guide. It closes only by its own buttons: no close button, no Escape, no outside click. */
export function GuideModal({ isOpen, onClose, onOpenSettings }: GuideModalProps) {
  // Lives as long as the page, so the guide reopens where it was left.
  const [index, setIndex] = useState(0);
  if (!isOpen) return null;

  const all = steps(onOpenSettings);
  const step = all[index];
  const last = index === all.length - 1;
  const finish = () => {
    writeStored(HAS_SEEN_GUIDE_KEY, 'true');
    onClose();
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 p-4">
      <div
        data-ui="guide-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="guide-title"
        className="flex max-h-[90vh] w-full max-w-xl flex-col rounded-2xl border border-studio-800 bg-studio-900 shadow-2xl"
      >
        <div className="flex items-start justify-between gap-3 p-5 pb-3">
          <div className="flex items-center gap-3">
            <span className={`flex h-11 w-11 shrink-0 items-center justify-center rounded-xl border ${step.look}`}>
              <step.Icon className="h-5 w-5" />
            </span>
            <div>
              <p className="text-[11px] font-semibold text-cyan-400">{step.badge}</p>
              <h2 id="guide-title" className="text-lg font-bold text-white">
                {step.title}
              </h2>
            </div>
          </div>
          <span className="shrink-0 text-xs text-slate-400">
            Step {index + 1} of {all.length}
          </span>
        </div>

        <div className="flex gap-1.5 px-5">
          {all.map((_, i) => (
            <button
              key={i}
              type="button"
              title={`Go to step ${i + 1}`}
              onClick={() => setIndex(i)}
              className={`h-1.5 flex-1 rounded-full transition-colors ${
                i === index ? 'bg-cyan-400' : i < index ? 'bg-cyan-700' : 'bg-studio-700'
              }`}
            />
          ))}
        </div>

        <div className="rich min-h-0 flex-1 space-y-3 overflow-y-auto p-5 text-sm leading-relaxed text-slate-300">{step.content}</div>

        <div className="flex items-center justify-between gap-3 border-t border-studio-800 p-5">
          {last ? (
            <span className="flex items-center gap-1.5 text-xs text-emerald-400">
              <Check size={16} />
              All steps completed! Click Start Audio Routing
            </span>
          ) : (
            <span className="text-xs text-slate-400">Follow the steps to get started</span>
          )}
          <div className="flex shrink-0 gap-2">
            {index > 0 && (
              <button
                type="button"
                onClick={() => setIndex(index - 1)}
                className="flex items-center gap-1 rounded-lg border border-studio-700/60 bg-studio-850 px-3 py-2 text-sm font-semibold text-slate-300 hover:bg-studio-800"
              >
                <ArrowLeft size={16} />
                Previous
              </button>
            )}
            {last ? (
              <button
                type="button"
                onClick={finish}
                className="flex items-center gap-1.5 rounded-lg border border-emerald-400 bg-emerald-500 px-3.5 py-2 text-sm font-semibold text-white hover:bg-emerald-400"
              >
                <Check size={16} />
                Start Audio Routing
              </button>
            ) : (
              <button
                type="button"
                onClick={() => setIndex(index + 1)}
                className="flex items-center gap-1 rounded-lg border border-cyan-400 bg-cyan-500 px-3.5 py-2 text-sm font-semibold text-white hover:bg-cyan-400"
              >
                Next
                <ArrowRight size={16} />
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
