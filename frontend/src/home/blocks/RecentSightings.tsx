// "Recently Spotted": the newest sure detections of the source, each framed on its animal; a
// click opens the species' photos, checked cards are identified together.
import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import { apiQuery, notInBuild } from '../../api/http';
import { shotKeys } from '../../app/photoSets';
import { useActivity } from '../../data/activity';
import { useHoldUnnamed } from '../../models/speciesState';
import { speciesLabelText, useCommonNames } from '../../names/nameLanguages';
import { recentNames, recentPath, recentSci, useRecentDetections, useRecentRow, type RecentDetection } from './recent';
import type { BlockOps, Period } from './types';

export const ARRIVAL_JUMP_PX = 168;
const JUMP_WITHIN_PX = 40;

export interface RecentSightingsProps {
  /** The context source; null for all sources. */
  catalog: string | null;
  /** The recent period while a dashboard scope is active. */
  period?: Period | null;
  ops: BlockOps;
}

/** The card's picture framed on the animal's box. */
function Framed({ d }: { d: RecentDetection }) {
  const w = d.bboxW && d.bboxW > 0 ? d.bboxW : 1;
  const h = d.bboxH && d.bboxH > 0 ? d.bboxH : 1;
  const scale = Math.min(3, 1 / Math.max(w, h));
  const cx = (d.bboxX ?? 0) + w / 2;
  const cy = (d.bboxY ?? 0) + h / 2;
  const style = { transform: `scale(${scale})`, transformOrigin: `${cx * 100}% ${cy * 100}%` };
  return <ApiImage path={'/thumbnail/' + encodeURIComponent(d.lrId) + '?s=1&v=' + (d.thumbVersion ?? 0)} alt="" draggable={false} style={style} />;
}

export function RecentSightings({ catalog, period, ops }: RecentSightingsProps) {
  const { t } = useTranslation();
  const batch = useActivity((a) => a.batch);
  const processing = useActivity((a) => a.processing);
  const batchOn = batch?.status === 'running' || batch?.status === 'paused';
  const running = batch?.status === 'running';
  const processingOn = processing?.active === true;
  const holdUnnamed = useHoldUnnamed(running);
  const input = { catalog: (batchOn ? batch?.name : null) || catalog, identifying: holdUnnamed, period };
  const read = useRecentDetections({ ...input, live: processingOn || running });
  const queueing = running || (processingOn && (processing?.current ?? 0) < (processing?.total ?? Infinity));
  const { row, arrivals } = useRecentRow(read.data, { queueing, batchCatalog: batchOn ? batch?.name ?? null : null, batchStartedAt: batchOn ? batch?.startedAt ?? null : null }, recentPath({ ...input, identifying: false }));
  const [checked, setChecked] = useState<string[]>([]);
  const scroller = useRef<HTMLDivElement>(null);
  const lastArrivals = useRef(arrivals);
  useLayoutEffect(() => {
    if (arrivals === lastArrivals.current) return;
    lastArrivals.current = arrivals;
    const el = scroller.current;
    if (!el || el.scrollLeft > JUMP_WITHIN_PX) return;
    el.scrollLeft = ARRIVAL_JUMP_PX;
    el.scrollTo?.({ left: 0, behavior: 'smooth' });
  }, [arrivals]);

  const names = useCommonNames(row.shown.map(recentSci));
  const open = async (d: RecentDetection) => {
    const { common } = recentNames(d, names);
    const species = recentSci(d);
    if (!species) return ops.openPhoto ? ops.openPhoto(d.lrId) : ops.openPhotos(common, [d.lrId], d.lrId);
    try {
      const ids = shotKeys(await apiQuery('browse-shots', '/browse-shots?' + new URLSearchParams({ species, lean: '1' }).toString()));
      ops.openPhotos(common || species, ids.includes(d.lrId) ? ids : [d.lrId, ...ids], d.lrId);
    } catch {
      if (ops.openPhoto) ops.openPhoto(d.lrId);
      else ops.openPhotos(common, [d.lrId], d.lrId);
    }
  };
  const toggle = (lrId: string) => setChecked((c) => (c.includes(lrId) ? c.filter((x) => x !== lrId) : [...c, lrId]));
  const cards = row.shown;
  return (
    <section className="home-section home-recent" aria-label={t('home.recentlySpotted')}>
      <header className="home-section-head">
        <h3>{t('home.recentlySpotted')}</h3>
        {cards.length > 0 && (
          <button type="button" className="link" onClick={() => (ops.drill ? ops.drill('q:ids=' + cards.map((d) => d.lrId).join(','), t('home.recentlySpotted')) : ops.openPhotos(t('home.recentlySpotted'), cards.map((d) => d.lrId)))}>
            {t('home.seeAll')}
          </button>
        )}
      </header>
      {checked.length > 0 && (
        <div className="home-recent-bar" role="toolbar">
          <span>{t('home.recentSelected', { count: checked.length })}</span>
          <button type="button" className="btn" onClick={() => ops.openPhotos(t('home.recentlySpotted'), checked, checked[0])}>
            {t('identify.identifySelection')}
          </button>
        </div>
      )}
      {cards.length === 0 ? (
        <div className="home-recent-row home-recent-row--empty">
          {Array.from({ length: 5 }, (_, i) => <span key={i} className="home-recent-card home-recent-card--ghost" aria-hidden="true" />)}
          <p className="home-empty">
            <strong>{t('home.recentEmpty')}</strong> {t('home.recentEmptyHint')}
          </p>
          {notInBuild(read.error) && <p className="not-in-build" role="status">{t('app.notInBuild')}</p>}
        </div>
      ) : (
        <div className="home-recent-row" ref={scroller}>
          {cards.map((d, i) => {
            const named = recentNames(d, names);
            const { common, sci } = named;
            // Read as shown: never the photo key.
            const spoken = speciesLabelText(named);
            const on = checked.includes(d.lrId);
            return (
              <div key={d.id} className={'home-recent-card' + (on ? ' on' : '')} style={{ animationDelay: Math.min(i, 8) * 40 + 'ms' }} data-detection={d.id}>
                <button type="button" className="home-recent-open" aria-label={spoken} onClick={() => void open(d)}>
                  <span className="home-recent-thumb">
                    <Framed d={d} />
                  </span>
                  <span className="home-recent-name">{common}</span>
                  {/* Two words to a reader, as the button's name says them. */}
                  {sci && ' '}
                  {sci && <span className="home-recent-sci">{sci}</span>}
                </button>
                <input type="checkbox" className="home-recent-check" checked={on} aria-label={t('home.recentCheck', { name: spoken })} onChange={() => toggle(d.lrId)} />
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
