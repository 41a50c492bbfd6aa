// The row of photos the running analysis has just seen, under the dashboard's header.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiQuery } from '../api/http';
import { labelFallback, useLabelNames } from '../names/nameLanguages';
import { useQuickLookTile } from '../quicklook/registry';
import type { QuickLookItem } from '../quicklook/items';
import { GROUPS_PARAM } from '../tables/groups';
import { homeFamily, isFamilyKey } from './families';
import { BEAT_MS, emptyStrip, enqueue, tick, tilePose, type RecentPhoto, type StripState } from './liveStrip';

interface RecentAnswer {
  photos?: RecentPhoto[];
  cursor?: string | number | null;
}

function Tile({ photo, at, now }: { photo: RecentPhoto; at: number; now: number }) {
  const { t } = useTranslation();
  const item = useRef<QuickLookItem>({ kind: 'photo', lrId: photo.lrId }).current;
  const ql = useQuickLookTile('home-live', item);
  const pose = tilePose(now - at);
  return (
    <li
      {...ql}
      className="home-live-tile"
      tabIndex={0}
      aria-label={photo.species ? t('home.live.photoOf', { name: labelFallback(photo.species) }) : t('home.live.photo')}
      style={{ transform: `translateX(${pose.x}px) scale(${pose.scale})`, opacity: pose.opacity }}
    >
      <ApiImage path={'/thumbnail/' + encodeURIComponent(photo.lrId)} alt="" />
      <span className="home-live-dot" style={{ background: isFamilyKey(photo.group) ? homeFamily(photo.group).colour : 'var(--ink-4)' }} />
    </li>
  );
}

/** Polls "/analysis/recent" every beat while `active`; the queue empties when it stops. */
export function LiveStrip({ active }: { active: boolean }) {
  const { t } = useTranslation();
  const [strip, setStrip] = useState<StripState>(emptyStrip);
  const [now, setNow] = useState(() => Date.now());
  const cursor = useRef<string>('');

  useEffect(() => {
    if (!active) {
      setStrip(emptyStrip());
      cursor.current = '';
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const poll = async () => {
      const q = new URLSearchParams({ since: cursor.current, limit: '24', groups: GROUPS_PARAM }).toString();
      try {
        const a = await apiQuery<RecentAnswer>('recent analyses', '/analysis/recent?' + q);
        if (!live) return;
        if (a.cursor !== undefined && a.cursor !== null) cursor.current = String(a.cursor);
        setStrip((s) => enqueue(s, a.photos ?? []));
      } catch {
        // The next beat asks again.
      }
      if (live) timer = setTimeout(() => void poll(), BEAT_MS);
    };
    void poll();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [active]);

  const busy = strip.queue.length > 0 || strip.shown.length > 0;
  useEffect(() => {
    if (!busy) return;
    let frame = 0;
    const step = () => {
      const at = Date.now();
      setNow(at);
      setStrip((s) => tick(s, at));
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [busy]);

  // The photos' species in the chosen name language, as on every screen.
  useLabelNames(strip.shown.map((e) => e.photo.species));
  if (!active || !strip.shown.length) return null;
  return (
    <ol className="home-live" aria-label={t('home.live.title')}>
      {strip.shown.map((e) => (
        <Tile key={e.photo.lrId} photo={e.photo} at={e.at} now={now} />
      ))}
    </ol>
  );
}
