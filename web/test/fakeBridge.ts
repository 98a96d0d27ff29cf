// A host bridge in memory, built on the same contract as the desktop host's: commands go to
// per-command responders, events are delivered through the registered callbacks.

import { defaultSettings, type AppSettings, type AudioDevice, type PlaybackState } from '../src/engine/types';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>) => unknown;

interface Deferred {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export class FakeBridge {
  calls: Call[] = [];
  hostLog: string[] = [];
  private responders = new Map<string, Responder>();
  private held = new Map<string, Deferred[]>();
  private callbacks = new Map<number, (message: unknown) => void>();
  private listeners = new Map<number, { event: string; handler: number }>();
  private nextId = 1;

  constructor() {
    window.__SONAQUILL_IPC__ = {
      invoke: (cmd, args = {}) => this.invoke(cmd, args),
      transformCallback: (fn) => {
        const id = this.nextId++;
        this.callbacks.set(id, fn);
        return id;
      },
    };
    window.__SONAQUILL_EVENTS__ = {
      unregisterListener: (event, eventId) => {
        this.hostLog.push(`unregister ${event} ${eventId}`);
        this.listeners.delete(eventId);
      },
    };
  }

  /** Answers every later call of `cmd` with the responder's value; a thrown value is the rejection. */
  on(cmd: string, responder: Responder): this {
    this.responders.set(cmd, responder);
    return this;
  }

  reply(cmd: string, value: unknown): this {
    return this.on(cmd, () => structuredClone(value));
  }

  fail(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  /** Keeps the calls of `cmd` waiting until the test settles them. */
  hold(cmd: string): Deferred[] {
    const queue: Deferred[] = [];
    this.held.set(cmd, queue);
    return queue;
  }

  release(cmd: string) {
    this.held.delete(cmd);
  }

  sent(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  emit(event: string) {
    for (const [id, listener] of this.listeners) {
      if (listener.event === event) this.callbacks.get(listener.handler)?.({ event, id, payload: null });
    }
  }

  private invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === 'host:event.listen') {
      const id = this.nextId++;
      this.listeners.set(id, { event: args.event as string, handler: args.handler as number });
      return Promise.resolve(id);
    }
    if (cmd === 'host:event.unlisten') {
      this.hostLog.push(`unlisten ${args.event} ${args.eventId}`);
      this.listeners.delete(args.eventId as number);
      return Promise.resolve(null);
    }
    const queue = this.held.get(cmd);
    if (queue) return new Promise((resolve, reject) => queue.push({ args, resolve, reject }));
    const responder = this.responders.get(cmd);
    if (!responder) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(responder(args));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }
}

export function device(id: string, more: Partial<AudioDevice> = {}): AudioDevice {
  return {
    id,
    name: `Device ${id}`,
    device_type: 'auxline',
    is_default: false,
    is_default_comm: false,
    state: 'active',
    is_selected: false,
    software_volume: 1,
    software_mute: false,
    system_volume: 0.5,
    system_mute: false,
    sample_rate: 48000,
    channels: 2,
    sync_delay_ms: 0,
    is_active_streaming: false,
    error_message: null,
    ...more,
  };
}

export const SPEAKER = device('speaker', { name: 'Sonaquill Virtual Speaker', device_type: 'virtual' });

export function playback(more: Partial<PlaybackState> = {}): PlaybackState {
  return {
    status: 'stopped',
    active_stream_count: 0,
    master_volume: 1,
    master_mute: false,
    tone_type: 'system_loopback',
    sample_rate: 48000,
    underrun_count: 0,
    input_level: 0,
    capture_device: 'Sonaquill Virtual Speaker',
    ...more,
  };
}

/** A settings record as the native side sends it: every field, buffer_size_frames null. */
export function stored(more: Partial<AppSettings> = {}): AppSettings {
  return { ...defaultSettings(), buffer_size_frames: null, ...more };
}

/** A bridge whose launch reads answer with the given machine. */
export function launchBridge(devices: AudioDevice[], settings = stored(), state = playback()): FakeBridge {
  return new FakeBridge()
    .reply('get_audio_devices', devices)
    .reply('refresh_audio_devices', devices)
    .reply('get_playback_state', state)
    .reply('get_settings', settings);
}
