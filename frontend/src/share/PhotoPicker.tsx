// The library photo picker of the studio: one pool of the most recent photos, filtered in the
// page by the search text; a click selects, a double click or the action button picks.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiQuery, queryString } from '../api/http';
import { readShots, type Shot } from '../collection/shots';
import { photoMatchesSearch } from '../explorer/search';
import { HelpButton } from '../guide/HelpButton';
import { pushEscape } from '../nav/escape';
import { thumbPath } from './targets';

export const PICKER_POOL = 5000;
export const PICKER_SHOWN = 600;

export const pickerPoolPath = () => '/browse-shots' + queryString({ lean: 1, stats: 0, animals: 'all', order: 'recent', limit: PICKER_POOL });

/** The pool filtered by the search and the caller's exclusions, cut to what the grid shows. */
export function pickerChoices(pool: Shot[], query: string, exclude: Set<string>): { shown: Shot[]; more: boolean } {
  const left = pool.filter(
    (s) =>
      !exclude.has(s.lrId) &&
      photoMatchesSearch(
        { names: [s.species, s.sci, ...(s.speciesAll ?? []).flatMap((x) => [x.name, x.sci])].filter((n): n is string => !!n), filename: s.filename, folder: s.dir, place: s.location, country: s.country },
        query,
      ),
  );
  return { shown: left.slice(0, PICKER_SHOWN), more: left.length > PICKER_SHOWN };
}

interface Props {
  title?: string;
  action?: string;
  exclude?: Set<string>;
  onPick: (s: Shot) => void;
  onClose: () => void;
}

export function PhotoPicker({ title, action, exclude, onPick, onClose }: Props) {
  const { t, i18n } = useTranslation();
  const pool = useQuery({ queryKey: ['share-picker-pool'], queryFn: () => apiQuery<unknown>('picker', pickerPoolPath()).then((a) => readShots(a).shots), staleTime: 60_000 });
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<Shot | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => pushEscape(onClose), [onClose]);
  useEffect(() => box.current?.querySelector('input')?.focus(), []);
  const { shown, more } = useMemo(() => pickerChoices(pool.data ?? [], query, exclude ?? new Set()), [pool.data, query, exclude]);
  const nf = new Intl.NumberFormat(i18n.language);
  const pick = (s: Shot | null) => {
    if (!s) return;
    onPick(s);
    onClose();
  };

  return (
    <div className="share-picker-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="share-picker" role="dialog" aria-modal="true" aria-label={title ?? t('share.picker.title')} ref={box}>
        <header>
          <h3>{title ?? t('share.picker.title')}</h3>
          <span>{t('share.picker.photos', { count: shown.length, n: nf.format(shown.length) + (more ? '+' : '') })}</span>
        </header>
        <div className="share-picker-search">
          <input type="search" aria-label={t('share.picker.search')} placeholder={t('share.picker.search')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <HelpButton anchor="s13-6" />
        </div>
        <div className="share-picker-grid" role="listbox" aria-label={title ?? t('share.picker.title')}>
          {pool.isPending ? (
            <span className="spinner" role="status" aria-label={t('share.studio.loading')} />
          ) : shown.length === 0 ? (
            <p>{t('share.picker.none')}</p>
          ) : (
            shown.map((s) => (
              <button
                key={s.lrId}
                type="button"
                role="option"
                aria-selected={selected?.lrId === s.lrId}
                onClick={() => setSelected(s)}
                onDoubleClick={() => pick(s)}
              >
                <ApiImage path={thumbPath(s)} alt={s.species ?? s.location ?? ''} loading="lazy" />
              </button>
            ))
          )}
        </div>
        <footer>
          <span>{selected ? selected.species || selected.speciesAll?.[0]?.name || selected.location || '' : t('share.picker.hint')}</span>
          <button type="button" onClick={onClose}>
            {t('shares.cancel')}
          </button>
          <button type="button" className="primary" disabled={!selected} onClick={() => pick(selected)}>
            {action ?? t('share.picker.add')}
          </button>
        </footer>
      </div>
    </div>
  );
}
