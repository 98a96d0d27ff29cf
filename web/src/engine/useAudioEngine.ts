// The page's single store of engine state. Every action changes the page's copy at once and then
// sends its command; failures of user actions go to the banner (`errorMessage`), failures of
// background work to the console. No action rejects. A failed launch load is the exception: it
// also shows in the banner (with no sound server the page would otherwise just look empty),
// until a later refresh of the device list succeeds and the launch's reads are taken again.

import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { AudioApi } from './audioApi';
import { displayText, type Unsubscribe } from './bridge';
import { usePageVisible } from './pageVisibility';
import { passesLaunchTest, passesPostInstallTest, passesVirtualDeviceTest } from './deviceFilters';
import { EFFECT_KEY_PREFIX, writeStored } from './storageKeys';
import {
  defaultSettings,
  initialPlaybackState,
  type AppSettings,
  type AudioDevice,
  type EffectProfile,
  type PlaybackState,
  type ToneType,
} from './types';

export const NO_SELECTION_TEXT = 'Please select at least one output device to begin multi-device playback.';

export const EVENT_DEBOUNCE_MS = 300;
export const PLAYBACK_POLL_MS = 80;
export const TEST_DISPLAY_MS = 2600;
export const CONFIGURE_REFRESH_MS = 3000;
export const INSTALL_POLL_MS = 2000;
export const INSTALL_POLL_ATTEMPTS = 15;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

type Update<T> = T | ((previous: T) => T);

/** State whose latest value is also readable at once (before React renders), for actions that
 *  decide on the current value and may run several times between two renders. */
