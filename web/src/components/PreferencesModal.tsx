import { useEffect, useRef, useState } from 'react';
import { Check, Cpu, Download, ExternalLink, Moon, Palette, Radio, ShieldCheck, Sun, Tag, Volume2, X } from 'lucide-react';
import { AudioApi } from '../engine/audioApi';
import { applyTheme } from '../engine/theme';
import type { AppSettings, AudioDevice } from '../engine/types';
import { AboutCard } from './AboutCard';

export const SAVED_DISPLAY_MS = 500;

interface PreferencesModalProps {
  isOpen: boolean;
  settings: AppSettings;
  devices: AudioDevice[];
  virtualDevice: AudioDevice | undefined;
  isVirtualDefault: boolean;
  onClose: () => void;
  onSave: (settings: AppSettings) => Promise<void>;
  onActivateRouting: () => Promise<void>;
  onRestoreDirect: (deviceId: string) => Promise<void>;
  onConfigureName: () => Promise<void>;
  onOpenSoundSettings: () => Promise<void>;
  onInstallDriver: () => Promise<void>;
  onOpenGuide?: () => void;
}

const THEMES = [
  { theme: 'dark', name: 'Studio Dark', line: 'Obsidian dark studio', Icon: Moon, swatch: '#0a0d14', edge: '#263450', iconColour: 'text-cyan-300' },
  { theme: 'light', name: 'Studio Light', line: 'Clean white daylight studio', Icon: Sun, swatch: '#f8fafc', edge: '#cbd5e1', iconColour: 'text-amber-500' },
];

const ROUTING_BUTTON =
  'flex items-center justify-center gap-2 rounded-lg border px-3 py-2.5 text-xs font-semibold transition-colors disabled:opacity-60';

/** Runs an operation with a busy flag that clears when the operation has ended. */
function useBusy(): [boolean, (operation: () => Promise<void>) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const run = async (operation: () => Promise<void>) => {
    setBusy(true);
    try {
      await operation();
    } finally {
      setBusy(false);
    }
  };
  return [busy, run];
}

