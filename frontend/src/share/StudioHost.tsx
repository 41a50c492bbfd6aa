// Where the share studio opens, over any screen. The studio and its card renderer load only
// when it is first opened; the opener for other screens is registered from the start.
import { lazy, Suspense, useEffect } from 'react';
import { registerShareDesigner, type AnyShareRequest } from '../app/shareDesigner';
import { openShare, useShareStore } from './shareStore';

const Studio = lazy(() => import('./Studio').then((m) => ({ default: m.Studio })));

/** The studio opened from a screen's share request. */
function openRequest(r: AnyShareRequest): void {
  if (r.kind === 'photo') openShare({ kind: 'photo', lrId: r.lrId }, r.template ?? null, true);
  else openShare({ kind: 'scope', title: r.title, shotsUrls: r.lists }, null, true);
}

export function StudioHost() {
  useEffect(() => registerShareDesigner(openRequest), []);
  const target = useShareStore((s) => s.target);
  const seq = useShareStore((s) => s.seq);
  if (!target) return null;
  return (
    <Suspense fallback={null}>
      <Studio key={seq} />
    </Suspense>
  );
}
