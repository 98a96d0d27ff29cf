// The page's own keys in the web view's local storage.

export const THEME_KEY = 'sonaquill_theme';
export const HAS_SEEN_GUIDE_KEY = 'sonaquill_has_seen_guide';
export const EFFECT_KEY_PREFIX = 'sonaquill_effect_';

/** Storage can be missing or refuse writes (private modes, quotas); preferences are then not kept. */
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Not kept: the page works on without it.
  }
}
