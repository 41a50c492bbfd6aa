import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import { countryNamesPlugin } from './vite/countryNames.ts';

// Relative addresses everywhere, so the page works under any origin and prefix ("/app/").
export default defineConfig({
  base: './',
  plugins: [react(), countryNamesPlugin()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsDir: 'assets',
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        whatsNew: resolve(import.meta.dirname, 'whats-new.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        // The shell interface, the UI library, and the shared texts-and-theme chunk that both
        // pages load.
        codeSplitting: {
          groups: [
            { name: 'window', test: /src[\\/]shell[\\/]window\.ts$/, priority: 30 },
            // The relief globe and its 3D library, fetched only when relief is switched on.
            { name: 'relief', test: /node_modules[\\/]three[\\/]|src[\\/]relief[\\/]renderer[\\/]/, priority: 25 },
            { name: 'vendor', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 20 },
            { name: 'WhatsNewModal', test: /node_modules[\\/](i18next|react-i18next)[\\/]|src[\\/](i18n|theme|lib)[\\/]/, priority: 10 },
          ],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    // The suite runs beside the whole test suite of the program: a screen test that mounts,
    // queries and redraws can take several seconds on a loaded machine without anything wrong.
    testTimeout: 20_000,
    // A file's first dynamic import of a large screen is transformed on the spot: slow beside the whole suite.
    hookTimeout: 30_000,
    // Each test file still starts in a fresh worker with its own page environment; worker threads
    // start cheaper than child processes, and the packages the tests import are pre-bundled once
    // for the run instead of being loaded module by module in every file.
    pool: 'threads',
    deps: { optimizer: { client: { enabled: true } } },
  },
});
