import { CircleHelp, Pause, Play, RefreshCw, Settings } from 'lucide-react';
import { usePageVisible } from '../engine/pageVisibility';
import type { PlaybackStatus } from '../engine/types';
import { hasSignal } from '../visualizer/levelMath';
import { capitalize } from './format';

interface AppHeaderProps {
  totalDevices: number;
  selectedCount: number;
  playbackStatus: PlaybackStatus;
  activeStreams: number;
  /** The captured level, 0..1: the broadcasting dot pulses only while it is above the silence threshold. */
  inputLevel: number;
  isRefreshing: boolean;
  onRefresh: () => void;
  onOpenSettings: () => void;
  onOpenGuide: () => void;
  onTogglePlayback: () => void;
}

const ICON_BUTTON =
  'flex h-9 w-9 items-center justify-center rounded-lg border border-studio-800 bg-studio-850 text-slate-300 transition-colors hover:bg-studio-800 hover:text-white disabled:opacity-60';

export function AppHeader(props: AppHeaderProps) {
  const { totalDevices, selectedCount, playbackStatus, activeStreams, inputLevel, isRefreshing } = props;
  const playing = playbackStatus === 'playing';
  const paused = playbackStatus === 'paused';

  let status = { text: capitalize(playbackStatus), look: 'text-slate-400', dot: 'bg-slate-500' };
  const pulse = usePageVisible() && hasSignal({ isTesting: false, inputLevel }) ? 'animate-pulse' : '';
  if (playing) status = { text: `Broadcasting (${activeStreams} active)`, look: 'text-emerald-400', dot: `bg-emerald-400 ${pulse}` };
  else if (paused) status = { text: 'Paused', look: 'text-amber-400', dot: 'bg-amber-400' };

  let transport = {
    text: 'Start',
    title: 'Start Audio Engine',
    look: 'border-cyan-500/60 bg-studio-850 text-cyan-300 hover:bg-studio-800',
  };
  if (playing) transport = { text: 'Broadcasting', title: 'Pause Audio Engine', look: 'border-emerald-400 bg-emerald-500 text-white hover:bg-emerald-400' };
  else if (paused) transport = { text: 'Resume', title: 'Resume Audio Engine', look: 'border-amber-400 bg-amber-500 text-white hover:bg-amber-400' };
  const TransportIcon = playing ? Pause : Play;

  return (
    <header data-ui="app-header" className="sticky top-0 z-40 border-b border-studio-800 bg-studio-900/95 backdrop-blur">
      <div className="mx-auto flex h-14 max-w-7xl items-center justify-between gap-3 px-4 sm:px-6 lg:px-8">
        <div className="flex min-w-0 items-center gap-2.5">
          <img src="/logo.png" alt="Sonaquill" className="h-7 w-7 rounded-lg sm:h-8 sm:w-8" />
          <span className="font-display text-lg font-bold tracking-tight text-white">Sonaquill</span>
        </div>
        <div className="flex items-center gap-2">
          <div className="hidden items-center gap-2 md:flex">
            <span className="flex items-center gap-1.5 rounded-full border border-studio-800 bg-studio-850 px-3 py-1 text-xs text-slate-300">
              <span className={`h-1.5 w-1.5 rounded-full ${selectedCount > 0 ? 'bg-cyan-400' : 'bg-slate-500'}`} />
              <span>
                Outputs: <b className="text-white">{selectedCount}</b>/{totalDevices}
              </span>
            </span>
            <span
              data-ui="status-pill"
              className={`flex items-center gap-1.5 rounded-full border border-studio-800 bg-studio-850 px-3 py-1 text-xs font-semibold ${status.look}`}
            >
              <span className={`h-1.5 w-1.5 rounded-full ${status.dot}`} />
              {status.text}
            </span>
          </div>
          <span className="text-xs text-slate-400 md:hidden">
            <span className="font-bold text-cyan-400">{selectedCount}</span>/{totalDevices}
          </span>
          <button
            type="button"
            title={transport.title}
            onClick={props.onTogglePlayback}
            className={`flex h-9 items-center gap-1.5 rounded-lg border px-3.5 text-sm font-semibold transition-colors ${transport.look}`}
          >
            <TransportIcon size={16} />
            {transport.text}
          </button>
          <button type="button" title="Scan for New Audio Endpoints" disabled={isRefreshing} onClick={props.onRefresh} className={ICON_BUTTON}>
            <RefreshCw className={`h-4 w-4 ${isRefreshing ? 'animate-spin' : ''}`} />
          </button>
          <button type="button" title="Interactive First-Time User Guide" onClick={props.onOpenGuide} className={ICON_BUTTON}>
            <CircleHelp size={16} />
          </button>
          <button type="button" title="Audio Routing & Virtual Driver Settings" onClick={props.onOpenSettings} className={ICON_BUTTON}>
            <Settings size={16} />
          </button>
        </div>
      </div>
    </header>
  );
}
