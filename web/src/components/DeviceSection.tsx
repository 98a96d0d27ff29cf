import { RefreshCw, Volume2 } from 'lucide-react';
import type { AudioEngine } from '../engine/useAudioEngine';
import type { AudioDevice } from '../engine/types';
import { DeviceCard } from './DeviceCard';

interface DeviceSectionProps {
  engine: AudioEngine;
  visibleDevices: AudioDevice[];
  onRescan: () => void;
}

/** The section heading with the all-devices button, and the grid in its loading, empty or listing state. */
export function DeviceSection({ engine, visibleDevices, onRescan }: DeviceSectionProps) {
  const allSelected = visibleDevices.length > 0 && visibleDevices.every((d) => d.is_selected);
  const toggleAll = () => {
    // One select or deselect per visible device; hidden devices are never touched.
    for (const device of visibleDevices) {
      if (device.is_selected === allSelected) void engine.toggleDeviceSelection(device.id);
    }
  };
  const { metrics } = engine;

  let body;
  if (engine.isLoading) {
    body = (
      <div className="flex flex-col items-center justify-center gap-3 rounded-2xl border border-studio-800 bg-studio-900/40 py-20 text-center">
        <RefreshCw size={32} className="animate-spin text-cyan-400" />
        <p className="text-sm font-semibold text-slate-300">Enumerating Windows Core Audio endpoints...</p>
        <p className="text-xs text-slate-500">Querying IMMDeviceEnumerator & WASAPI formats</p>
      </div>
    );
  } else if (visibleDevices.length === 0) {
    body = (
      <div className="flex flex-col items-center justify-center gap-3 rounded-2xl border border-studio-800 bg-studio-900/40 px-6 py-16 text-center">
        <Volume2 className="h-10 w-10 text-slate-500" />
        <h3 className="text-lg font-bold text-white">No Audio Output Endpoints Detected</h3>
        <p className="max-w-md text-sm text-slate-400">
          Make sure your speakers, headphones, or Bluetooth audio devices are connected and enabled in Windows Sound
          Settings.
        </p>
        <button
          type="button"
          onClick={onRescan}
          className="mt-2 flex items-center gap-2 rounded-lg border border-cyan-500/50 bg-cyan-950/40 px-4 py-2 text-sm font-semibold text-cyan-300 transition-colors hover:bg-cyan-950/80"
        >
          <RefreshCw size={16} />
          Rescan Audio Devices
        </button>
      </div>
    );
  } else {
    body = (
      <div className="grid grid-cols-1 items-start gap-4 md:grid-cols-2 lg:grid-cols-3">
        {visibleDevices.map((device) => (
          <DeviceCard
            key={device.id}
            device={device}
            isTesting={engine.testingDeviceId === device.id}
            isPlaying={metrics.status === 'playing'}
            isMasterMuted={metrics.master_mute}
            masterVolume={metrics.master_volume}
            inputLevel={metrics.input_level}
            onToggleSelect={engine.toggleDeviceSelection}
            onVolumeChange={engine.setDeviceVolume}
            onToggleMute={engine.toggleDeviceMute}
            onDelayChange={engine.setDeviceDelay}
            onEffectChange={engine.setDeviceAudioEffect}
            onTestOutput={engine.testDevice}
          />
        ))}
      </div>
    );
  }

  return (
    <>
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div>
          <h2 className="flex items-center gap-2 font-display text-xl font-bold text-white">
            <Volume2 className="h-5 w-5 text-cyan-400" />
            Connected Audio Endpoints
          </h2>
          <p className="mt-1 text-sm text-slate-400">
            Click any output card to toggle routing. Adjust volume and acoustic profiles independently with zero latency
            mismatch.
          </p>
        </div>
        {visibleDevices.length > 0 && (
          <button
            type="button"
            onClick={toggleAll}
            className="rounded-lg border border-studio-700/60 bg-studio-850 px-3.5 py-2 text-xs font-semibold text-slate-200 transition-colors hover:bg-studio-800"
          >
            {allSelected ? 'Disconnect All' : 'Broadcast to All'}
          </button>
        )}
      </div>
      <section aria-label="Audio Devices Grid">{body}</section>
    </>
  );
}
