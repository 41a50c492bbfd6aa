// The page's benchmarks: `npx vitest run --config bench/vitest.config.ts` (not part of the tests).
import { defineConfig } from 'vitest/config';

export default defineConfig({ test: { environment: 'node', include: ['bench/**/*.bench.test.ts'], testTimeout: 120_000 } });
