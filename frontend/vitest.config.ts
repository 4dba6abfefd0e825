import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'transform' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    css: false,
    // The machine is shared; typing into Grafana's inputs can take seconds under load.
    testTimeout: 20000,
    // Grafana's ES modules import named exports from CommonJS packages (moment-timezone);
    // run them through Vite's transform, which bridges the two, instead of Node's loader.
    server: { deps: { inline: [/@grafana\//] } },
  },
});
