import { memo, type MouseEvent } from 'react';
import {
  Bluetooth,
  Headphones,
  Mic,
  Music,
  Play,
  Radio,
  SlidersHorizontal,
  SlidersVertical,
  TriangleAlert,
  Tv,
  Usb,
  Volume2,
  VolumeX,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { usePageVisible } from '../engine/pageVisibility';
import type { AudioDevice, DeviceType, EffectProfile } from '../engine/types';
import { AudioVisualizer } from '../visualizer/AudioVisualizer';
import { hasSignal } from '../visualizer/levelMath';
import { capitalize, channelText, effectOf, percent, profileName, rateText } from './format';
import { SyncDrawer } from './SyncDrawer';

const TYPE_ICONS: Partial<Record<DeviceType, [LucideIcon, string]>> = {
  bluetooth: [Bluetooth, 'text-sky-400'],
  usb: [Usb, 'text-emerald-400'],
  headset: [Headphones, 'text-sky-400'],
  hdmidisplayport: [Tv, 'text-amber-400'],
  auxline: [Volume2, 'text-teal-400'],
  virtual: [Radio, 'text-cyan-400'],
};

const PROFILES: { profile: EffectProfile; label: string; Icon: LucideIcon; chosen: string }[] = [
  { profile: 'studio', label: 'Studio', Icon: SlidersVertical, chosen: 'border-cyan-500/60 bg-cyan-500/15 text-cyan-400' },
  { profile: 'spatial_3d', label: '3D', Icon: Radio, chosen: 'border-sky-500/60 bg-sky-500/15 text-sky-400' },
  { profile: 'bass_boost', label: 'Bass', Icon: Zap, chosen: 'border-amber-500/60 bg-amber-500/15 text-amber-400' },
  { profile: 'concert_hall', label: 'Concert', Icon: Music, chosen: 'border-emerald-500/60 bg-emerald-500/15 text-emerald-400' },
  { profile: 'vocal_clarity', label: 'Vocal', Icon: Mic, chosen: 'border-rose-500/60 bg-rose-500/15 text-rose-400' },
];

/** Clicks on controls, and inside marked regions, act on the control only. */
const CARD_CLICK_EXCLUSIONS = 'button, input, select, textarea, [data-prevent-card-toggle]';

export interface DeviceCardProps {
  device: AudioDevice;
  isTesting: boolean;
  isPlaying: boolean;
  isMasterMuted: boolean;
  masterVolume: number;
  inputLevel: number;
  onToggleSelect: (deviceId: string) => void;
  onVolumeChange: (deviceId: string, value: number) => void;
  onToggleMute: (deviceId: string) => void;
  onDelayChange: (deviceId: string, ms: number) => void;
  onEffectChange: (deviceId: string, profile: EffectProfile) => void;
  onTestOutput: (deviceId: string) => void;
}

export const DeviceCard = memo(function DeviceCard(props: DeviceCardProps) {
  const { device, isTesting, isPlaying, isMasterMuted, masterVolume, inputLevel } = props;
  const { id, is_selected: selected } = device;
  const isLive =
    isTesting ||
    ((isPlaying || device.is_active_streaming) &&
      selected &&
      !device.software_mute &&
      !isMasterMuted &&
      device.software_volume > 0 &&
      masterVolume > 0 &&
      device.device_type !== 'virtual');
  const effect = effectOf(device);
  const [TypeIcon, typeColour] = TYPE_ICONS[device.device_type] ?? [Volume2, 'text-slate-400'];
  const details = [capitalize(device.device_type), channelText(device.channels), rateText(device.sample_rate)];

  const onCardClick = (event: MouseEvent<HTMLDivElement>) => {
    const excluded = (event.target as Element).closest(CARD_CLICK_EXCLUSIONS);
    if (excluded && event.currentTarget.contains(excluded)) return;
    props.onToggleSelect(id);
  };

  let pill = { text: 'IDLE', look: 'border-studio-700/60 bg-studio-850 text-slate-400', dot: 'bg-slate-500' };
  // The live dot pulses only while sound flows through a shown page; still, it rests lit.
  const pulse = usePageVisible() && hasSignal({ isTesting, inputLevel }) ? 'animate-pulse' : '';
  if (selected && isLive) pill = { text: 'LIVE', look: 'border-emerald-500/40 bg-emerald-950/40 text-emerald-400', dot: `bg-emerald-400 ${pulse}` };
  else if (selected) pill = { text: 'ACTIVE', look: 'border-cyan-500/40 bg-cyan-950/40 text-cyan-300', dot: 'bg-cyan-400' };

  return (
    <div
      data-ui="device-card"
      data-device-id={id}
      onClick={onCardClick}
      className={`flex cursor-pointer flex-col gap-3 rounded-2xl border bg-studio-900 p-4 transition-all ${
        selected
          ? 'border-cyan-500/70 ring-2 ring-cyan-500/15'
          : 'border-studio-800 opacity-90 hover:border-studio-700 hover:opacity-100'
      }`}
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 items-center gap-3">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl border border-studio-800 bg-studio-850">
            <TypeIcon className={`h-5 w-5 ${typeColour}`} />
          </div>
          <div className="min-w-0">
            <div className="flex items-center gap-2">
              <span title={device.name} className="block max-w-[200px] truncate text-sm font-bold text-white sm:max-w-[260px]">
                {device.name}
              </span>
              {device.is_default ? (
                <span className="shrink-0 rounded border border-emerald-500/30 bg-emerald-950/40 px-1.5 py-px text-[9px] font-bold uppercase text-emerald-400">
                  Default
                </span>
              ) : (
                device.is_default_comm && (
                  <span className="shrink-0 rounded border border-sky-500/30 bg-sky-500/10 px-1.5 py-px text-[9px] font-bold uppercase text-sky-400">
                    Comm
                  </span>
                )
              )}
            </div>
            <div className="mt-0.5 text-[11px] text-slate-400">{details.filter(Boolean).join(' • ')}</div>
          </div>
        </div>
        <button
          type="button"
          title={selected ? 'Click to disconnect this output' : 'Click to route audio to this output'}
          onClick={() => props.onToggleSelect(id)}
          className={`flex shrink-0 items-center gap-1.5 rounded-full border px-2.5 py-1 text-[10px] font-bold tracking-wider transition-colors ${pill.look}`}
        >
          <span className={`h-1.5 w-1.5 rounded-full ${pill.dot}`} />
          {pill.text}
        </button>
      </div>

      <AudioVisualizer
        isActive={isLive}
        isSelected={selected}
        isTesting={isTesting}
        isMuted={device.software_mute || isMasterMuted}
        volume={device.software_volume}
        inputLevel={inputLevel}
        audioEffect={effect}
      />

      <div>
        <div className="mb-1.5 flex items-center justify-between text-xs">
          <span className="flex items-center gap-1.5 font-semibold text-slate-300">
            <SlidersHorizontal size={14} className="text-slate-400" />
            Acoustic Profile
          </span>
          <span className="text-slate-400">{profileName(effect)}</span>
        </div>
        <div className="grid grid-cols-5 gap-1 rounded-xl border border-studio-800 bg-studio-950/40 p-1">
          {PROFILES.map(({ profile, label, Icon, chosen }) => (
            <button
              key={profile}
              type="button"
              disabled={!selected}
              aria-pressed={selected && profile === effect}
              onClick={() => props.onEffectChange(id, profile)}
              className={`flex flex-col items-center gap-0.5 rounded-lg border py-1.5 text-[10px] font-semibold transition-colors disabled:opacity-30 ${
                selected && profile === effect ? chosen : 'border-transparent text-slate-400 hover:bg-studio-800'
              }`}
            >
              <Icon size={14} />
              {label}
            </button>
          ))}
        </div>
      </div>

      <div>
        <div className="mb-1.5 flex items-center justify-between text-xs">
          <span className="flex items-center gap-1.5 font-semibold text-slate-300">
            <Volume2 className="h-3.5 w-3.5 text-slate-400" />
            Output Gain
          </span>
          {device.software_mute ? (
            <span className="font-bold text-rose-400">MUTED</span>
          ) : (
            <span className="font-mono text-slate-300">{percent(device.software_volume)}%</span>
          )}
        </div>
        <div className="flex items-center gap-2">
          <button
            type="button"
            title={device.software_mute ? 'Unmute Device' : 'Mute Device'}
            disabled={!selected}
            onClick={() => props.onToggleMute(id)}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg border border-studio-800 bg-studio-850 transition-colors hover:bg-studio-800 disabled:opacity-40"
          >
            {device.software_mute ? (
              <VolumeX size={16} className="text-rose-400" />
            ) : (
              <Volume2 className="h-4 w-4 text-slate-300" />
            )}
          </button>
          <input
            type="range"
            className="volume-slider min-w-0 flex-1"
            aria-label="Output gain"
            min={0}
            max={1}
            step={0.01}
            value={device.software_volume}
            disabled={!selected}
            onChange={(e) => props.onVolumeChange(id, Number(e.target.value))}
          />
          <button
            type="button"
            title="Play an isolated 3-second test chime on this output only"
            disabled={isTesting}
            onClick={() => props.onTestOutput(id)}
            className={`flex shrink-0 items-center gap-1 rounded-lg border px-2.5 py-1.5 text-[11px] font-semibold transition-colors ${
              isTesting
                ? 'border-cyan-500/50 bg-cyan-950/40 text-cyan-300'
                : 'border-studio-800 bg-studio-850 text-slate-300 hover:bg-studio-800'
            }`}
          >
            <Play size={12} />
            {isTesting ? 'Testing' : 'Test'}
          </button>
        </div>
      </div>

      <SyncDrawer device={device} onDelayChange={props.onDelayChange} />

      {device.error_message && (
        <div className="flex items-center gap-1.5 text-[11px] text-rose-400">
          <TriangleAlert size={14} className="shrink-0" />
          <span className="truncate">{device.error_message}</span>
        </div>
      )}
    </div>
  );
});
