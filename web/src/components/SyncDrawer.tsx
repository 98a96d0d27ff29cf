import { useState } from 'react';
import { ChevronDown, Clock } from 'lucide-react';
import type { AudioDevice } from '../engine/types';
import { percent } from './format';

interface SyncDrawerProps {
  device: AudioDevice;
  onDelayChange: (deviceId: string, ms: number) => void;
}

export function SyncDrawer({ device, onDelayChange }: SyncDrawerProps) {
  const [open, setOpen] = useState(false);
  return (
    <div data-ui="sync-drawer">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center justify-between rounded-lg border border-studio-800 bg-studio-850 px-3 py-2 text-xs text-slate-300 transition-colors hover:border-studio-700 hover:bg-studio-800"
      >
        <span className="flex items-center gap-1.5">
          <Clock size={14} className="text-slate-400" />
          <span>
            Sync Offset: <b className="text-white">{device.sync_delay_ms} ms</b>
            {device.device_type === 'bluetooth' && <span className="ml-1 text-sky-400">(Bluetooth A2DP)</span>}
          </span>
        </span>
        <ChevronDown className={`h-3.5 w-3.5 text-slate-400 transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div data-prevent-card-toggle className="mt-2 space-y-2 rounded-lg border border-studio-800 bg-studio-950/80 p-3">
          <div className="flex items-center justify-between text-xs">
            <span className="font-semibold text-slate-300">Delay Compensation</span>
            <span className="font-mono text-cyan-400">{device.sync_delay_ms} ms</span>
          </div>
          <input
            type="range"
            className="volume-slider w-full"
            aria-label="Sync delay"
            min={0}
            max={500}
            step={5}
            value={device.sync_delay_ms}
            onChange={(e) => onDelayChange(device.id, Number.parseInt(e.target.value, 10))}
          />
          <p className="text-[11px] leading-snug text-slate-400">
            Add delay to wired AUX/USB speakers to align with high-latency Bluetooth speaker buffers (typically
            120-220ms).
          </p>
          {device.system_volume !== null && (
            <p data-ui="hw-volume" className="text-[11px] text-slate-500">
              Windows HW Endpoint Volume: {percent(device.system_volume)}% {device.system_mute === true && '(HW Muted)'}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
