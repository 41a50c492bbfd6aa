// The dashboard's search field: the chips of everything that narrows the dashboard, the text, and
// suggestions of places, countries and species under it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { chipKey, periodLabel, type Chip } from './chips';
import type { Suggestion } from './textSearch';
import { localisedPlace } from '../tables/countries';

const KIND_LABELS = { place: 'home.search.kind.place', country: 'home.search.kind.country', species: 'home.search.kind.species' } as const;

export interface HomeSearchProps {
  chips: Chip[];
  query: string;
  suggestions: Suggestion[];
  /** The label of a chip's value (family name, gear, species name …). */
  label: (chip: Chip) => string;
  onQuery: (text: string) => void;
  onRemove: (chip: Chip) => void;
  onExpandMap: () => void;
  onRemoveAll: () => void;
  onSuggestion: (s: Suggestion) => void;
  /** Ctrl-F / Cmd-F opens the field unless another screen covers the dashboard. */
  keysEnabled: boolean;
}

export function HomeSearch(p: HomeSearchProps) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const expanded = open || p.query !== '';

  useEffect(() => {
    if (!p.keysEnabled) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        setOpen(true);
        queueMicrotask(() => input.current?.focus());
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [p.keysEnabled]);

  const chipText = (c: Chip) => {
    if (c.kind === 'map') return c.live === 'chosen' ? t('home.search.mapSelection', { count: c.count }) : t('home.search.mapView.label');
    if (c.kind === 'period') return c.trip ?? periodLabel(c.from, c.to, i18n.language);
    return p.label(c);
  };

  if (!expanded)
    return (
      <div className="home-search is-collapsed">
        <button type="button" className="home-search-open" aria-label={p.chips.length > 0 ? t('home.search.openFilters', { count: p.chips.length }) : t('home.search.open')} onClick={() => (setOpen(true), queueMicrotask(() => input.current?.focus()))}>
          {/* The sign is drawn by the style sheet: the visible text is the count, which the name holds. */}
          <span className="home-search-sign" aria-hidden="true" />
          {p.chips.length > 0 && <span className="home-search-badge">{p.chips.length}</span>}
        </button>
      </div>
    );

  return (
    <div className="home-search" role="search">
      <ul className="home-chips" aria-label={t('home.search.chips')}>
        {p.chips.map((c) => (
          <li key={chipKey(c)} className={'home-chip home-chip-' + c.kind}>
            <span>{chipText(c)}</span>
            {c.kind === 'map' && !c.frozen && (
              <button type="button" className="home-chip-expand" title={t('home.search.mapView.expand')} aria-label={t('home.search.mapView.expand')} onClick={p.onExpandMap}>
                ⤢
              </button>
            )}
            <button type="button" className="home-chip-remove" aria-label={t('home.search.removeChip', { what: chipText(c) })} onClick={() => p.onRemove(c)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <input
        ref={input}
        type="search"
        value={p.query}
        placeholder={t('home.search.placeholder')}
        aria-label={t('home.search.placeholder')}
        onChange={(e) => p.onQuery(e.target.value)}
        onBlur={(e) => p.query === '' && !e.currentTarget.parentElement?.contains(e.relatedTarget as Node | null) && setOpen(false)}
        onKeyUp={(e) => e.key === 'Escape' && p.query === '' && setOpen(false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && p.suggestions[0]) p.onSuggestion(p.suggestions[0]);
        }}
      />
      {(p.chips.length > 0 || p.query !== '') && (
        <button type="button" className="home-search-clear" onClick={p.onRemoveAll}>
          {t('home.search.removeAll')}
        </button>
      )}
      {p.suggestions.length > 0 && (
        <ul className="home-suggestions" role="listbox" aria-label={t('home.search.suggestions')}>
          {p.suggestions.map((s) => (
            <li key={s.kind + ':' + ('key' in s ? s.key : s.name)} role="option" aria-selected={false}>
              <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => p.onSuggestion(s)}>
                <span className={'home-suggestion-kind is-' + s.kind}>{t(KIND_LABELS[s.kind])}</span>
                <span>{'label' in s ? s.label : localisedPlace(s.name, i18n.language)}</span>
                <span className="home-suggestion-photos">{t('home.search.photos', { count: s.photos })}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
