import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
  delete window.__SONAQUILL_IPC__;
  delete window.__SONAQUILL_EVENTS__;
  document.documentElement.removeAttribute('data-theme');
});
