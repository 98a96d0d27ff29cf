// The page side of the host bridge. The host defines both objects on `window` before any page
// script runs; a plain browser has neither.

export interface HostIpc {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
}

export interface HostEvents {
  unregisterListener(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __SONAQUILL_IPC__?: HostIpc;
    __SONAQUILL_EVENTS__?: HostEvents;
  }
}

export type Unsubscribe = () => Promise<void>;

export function hasDesktopBridge(): boolean {
  return typeof window !== 'undefined' && window.__SONAQUILL_IPC__ !== undefined;
}

/**
 * Hands the call to the host unchanged; rejects with an Error when there is no bridge. Every
 * call settles: a call the host cannot take (over 8 MiB, nested over 64 levels with its
 * envelope, an unpaired UTF-16 surrogate in a string) is rejected with the host's text.
 */
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}, options?: unknown): Promise<T> {
  const ipc = typeof window === 'undefined' ? undefined : window.__SONAQUILL_IPC__;
  if (!ipc) return Promise.reject(new Error(`No desktop bridge for ${cmd}`));
  return ipc.invoke(cmd, args, options) as Promise<T>;
}

/** Subscribes to a host event; resolves once the host has registered it. */
export async function listenEvent(event: string, handler: (message: unknown) => void): Promise<Unsubscribe> {
  const ipc = window.__SONAQUILL_IPC__;
  if (!ipc) throw new Error(`No desktop bridge for ${event}`);
  const handlerId = ipc.transformCallback(handler, false);
  const eventId = await invokeCommand<number>('host:event.listen', { event, target: 'any', handler: handlerId });
  return async () => {
    // Forget the page-side listener first, so nothing is delivered while the host is being told.
    window.__SONAQUILL_EVENTS__?.unregisterListener(event, eventId);
    await invokeCommand<null>('host:event.unlisten', { event, eventId });
  };
}

/** Asks the host to open the address with the system's handler; rejects when the host refuses. */
export function openExternalLink(url: string): Promise<unknown> {
  return invokeCommand('host:opener.open_url', { url });
}

/** The text shown for a failure: native refusals are strings, the page's own failures are errors. */
export function displayText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure !== null && typeof failure === 'object' && 'message' in failure) {
    return String((failure as { message: unknown }).message);
  }
  return String(failure);
}