export function PreferencesModal(props: PreferencesModalProps) {
  const { isOpen, settings, devices, virtualDevice, isVirtualDefault, onClose } = props;
  const [theme, setTheme] = useState(settings.theme);
  const [autoReconnect, setAutoReconnect] = useState(settings.auto_reconnect);
  const [saved, setSaved] = useState(false);
  const [routing, runRouting] = useBusy();
  const [naming, runNaming] = useBusy();
  const [installing, runInstalling] = useBusy();

  // Working values start from the stored settings at every opening; only an opening resets them,
  // not a settings reply while the dialog is open, so the settings reach the reset through a ref.
  const settingsRef = useRef(settings);
  // Before the reset: effects run in order, so an opening reads the settings of its own render.
  useEffect(() => {
    settingsRef.current = settings;
  });
  useEffect(() => {
    if (!isOpen) return;
    setTheme(settingsRef.current.theme);
    setAutoReconnect(settingsRef.current.auto_reconnect);
  }, [isOpen]);

  if (!isOpen) return null;

  const chooseTheme = (name: string) => {
    setTheme(name);
    applyTheme(name);
  };

  const restoreDirect = () => {
    const direct = devices.find((d) => d.device_type !== 'virtual');
    if (direct) void props.onRestoreDirect(direct.id);
  };

  const save = () => {
    setSaved(true);
    void (async () => {
      let fresh: AppSettings;
      try {
        fresh = await AudioApi.getSettings();
      } catch (failure) {
        console.error('Failed to read settings before saving:', failure);
        return;
      }
      // Everything but the two values of this dialog goes back as the native side holds it now.
      await props.onSave({ ...fresh, theme, auto_reconnect: autoReconnect });
    })();
    setTimeout(() => {
      setSaved(false);
      onClose();
    }, SAVED_DISPLAY_MS);
  };

  let firstButton;
  if (virtualDevice && isVirtualDefault) {
    firstButton = (
      <button type="button" onClick={restoreDirect} className={`${ROUTING_BUTTON} border-studio-700/60 bg-studio-850 text-slate-200 hover:bg-studio-800`}>
        <Radio size={16} className="text-amber-400" />
        Restore Direct Audio
      </button>
    );
  } else if (virtualDevice) {
    firstButton = (
      <button
        type="button"
        disabled={routing}
        onClick={() => void runRouting(props.onActivateRouting)}
        className={`${ROUTING_BUTTON} border-emerald-500/40 bg-emerald-950/40 text-emerald-300 hover:bg-emerald-950/80`}
      >
        <Volume2 className="h-4 w-4" />
        {routing ? 'Routing...' : 'Activate Sonaquill Routing'}
      </button>
    );
  } else {
    firstButton = (
      <button
        type="button"
        disabled={installing}
        onClick={() => void runInstalling(props.onInstallDriver)}
        className={`${ROUTING_BUTTON} border-cyan-500/40 bg-cyan-950/40 text-cyan-300 hover:bg-cyan-950/80`}
      >
        <Download size={16} />
        {installing ? 'Setting up Sonaquill Speaker...' : 'Enable Sonaquill Virtual Speaker'}
      </button>
    );
  }

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 p-4">
      <div
        data-ui="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="preferences-title"
        className="max-h-[92vh] w-full max-w-xl overflow-y-auto rounded-2xl border border-studio-800 bg-studio-900 shadow-2xl"
      >
        <div className="flex items-center justify-between gap-3 border-b border-studio-800 p-5">
          <div className="flex items-center gap-3">
            <img src="/logo.png" alt="Sonaquill" className="h-10 w-10 rounded-xl" />
            <div>
              <h2 id="preferences-title" className="text-lg font-bold text-white">
                Sonaquill Preferences
              </h2>
              <p className="text-xs text-slate-400">Themes, Audio Routing & Application Details</p>
            </div>
          </div>
          <button type="button" aria-label="Close preferences" onClick={onClose} className="rounded-lg p-1.5 text-slate-400 hover:bg-studio-800 hover:text-white">
            <X size={20} />
          </button>
        </div>

        <div className="space-y-5 p-5">
          <div>
            <div className="mb-2 flex items-center justify-between text-xs">
              <span className="flex items-center gap-1.5 font-semibold text-slate-300">
                <Palette size={16} className="text-cyan-400" />
                Application Theme & Style
              </span>
              <span className="text-emerald-400">Live Preview Active</span>
            </div>
            <div className="grid grid-cols-2 gap-3">
              {THEMES.map((choice) => {
                const chosen = choice.theme === 'dark' ? theme === 'dark' || theme === '' : theme === choice.theme;
                return (
                  <button
                    key={choice.theme}
                    type="button"
                    aria-pressed={chosen}
                    onClick={() => chooseTheme(choice.theme)}
                    className={`relative flex items-center gap-3 rounded-xl border p-3 text-left transition-colors ${
                      chosen ? 'border-cyan-500 ring-2 ring-cyan-500/30' : 'border-studio-800 hover:border-studio-700'
                    }`}
                  >
                    <span
                      className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border"
                      style={{ background: choice.swatch, borderColor: choice.edge }}
                    >
                      <choice.Icon className={`h-4 w-4 ${choice.iconColour}`} />
                    </span>
                    <span className="min-w-0">
                      <span className="block text-sm font-semibold text-white">{choice.name}</span>
                      <span className="block text-[11px] text-slate-400">{choice.line}</span>
                    </span>
                    {chosen && <Check className="absolute top-2 right-2 h-4 w-4 text-cyan-400" />}
                  </button>
                );
              })}
            </div>
          </div>

          <div className="rounded-xl border border-studio-800 bg-studio-950/40 p-4">
            <div className="mb-2 flex items-center justify-between gap-2 text-xs">
              <span className="flex items-center gap-1.5 font-semibold text-slate-300">
                <ShieldCheck size={16} className="text-emerald-400" />
                System Default Audio Routing
              </span>
              {isVirtualDefault ? (
                <span className="rounded border border-emerald-500/30 bg-emerald-950/40 px-1.5 py-px text-[10px] font-bold text-emerald-400">
                  ROUTED TO SONAQUILL
                </span>
              ) : (
                <span className="rounded border border-amber-500/30 bg-amber-950/40 px-1.5 py-px text-[10px] font-bold text-amber-400">
                  DIRECT HARDWARE OUTPUT
                </span>
              )}
            </div>
            <p className="mb-3 text-xs leading-relaxed text-slate-400">
              When routed to Sonaquill, your system sends all sound from VLC, browsers, Spotify, Apple Music, and games to
              the Sonaquill Virtual Speaker (or BlackHole on macOS), broadcasting in real-time to your selected output
              devices simultaneously.
            </p>
            <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
              {firstButton}
              <button
                type="button"
                disabled={naming}
                onClick={() => void runNaming(props.onConfigureName)}
                className={`${ROUTING_BUTTON} border-studio-700/60 bg-studio-850 text-slate-200 hover:bg-studio-800`}
              >
                <Tag size={16} className="text-slate-400" />
                {naming ? 'Setting Name...' : 'Configure Virtual Speaker'}
              </button>
              <button
                type="button"
                onClick={() => void props.onOpenSoundSettings()}
                className={`${ROUTING_BUTTON} border-studio-700/60 bg-studio-850 text-slate-200 hover:bg-studio-800 sm:col-span-2`}
              >
                <ExternalLink size={16} className="text-slate-400" />
                Open System Sound Settings & Audio MIDI Setup
              </button>
            </div>
          </div>

          <label className="flex cursor-pointer items-center justify-between gap-4 rounded-xl border border-studio-800 bg-studio-950/40 p-4">
            <span>
              <span className="block text-sm font-semibold text-white">Auto-Reconnect Streams</span>
              <span className="block text-xs text-slate-400">
                Automatically restore audio playback when Bluetooth or USB devices reconnect
              </span>
            </span>
            <input
              type="checkbox"
              checked={autoReconnect}
              onChange={(e) => setAutoReconnect(e.target.checked)}
              className="h-5 w-5 shrink-0 accent-cyan-500"
            />
          </label>

          <AboutCard onClose={onClose} onOpenGuide={props.onOpenGuide} />

          <dl className="space-y-2 rounded-xl border border-studio-800 bg-studio-950/40 p-4 text-xs">
            <div className="flex items-center justify-between gap-3">
              <dt className="flex items-center gap-1.5 text-slate-400">
                <Cpu size={14} />
                Audio Host API:
              </dt>
              <dd className="text-right text-slate-200">Windows WASAPI (Exclusive/Shared)</dd>
            </div>
            <div className="flex items-center justify-between gap-3">
              <dt className="text-slate-400">Internal Sample Format:</dt>
              <dd className="text-right text-slate-200">IEEE Float 32-bit (Continuous Sub-Sample Interpolation)</dd>
            </div>
            <div className="flex items-center justify-between gap-3">
              <dt className="text-slate-400">Configuration Store:</dt>
              <dd className="text-right font-mono text-slate-200">%APPDATA%\Sonaquill\settings.json</dd>
            </div>
          </dl>
        </div>

        <div className="flex justify-end gap-2 border-t border-studio-800 p-5">
          <button type="button" onClick={onClose} className="rounded-lg border border-studio-700/60 bg-studio-850 px-4 py-2 text-sm font-semibold text-slate-300 hover:bg-studio-800">
            Cancel
          </button>
          <button
            type="button"
            onClick={save}
            className="flex items-center gap-1.5 rounded-lg border border-cyan-400 bg-cyan-500 px-4 py-2 text-sm font-semibold text-white transition-colors hover:bg-cyan-400"
          >
            {saved && <Check size={16} />}
            {saved ? 'Saved!' : 'Save Preferences'}
          </button>
        </div>
      </div>
    </div>
  );
}
