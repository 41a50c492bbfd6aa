// The species strips: one cover per species in a row, as many as fit; when more exist the end
// fades under a "show all" button.
import './blocks.css';
import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../../api/ApiImage';
import { clampRatio, coverOpacity, fitStrip, type StripSet } from './strips';

export interface SpeciesStripsProps {
  /** From `stripSet` over the scoped or the context source's species cards. */
  set: StripSet;
  /** The mini row inside the band (compact layout or flat view). */
  mini?: boolean;
  /** Opens the photos of the strip's species in the workspace, focused on the clicked cover. */
  onOpenPhotos: (title: string, lrIds: string[], focus: string) => void;
  /** A click elsewhere on the strip, and the show-all button. */
  onOpenCatalogue: () => void;
  /** The row's width when known (tests, or a host that measured it); else measured here. */
  width?: number;
}

/** Measured aspect ratios of covers, for the page's life. */
const ratios = new Map<string, number>();

export function SpeciesStrips({ set, mini = false, onOpenPhotos, onOpenCatalogue, width }: SpeciesStripsProps) {
  const { t } = useTranslation();
  const height = mini ? 34 : 40;
  const ref = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState(width ?? 0);
  const [, setTick] = useState(0);
  useLayoutEffect(() => {
    if (width !== undefined) return setMeasured(width);
    const el = ref.current;
    if (!el) return undefined;
    setMeasured(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return undefined;
    const watch = new ResizeObserver(() => setMeasured(el.clientWidth));
    watch.observe(el);
    return () => watch.disconnect();
  }, [width]);
  if (set.entries.length === 0) return null;
  const pathOf = (lrId: string, v: number) => '/thumbnail/' + encodeURIComponent(lrId) + '?s=xs&v=' + v;
  const shownRatios = set.entries.map((e) => clampRatio(ratios.get(pathOf(e.lrId, e.version))));
  const { count, gap } = fitStrip(shownRatios, measured, height);
  const more = set.species > count;
  const shown = set.entries.slice(0, count);
  const open = (i: number) => {
    const ids = [...new Set(shown.slice(0, i + 1).map((e) => e.lrId))];
    onOpenPhotos(shown[i].name, ids, shown[i].lrId);
  };
  return (
    <div ref={ref} className={'home-strip' + (mini ? ' home-strip--mini' : '')} style={{ height, gap }} role="group" aria-label={t('home.widgets.photos')} onClick={onOpenCatalogue}>
      {shown.map((e, i) => {
        const path = pathOf(e.lrId, e.version);
        return (
          <button
            key={e.key}
            type="button"
            className="home-strip-cover"
            style={{ width: shownRatios[i] * height, opacity: coverOpacity(i, count, more) }}
            aria-label={e.name}
            title={e.name}
            onClick={(ev) => {
              ev.stopPropagation();
              open(i);
            }}
          >
            <ApiImage
              path={path}
              alt=""
              draggable={false}
              onLoad={(ev) => {
                const img = ev.currentTarget;
                if (!ratios.has(path) && img.naturalWidth > 0 && img.naturalHeight > 0) {
                  ratios.set(path, img.naturalWidth / img.naturalHeight);
                  setTick((n) => n + 1);
                }
              }}
            />
          </button>
        );
      })}
      {more && (
        <button
          type="button"
          className="home-strip-all"
          title={t('explorer.showAllTitle')}
          onClick={(ev) => {
            ev.stopPropagation();
            onOpenCatalogue();
          }}
        >
          {t('explorer.showAllTotal', { count: set.species })}
        </button>
      )}
    </div>
  );
}
