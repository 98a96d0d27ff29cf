import { useSyncExternalStore } from 'react';

const subscribe = (changed: () => void) => {
  document.addEventListener('visibilitychange', changed);
  return () => document.removeEventListener('visibilitychange', changed);
};
const isShown = () => document.visibilityState !== 'hidden';

/** False while the window is minimised or hidden: decoration stops then, so nothing is drawn. */
export const usePageVisible = () => useSyncExternalStore(subscribe, isShown, () => true);
