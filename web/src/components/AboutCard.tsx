import { CircleHelp, ExternalLink, Info } from 'lucide-react';
import { openExternalLink } from '../engine/bridge';

export const MAKER_URL = 'https://sonaquill.app/';

/** Opens the maker's page with the system's browser; where the host refuses, in a new window of the web view. */
async function openMakerPage() {
  try {
    await openExternalLink(MAKER_URL);
  } catch {
    window.open(MAKER_URL, '_blank', 'noopener,noreferrer');
  }
}

const LINK = 'inline-flex items-center gap-1 rounded-md border border-studio-800 bg-studio-850 px-2 py-1 text-[11px] font-semibold text-cyan-300 transition-colors hover:bg-studio-800';

export function AboutCard({ onClose, onOpenGuide }: { onClose: () => void; onOpenGuide?: () => void }) {
  return (
    <div data-ui="about-card" className="rounded-xl border border-studio-800 bg-studio-950/40 p-4">
      <div className="flex items-start gap-3">
        <img src="/logo.png" alt="Sonaquill Logo" className="h-12 w-12 shrink-0 rounded-xl" />
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-2">
            <h4 className="flex items-center gap-1.5 text-sm font-bold text-white">
              <Info size={16} className="text-cyan-400" />
              About Sonaquill
            </h4>
            <span className="rounded border border-cyan-500/30 bg-cyan-950/40 px-1.5 py-px text-[10px] font-semibold text-cyan-300">
              v0.1.0 • Desktop Edition
            </span>
          </div>
          <p className="mt-1.5 text-xs leading-relaxed text-slate-400">
            Sonaquill is a high-performance multi-device audio routing and synchronization engine for macOS and Windows.
            It captures system sound from media players, browsers, and desktop apps, broadcasting simultaneously to
            multiple Bluetooth headphones (including Apple AirPods), USB DACs, and speakers with continuous sub-sample
            linear interpolation.
          </p>
        </div>
      </div>
      <div className="mt-3 flex flex-wrap items-center gap-2 text-[11px] text-slate-400">
        <span>Designed and built by Sonaquill Audio</span>
        <button type="button" className={LINK} onClick={() => void openMakerPage()}>
          <ExternalLink size={12} />
          sonaquill.app
        </button>
        <button type="button" className={LINK} onClick={() => void openMakerPage()}>
          <ExternalLink size={12} />
          Visit Website
        </button>
      </div>
      {onOpenGuide && (
        <button
          type="button"
          onClick={() => {
            onClose();
            onOpenGuide();
          }}
          className="mt-3 flex w-full items-center justify-center gap-2 rounded-lg border border-cyan-500/40 bg-cyan-950/40 py-2 text-xs font-semibold text-cyan-300 transition-colors hover:bg-cyan-950/80"
        >
          <CircleHelp size={16} />
          Open Interactive Step-by-Step User Guide
        </button>
      )}
    </div>
  );
}
