// The test bench screen, loaded on demand with its own style sheet, only in developer mode.
import { lazy, Suspense } from 'react';
import { useDevMode } from '../developer/devMode';

const TestBenchScreen = lazy(() => import('./TestBench'));

export function TestBenchHost() {
  const dev = useDevMode();
  if (!dev) return null;
  return (
    <Suspense fallback={<p className="tb-state">Loading…</p>}>
      <TestBenchScreen />
    </Suspense>
  );
}