function useSyncedState<T>(initial: () => T): [T, MutableRefObject<T>, (next: Update<T>) => void] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const update = useCallback((next: Update<T>) => {
    ref.current = typeof next === 'function' ? (next as (previous: T) => T)(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, ref, update];
}

export interface AudioEngine {
  devices: AudioDevice[];
  metrics: PlaybackState;
  settings: AppSettings;
  isLoading: boolean;
  errorMessage: string | null;
  testingDeviceId: string | null;
  virtualDevice: AudioDevice | undefined;
  currentDefaultDevice: AudioDevice | undefined;
  isVirtualDefault: boolean;
  refreshDevices: () => Promise<AudioDevice[]>;
  toggleDeviceSelection: (deviceId: string) => Promise<void>;
  selectAll: () => Promise<void>;
  deselectAll: () => Promise<void>;
  setDeviceVolume: (deviceId: string, value: number) => Promise<void>;
  toggleDeviceMute: (deviceId: string) => Promise<void>;
  setDeviceDelay: (deviceId: string, ms: number) => Promise<void>;
  setDeviceAudioEffect: (deviceId: string, profile: EffectProfile) => Promise<void>;
  setMasterVolume: (value: number) => Promise<void>;
  toggleMasterMute: () => Promise<void>;
  setToneType: (tone: ToneType) => Promise<void>;
  togglePlayback: () => Promise<void>;
  stopPlayback: () => Promise<void>;
  testDevice: (deviceId: string) => Promise<void>;
  updateSettings: (next: AppSettings) => Promise<void>;
  setCaptureDevice: (deviceName: string) => Promise<void>;
  openSoundSettings: () => Promise<void>;
  activateSonaquillRouting: () => Promise<void>;
  setDefaultOutputDevice: (deviceId: string) => Promise<void>;
  configureVirtualSpeakerName: () => Promise<void>;
  installVirtualSpeakerDriver: () => Promise<void>;
  clearError: () => void;
}

export function useAudioEngine(): AudioEngine {
  const [devices, devicesRef, setDevices] = useSyncedState<AudioDevice[]>(() => []);
  const [metrics, metricsRef, setMetrics] = useSyncedState<PlaybackState>(() => initialPlaybackState(1));
  const [settings, setSettings] = useState<AppSettings>(defaultSettings);
  const [isLoading, setIsLoading] = useState(true);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [testingDeviceId, setTestingDeviceId] = useState<string | null>(null);
  const [autoRoutingRequested, setAutoRoutingRequested] = useState(false);
  // The user chose a default output in this page load: no automatic routing overrides it.
  const userChoseDefault = useRef(false);
  const refreshInFlight = useRef(false);
  const launchNotice = useRef<string | null>(null);
  const debounceTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const showFailure = useCallback((failure: unknown) => setErrorMessage(displayText(failure)), []);
  const clearError = useCallback(() => setErrorMessage(null), []);

  const patchDevice = useCallback(
    (deviceId: string, patch: Partial<AudioDevice>) =>
      setDevices((list) => list.map((device) => (device.id === deviceId ? { ...device, ...patch } : device))),
    [setDevices],
  );

  const refreshDevices = useCallback(async (): Promise<AudioDevice[]> => {
    if (refreshInFlight.current) return [];
    refreshInFlight.current = true;
    try {
      const list = await AudioApi.refreshAudioDevices();
      setDevices(list);
      const notice = launchNotice.current;
      if (notice !== null) {
        // The engine answers now: take down the launch's notice and read what the launch could not.
        launchNotice.current = null;
        setErrorMessage((shown) => (shown === notice ? null : shown));
        AudioApi.getPlaybackState().then(setMetrics, (failure) => console.error('Failed to fetch initial state:', failure));
        AudioApi.getSettings().then(setSettings, (failure) => console.error('Failed to fetch initial state:', failure));
      }
      return list;
    } catch (failure) {
      console.error('Failed to refresh devices:', failure);
      showFailure(failure);
      return [];
    } finally {
      refreshInFlight.current = false;
    }
  }, [setDevices, setMetrics, showFailure]);

  const toggleDeviceSelection = useCallback(
    async (deviceId: string) => {
      setErrorMessage(null);
      const device = devicesRef.current.find((d) => d.id === deviceId);
      if (!device) return;
      const before = { is_selected: device.is_selected, is_active_streaming: device.is_active_streaming };
      const selected = !device.is_selected;
      patchDevice(deviceId, selected ? { is_selected: true } : { is_selected: false, is_active_streaming: false });
      try {
        await (selected ? AudioApi.selectOutputDevice(deviceId) : AudioApi.deselectOutputDevice(deviceId));
      } catch (failure) {
        patchDevice(deviceId, before);
        showFailure(failure);
      }
    },
    [devicesRef, patchDevice, showFailure],
  );

  const selectAll = useCallback(async () => {
    setErrorMessage(null);
    setDevices((list) => list.map((d) => ({ ...d, is_selected: true })));
    try {
      await AudioApi.selectAllDevices();
    } catch (failure) {
      showFailure(failure);
    }
  }, [setDevices, showFailure]);

  const deselectAll = useCallback(async () => {
    setErrorMessage(null);
    setDevices((list) => list.map((d) => ({ ...d, is_selected: false, is_active_streaming: false })));
    try {
      await AudioApi.deselectAllDevices();
    } catch (failure) {
      showFailure(failure);
    }
  }, [setDevices, showFailure]);

  /** A tuning change: shown at once, kept on failure (the next refresh replaces it). */
  const tuneDevice = useCallback(
    async (deviceId: string, patch: Partial<AudioDevice>, send: () => Promise<void>) => {
      patchDevice(deviceId, patch);
      try {
        await send();
      } catch (failure) {
        showFailure(failure);
      }
    },
    [patchDevice, showFailure],
  );

  const setDeviceVolume = useCallback(
    (deviceId: string, value: number) => {
      const volume = clamp(value, 0, 1);
      return tuneDevice(deviceId, { software_volume: volume }, () => AudioApi.setDeviceVolume(deviceId, volume));
    },
    [tuneDevice],
  );

  const toggleDeviceMute = useCallback(
    async (deviceId: string) => {
      const device = devicesRef.current.find((d) => d.id === deviceId);
      if (!device) return;
      const mute = !device.software_mute;
      await tuneDevice(deviceId, { software_mute: mute }, () => AudioApi.setDeviceMute(deviceId, mute));
    },
    [devicesRef, tuneDevice],
  );

  const setDeviceDelay = useCallback(
    (deviceId: string, ms: number) => {
      const delayMs = clamp(ms, 0, 500);
      return tuneDevice(deviceId, { sync_delay_ms: delayMs }, () => AudioApi.setDeviceDelay(deviceId, delayMs));
    },
    [tuneDevice],
  );

  const setDeviceAudioEffect = useCallback(
    async (deviceId: string, profile: EffectProfile) => {
      patchDevice(deviceId, { audio_effect: profile });
      writeStored(EFFECT_KEY_PREFIX + deviceId, profile);
      try {
        await AudioApi.setDeviceAudioEffect(deviceId, profile);
      } catch (failure) {
        console.warn('Set audio effect notice:', failure);
      }
    },
    [patchDevice],
  );

  /** Runs a command that answers with a playback state; a null answer (no bridge) keeps the page's copy. */
  const runPlaybackCommand = useCallback(
    async (command: () => Promise<PlaybackState | null>) => {
      try {
        const state = await command();
        if (state) setMetrics(state);
      } catch (failure) {
        showFailure(failure);
      }
    },
    [setMetrics, showFailure],
  );

  const setMasterVolume = useCallback(
    async (value: number) => {
      const volume = clamp(value, 0, 1);
      setMetrics((m) => ({ ...m, master_volume: volume }));
      await runPlaybackCommand(() => AudioApi.setMasterVolume(volume));
    },
    [setMetrics, runPlaybackCommand],
  );

  const toggleMasterMute = useCallback(async () => {
    const mute = !metricsRef.current.master_mute;
    setMetrics((m) => ({ ...m, master_mute: mute }));
    await runPlaybackCommand(() => AudioApi.setMasterMute(mute));
  }, [metricsRef, setMetrics, runPlaybackCommand]);

  const setToneType = useCallback(
    async (tone: ToneType) => {
      setMetrics((m) => ({ ...m, tone_type: tone }));
      await runPlaybackCommand(() => AudioApi.setToneType(tone));
    },
    [setMetrics, runPlaybackCommand],
  );

  const togglePlayback = useCallback(async () => {
    setErrorMessage(null);
    const status = metricsRef.current.status;
    if (status === 'playing') return runPlaybackCommand(AudioApi.pausePlayback);
    if (status === 'paused') return runPlaybackCommand(AudioApi.resumePlayback);
    // Hidden devices count: a selected virtual device is still a reason to start.
    if (!devicesRef.current.some((d) => d.is_selected)) {
      setErrorMessage(NO_SELECTION_TEXT);
      return;
    }
    return runPlaybackCommand(AudioApi.startPlayback);
  }, [devicesRef, metricsRef, runPlaybackCommand]);

  const stopPlayback = useCallback(async () => {
    setErrorMessage(null);
    await runPlaybackCommand(AudioApi.stopPlayback);
  }, [runPlaybackCommand]);

  const testDevice = useCallback(
    async (deviceId: string) => {
      setErrorMessage(null);
      setTestingDeviceId(deviceId);
      try {
        await AudioApi.testOutputDevice(deviceId);
      } catch (failure) {
        showFailure(failure);
      }
      // A later test of another device keeps its own display.
      setTimeout(() => setTestingDeviceId((current) => (current === deviceId ? null : current)), TEST_DISPLAY_MS);
    },
    [showFailure],
  );

  const updateSettings = useCallback(
    async (next: AppSettings) => {
      setErrorMessage(null);
      try {
        setSettings(await AudioApi.updateSettings(next));
      } catch (failure) {
        showFailure(failure);
      }
    },
    [showFailure],
  );

  const setCaptureDevice = useCallback(
    (deviceName: string) => runPlaybackCommand(() => AudioApi.setCaptureDevice(deviceName)),
    [runPlaybackCommand],
  );

  const openSoundSettings = useCallback(async () => {
    try {
      await AudioApi.openWindowsSoundSettings();
    } catch (failure) {
      console.error('Failed to open sound settings:', failure);
    }
  }, []);

  const activateSonaquillRouting = useCallback(async () => {
    setErrorMessage(null);
    try {
      const state = await AudioApi.activateSonaquillRouting();
      if (state) setMetrics(state);
    } catch (failure) {
      showFailure(failure);
      return;
    }
    await refreshDevices();
  }, [setMetrics, showFailure, refreshDevices]);

  const setDefaultOutputDevice = useCallback(
    async (deviceId: string) => {
      setErrorMessage(null);
      userChoseDefault.current = true;
      try {
        await AudioApi.setDefaultOutputDevice(deviceId);
      } catch (failure) {
        showFailure(failure);
        return;
      }
      await refreshDevices();
    },
    [showFailure, refreshDevices],
  );

  const configureVirtualSpeakerName = useCallback(async () => {
    setErrorMessage(null);
    try {
      await AudioApi.configureVirtualSpeakerName();
    } catch (failure) {
      showFailure(failure);
      return;
    }
    // The speaker's new name shows only after Windows has taken the registry change.
    setTimeout(() => void refreshDevices(), CONFIGURE_REFRESH_MS);
  }, [showFailure, refreshDevices]);

  const startInstallPoll = useCallback(() => {
    let attempts = 0;
    // Attempts start on the clock, whether or not the previous one has ended.
    const timer = setInterval(() => {
      attempts += 1;
      if (attempts >= INSTALL_POLL_ATTEMPTS) clearInterval(timer);
      void (async () => {
        let list: AudioDevice[];
        try {
          list = await AudioApi.refreshAudioDevices();
        } catch (failure) {
          console.warn('Install poll notice:', failure);
          return;
        }
        if (list.length === 0) return;
        setDevices(list);
        if (!list.some(passesPostInstallTest)) return;
        clearInterval(timer);
        try {
          const state = await AudioApi.activateSonaquillRouting();
          if (state) setMetrics(state);
          setDevices(await AudioApi.refreshAudioDevices());
        } catch (failure) {
          console.error('Auto routing error after install:', failure);
        }
      })();
    }, INSTALL_POLL_MS);
  }, [setDevices, setMetrics]);

  const installVirtualSpeakerDriver = useCallback(async () => {
    setErrorMessage(null);
    try {
      await AudioApi.installVirtualSpeakerDriver();
    } catch (failure) {
      showFailure(failure);
      return;
    }
    startInstallPoll();
  }, [showFailure, startInstallPoll]);

  // Launch: the three reads and the two subscriptions go out at once; the reads are applied together.
  useEffect(() => {
    let alive = true;
    const unsubscribes: Unsubscribe[] = [];
    const onEndpointEvent = () => {
      clearTimeout(debounceTimer.current);
      debounceTimer.current = setTimeout(() => {
        debounceTimer.current = undefined;
        void refreshDevices();
      }, EVENT_DEBOUNCE_MS);
    };
    const keep = (subscription: Promise<Unsubscribe>) =>
      subscription.then(
        (unsubscribe) => (alive ? unsubscribes.push(unsubscribe) : void unsubscribe().catch(() => {})),
        (failure) => console.error('Failed to subscribe to endpoint events:', failure),
      );

    const reads = Promise.all([AudioApi.getAudioDevices(), AudioApi.getPlaybackState(), AudioApi.getSettings()]);
    void keep(AudioApi.onDeviceStateChanged(onEndpointEvent));
    void keep(AudioApi.onDefaultDeviceChanged(onEndpointEvent));
    reads.then(
      ([list, state, stored]) => {
        setDevices(list);
        setMetrics(state);
        setSettings(stored);
        const speaker = list.find(passesLaunchTest);
        if (speaker && !speaker.is_default && !userChoseDefault.current) {
          AudioApi.activateSonaquillRouting().then(
            async (state) => {
              if (state) setMetrics(state);
              await refreshDevices();
            },
            (failure) => console.error('Auto routing on launch error:', failure),
          );
        }
        setIsLoading(false);
      },
      (failure) => {
        console.error('Failed to fetch initial state:', failure);
        launchNotice.current = displayText(failure);
        setErrorMessage(launchNotice.current);
        setIsLoading(false);
      },
    );

    return () => {
      alive = false;
      clearTimeout(debounceTimer.current);
      for (const unsubscribe of unsubscribes) void unsubscribe().catch(() => {});
    };
    // Once per page load: the actions it uses are stable.
  }, [refreshDevices, setDevices, setMetrics]);

  // Playback poll: while playing, only the level, the stream count and the capture device follow
  // the engine; the status changes only through transport and routing replies. A reply that ends
  // "playing" ends the poll at once (metricsRef), not when React next runs this effect's cleanup.
  // A hidden or minimised window shows none of it: the poll rests until the window is shown.
  const status = metrics.status;
  const visible = usePageVisible();
  useEffect(() => {
    if (status !== 'playing' || !visible) return;
    let running = true;
    let timer: ReturnType<typeof setTimeout>;
    const playing = () => running && metricsRef.current.status === 'playing';
    const poll = async () => {
      if (!playing()) return;
      try {
        const state = await AudioApi.getPlaybackState();
        if (!playing()) return;
        setMetrics((m) => ({
          ...m,
          input_level: state.input_level,
          active_stream_count: state.active_stream_count,
          capture_device: state.capture_device,
        }));
      } catch (failure) {
        if (!playing()) return;
        console.warn('Playback poll notice:', failure);
      }
      timer = setTimeout(poll, PLAYBACK_POLL_MS);
    };
    timer = setTimeout(poll, PLAYBACK_POLL_MS);
    return () => {
      running = false;
      clearTimeout(timer);
    };
  }, [status, visible, metricsRef, setMetrics]);

  const virtualDevice = devices.find(passesVirtualDeviceTest);
  const currentDefaultDevice = devices.find((d) => d.is_default);
  const isVirtualDefault = virtualDevice?.is_default === true;

  // Routes by itself at most once per page load, whenever a non-default speaker first shows up,
  // unless the user has chosen the default output.
  useEffect(() => {
    if (virtualDevice && !isVirtualDefault && !autoRoutingRequested && !userChoseDefault.current) {
      setAutoRoutingRequested(true);
      void activateSonaquillRouting();
    }
  }, [virtualDevice, isVirtualDefault, autoRoutingRequested, activateSonaquillRouting]);

  return {
    devices,
    metrics,
    settings,
    isLoading,
    errorMessage,
    testingDeviceId,
    virtualDevice,
    currentDefaultDevice,
    isVirtualDefault,
    refreshDevices,
    toggleDeviceSelection,
    selectAll,
    deselectAll,
    setDeviceVolume,
    toggleDeviceMute,
    setDeviceDelay,
    setDeviceAudioEffect,
    setMasterVolume,
    toggleMasterMute,
    setToneType,
    togglePlayback,
    stopPlayback,
    testDevice,
    updateSettings,
    setCaptureDevice,
    openSoundSettings,
    activateSonaquillRouting,
    setDefaultOutputDevice,
    configureVirtualSpeakerName,
    installVirtualSpeakerDriver,
    clearError,
  };
}
