import { THEME_KEY, writeStored } from './storageKeys';

/** The stored settings' theme wins; the page's own stored choice fills in for an empty one. */
export function resolveTheme(settingsTheme: string | null | undefined, storedTheme: string | null): string {
  if (settingsTheme) return settingsTheme;
  if (storedTheme) return storedTheme;
  return 'dark';
}

/** Wears the theme at once; the style sheet falls back to the dark palette for a name it does not know. */
export function applyTheme(theme: string): void {
  document.documentElement.setAttribute('data-theme', theme);
  writeStored(THEME_KEY, theme);
}
