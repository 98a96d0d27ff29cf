import { memo, useEffect, useState } from 'react';
import { Mic, Music, Radio, SlidersVertical, VolumeX, Zap, type LucideIcon } from 'lucide-react';
import { usePageVisible } from '../engine/pageVisibility';
import {
  BAND_COUNT,
  GATE_CLOSE_MS,
  SEGMENT_COUNT,
  drive,
  hasSignal,
  isEligible,
  litSegments,
  nextFrame,
  peakColour,
  peakPosition,
  segmentColour,
  silentFrame,
  type DisplayInputs,
} from './levelMath';

interface Look {
  title: string;
  badge: string;
  Icon: LucideIcon;
  accent: string;
  segment: string;
  peak: string;
}

const STUDIO: Look = {
  title: 'Studio Spectrum Analyzer',
  badge: 'ACTIVE • STUDIO',
  Icon: SlidersVertical,
  accent: 'text-cyan-400',
  segment: '#06b6d4',
  peak: '#38bdf8',
};

const LOOKS: Partial<Record<string, Look>> = {
  spatial_3d: {
    title: '3D Spatial Surround',
    badge: 'ACTIVE • 3D SPATIAL',
    Icon: Radio,
    accent: 'text-sky-400',
    segment: '#38bdf8',
    peak: '#7dd3fc',
  },
  bass_boost: {
    title: 'Bass Punch & Warmth',
    badge: 'ACTIVE • BASS PUNCH',
    Icon: Zap,
    accent: 'text-amber-400',
    segment: '#f59e0b',
    peak: '#fbbf24',
  },
  concert_hall: {
    title: 'Concert Hall Reverb',
    badge: 'ACTIVE • CONCERT',
    Icon: Music,
    accent: 'text-emerald-400',
    segment: '#34d399',
    peak: '#6ee7b7',
  },
  vocal_clarity: {
    title: 'Vocal & Dialogue Clarity',
    badge: 'ACTIVE • VOCAL',
    Icon: Mic,
    accent: 'text-rose-400',
    segment: '#fb7185',
    peak: '#fda4af',
  },
};

const LABELS = ['40Hz', '250Hz', '1kHz', '4kHz', '14kHz', '20kHz'];
const UNLIT = 'rgb(30 41 59 / 0.22)';
const SEGMENTS = Array.from({ length: SEGMENT_COUNT }, (_, j) => j);

export interface AudioVisualizerProps extends DisplayInputs {
  audioEffect: string;
}

/** Decorative level display: synthetic bars driven by the polled input level, the volume and the clock. */
export const AudioVisualizer = memo(function AudioVisualizer(props: AudioVisualizerProps) {
  const { isSelected, isTesting, isMuted, volume, inputLevel, audioEffect } = props;
  const look = LOOKS[audioEffect] ?? STUDIO;
  const eligible = isEligible(props);
  const signal = hasSignal(props);
  const [gateOpen, setGateOpen] = useState(false);
  const animating = eligible && (signal || gateOpen);

  // The gate opens with any signal and closes only after the signal has been gone for a while,
  // so the bars do not flicker between two polls of a quiet passage.
  useEffect(() => {
    if (!eligible) return setGateOpen(false);
    if (signal) return setGateOpen(true);
    const timer = setTimeout(() => setGateOpen(false), GATE_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [eligible, signal]);

  // Frames are drawn only while the bars move: a silent or hidden display asks for none.
  const shown = usePageVisible();
  const [frame, setFrame] = useState(silentFrame);
  useEffect(() => {
    if (!animating) {
      setFrame(silentFrame());
      return;
    }
    if (!shown) return;
    const level = drive({ isTesting, inputLevel, volume });
    let previous = performance.now();
    let handle = requestAnimationFrame(function step(now: number) {
      const elapsed = now - previous;
      previous = now;
      setFrame((f) => nextFrame(f, { t: Date.now(), elapsed, level, profile: audioEffect, random: Math.random }));
      handle = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(handle);
  }, [animating, shown, isTesting, volume, inputLevel, audioEffect]);

  const mutedLook = isMuted && isSelected;
  let stateWord = <span className="text-slate-500">IDLE</span>;
  if (isTesting) stateWord = <span className="text-cyan-400">TEST CHIME</span>;
  else if (animating) stateWord = <span className={look.accent}>{look.badge}</span>;
  else if (mutedLook) stateWord = <span className="text-rose-400">MUTED</span>;

  return (
    <div
      data-ui="audio-visualizer"
      data-animating={animating}
      className={`rounded-xl border border-studio-800 bg-studio-950/70 p-3 transition-opacity ${animating ? '' : 'opacity-75'}`}
    >
      <div className="mb-2 flex items-center justify-between gap-2">
        <div className="flex min-w-0 items-center gap-1.5">
          {mutedLook ? (
            <VolumeX size={14} className="shrink-0 text-rose-400" />
          ) : (
            <look.Icon className={`h-3.5 w-3.5 shrink-0 ${animating ? look.accent : 'text-slate-500'}`} />
          )}
          <span className="truncate text-[11px] font-semibold text-slate-300">
            {isTesting ? 'Isolated Chime Calibration' : look.title}
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-1.5 text-[9px] font-bold tracking-wider">
          {animating && (
            <span
              className="h-1.5 w-1.5 rounded-full"
              style={{ background: look.segment, boxShadow: `0 0 6px ${look.segment}` }}
            />
          )}
          {stateWord}
        </div>
      </div>
      <div className="flex h-16 gap-[3px]" aria-hidden="true">
        {Array.from({ length: BAND_COUNT }, (_, k) => {
          const lit = animating ? litSegments(frame.bands[k]) : 0;
          const peak = frame.peaks[k];
          return (
            <div key={k} className="relative flex flex-1 flex-col-reverse gap-[2px]">
              {SEGMENTS.map((j) => (
                <div
                  key={j}
                  className="segment flex-1 rounded-[1px]"
                  style={{ background: j < lit ? segmentColour(j, look.segment) : UNLIT }}
                />
              ))}
              {animating && (
                <div
                  className="peak-line absolute inset-x-0 h-[2px] rounded-full"
                  style={{ bottom: `${peakPosition(peak)}%`, background: peakColour(peak, look.peak) }}
                />
              )}
            </div>
          );
        })}
      </div>
      <div className="mt-1.5 flex justify-between font-mono text-[9px] text-slate-500">
        {LABELS.map((label) => (
          <span key={label}>{label}</span>
        ))}
      </div>
    </div>
  );
});
