import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';
import { resolve } from 'node:path';
import { countryNamesPlugin } from './vite/countryNames.ts';
import { guidesPlugin } from './vite/guides.ts';
import { urlGlobsInline } from './tests/support/urlGlobsInline.ts';

// Test files of plain logic (no page, no storage, no screen): they run without a page environment,
// whose set-up costs more than most of their tests. A file that comes to need the page leaves the list.
const LOGIC_TESTS = [
  'analysisWaiting.test.ts',
  'boot.test.ts',
  'copyTexts.test.ts',
  'dataTables.test.ts',
  'drop.test.ts',
  'familyArt.test.ts',
  'geoClient.test.ts',
  'gridKeys.test.ts',
  'guidePdfs.test.ts',
  'homeBand.test.ts',
  'homeGlobePoints.test.ts',
  'identifyQueue.test.ts',
  'reliefRenderer.test.ts',
  'shareEditor.test.ts',
  'shareExport.test.ts',
  'sharePrint.test.ts',
  'shareRenderer.test.ts',
  'shareSetPhotos.test.ts',
  'texts.test.ts',
  'workList.test.ts',
].map((f) => 'tests/' + f);

// Relative addresses everywhere, so the page works under any origin and prefix ("/app/").
export default defineConfig({
  base: './',
  plugins: [react(), countryNamesPlugin(), guidesPlugin(), ...(process.env.VITEST ? [urlGlobsInline()] : [])],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // The program serves the page from its own memory: a large chunk costs no download.
    chunkSizeWarningLimit: 1600,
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
    // The suite runs beside the whole test suite of the program: a screen test that mounts,
    // queries and redraws can take several seconds on a loaded machine without anything wrong.
    testTimeout: 20_000,
    // A file's first dynamic import of a large screen is transformed on the spot: slow beside the whole suite.
    hookTimeout: 30_000,
    // Worker threads start cheaper than child processes, and the packages the tests import are
    // pre-bundled once for the run instead of being loaded module by module in every file.
    pool: 'threads',
    // Two workers keep two cores busy (with one, it and the transforms wait on each other); more than
    // three only crowd a machine that runs the program's tests beside these.
    maxWorkers: Math.min(3, Math.max(2, availableParallelism() - 1)),
    // A page worker whose heap has grown past this is replaced after its current file, so the run
    // stays near a gigabyte instead of growing with every file (300 MB let three workers reach 1.4 GB).
    vmMemoryLimit: '250MB',
    deps: { optimizer: { client: { enabled: true } } },
    projects: [
      {
        extends: true,
        test: {
          name: 'page',
          include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
          exclude: LOGIC_TESTS,
          environment: 'happy-dom',
          // Each screen test file runs in a fresh context with its own window and its own copy of
          // every module, inside a worker that keeps the DOM library loaded: setting up a new
          // worker and window for each file cost more than most files' tests. The objects the DOM
          // library makes (answers, errors) belong to the worker, not to the file's context, so a test builds an
          // answer body from a string rather than from a typed array of the test's realm.
          pool: 'vmThreads',
        },
      },
      { extends: true, test: { name: 'logic', include: LOGIC_TESTS, environment: 'node' } },
    ],
  },
});
