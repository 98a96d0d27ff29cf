import { defineConfig } from 'vitest/config';

// Browser tests: Node drives Debian's Chromium against the built page (dist/) and the simulation host.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // A page on a busy two-core machine may take longer than the default second to show a
    // change; a poll still fails fast when the change never comes within the test's time.
    expect: { poll: { timeout: 5_000 } },
  },
});
