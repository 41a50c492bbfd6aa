// Where the share studio opens, over any screen. The studio and its card renderer load only
// when it is first opened; the opener for other screens is registered from the start.
import { lazy, Suspense, useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { registerShareDesigner, type AnyShareRequest } from '../app/shareDesigner';
import { useFocusReturn } from '../lib/focusReturn';
import { openShare, shareFocus, useShareStore } from './shareStore';

// Inline: the studio's own style sheet arrives with its chunk.
const OPENING = { position: 'fixed', inset: 0, zIndex: 60, display: 'flex', alignItems: 'center', justifyContent: 'center', background: 'rgba(0, 0, 0, .45)', color: 'var(--ink)', fontSize: 14 } as const;

const Studio = lazy(() => import('./Studio').then((m) => ({ default: m.Studio })));

/** The studio opened from a screen's share request. */
function openRequest(r: AnyShareRequest): void {
  if (r.kind === 'photo') openShare({ kind: 'photo', lrId: r.lrId }, r.template ?? null, true);
  else if (r.kind === 'trip') openShare({ kind: 'trip', trip: r.trip }, null, true);
  else openShare({ kind: 'scope', title: r.title, shotsUrls: r.lists }, null, true);
}

export function StudioHost() {
  const { t } = useTranslation();
  useEffect(() => registerShareDesigner(openRequest), []);
  const target = useShareStore((s) => s.target);
  const seq = useShareStore((s) => s.seq);
  useFocusReturn(!!target, shareFocus);
  if (!target) return null;
  return (
    // The first opening fetches the studio's chunk: say so at once rather than show nothing.
    <Suspense
      fallback={
        <div className="share-opening" role="status" style={OPENING}>
          {t('share.studio.opening')}
        </div>
      }
    >
      <Studio key={seq} />
    </Suspense>
  );
}
