// The species explorer: one card per photographed species, grouped by family group, opened as a
// photo set; built from the back-end's cards, or from the detection feed when the page narrows.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';
import { ApiImage } from '../api/ApiImage';
import { apiQuery, queryString } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { openInIdentify, openPhotoSet, shotKeys } from '../app/photoSets';
import { analysisRunning, useActivity } from '../data/activity';
import { adaptivePolling } from '../data/queryClient';
import { activeFilters, colourOf, COLOR_SWATCHES, scopeQuery } from '../explorer/filters';
import { useExplorer } from '../explorer/store';
import { useNav } from '../nav/history';
import { useQuickLookTile } from '../quicklook/registry';
import { onGridKey } from '../lib/gridKeys';
import { currentLanguage } from '../i18n';
import { isGenusPlaceholder, useCommonNames } from '../names/nameLanguages';
import {
  aggregateFeed,
  backToTopMs,
  distinctPhotos,
  sectionPhotos,
  EXPLORER_SORTS,
  fromBackendCards,
  headerCounts,
  matchCards,
  sections,
  sortCards,
  type BackendCard,
  type ConfirmFilter,
  type ExplorerGroup,
  type ExplorerSort,
  type FeedDetection,
  type SpeciesCard,
} from './cards';
import { ExplorerSearchBar } from '../explorer/FilterPanel';
import { modeSpecies, useFilterOptions } from './filterOptions';
import type { DisplayGroup } from '../tables/groups';
import './species.css';

const DISPLAY_OF: Record<ExplorerGroup, DisplayGroup> = { bird: 'bird', mammal: 'mammal', reptile: 'reptiles', aquatic: 'marine animals', insect: 'insect' };

interface CardsAnswer {
  cards?: BackendCard[];
  photosDistinct?: number;
}

const useExplorerView = create<{ sort: ExplorerSort; confirm: ConfirmFilter }>(() => ({ sort: 'count', confirm: 'all' }));

/** Whether the page must narrow the list itself (search, or filters the back-end scope cannot carry). */
export function needsFeed(query: string, filtersActive: boolean, combinator: 'all' | 'any', scoped: boolean): boolean {
  if (query.trim()) return true;
  if (!filtersActive) return false;
  return combinator !== 'all' || !scoped;
}

function coverPath(c: SpeciesCard): string | null {
  const cover = c.covers[0];
  return cover ? '/thumbnail/' + encodeURIComponent(cover.lrId) + '?s=1&v=' + cover.thumbVersion : null;
}

/** The cover zoomed onto the animal's box. */
export function coverZoom(bbox: [number, number, number, number] | null): { transform: string; transformOrigin: string } | undefined {
  if (!bbox) return undefined;
  const [x, y, w, h] = bbox;
  const scale = Math.min(3, Math.max(1, 0.6 / Math.max(w, h, 0.01)));
  return { transform: `scale(${scale.toFixed(2)})`, transformOrigin: `${((x + w / 2) * 100).toFixed(1)}% ${((y + h / 2) * 100).toFixed(1)}%` };
}

function Card({ card, selected, onOpen, onSelect }: { card: SpeciesCard; selected: boolean; onOpen: () => void; onSelect: () => void }) {
  const { t } = useTranslation();
  const colour = colourOf(card.colour);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- onOpen only depends on the card
  const preview = useMemo(() => ({ kind: 'species' as const, sci: card.sci, name: card.name, photos: card.photoCount, onOpen }), [card]);
  const tile = useQuickLookTile('species-cards', preview, selected);
  return (
    <div {...tile} className={'sp-card' + (selected ? ' selected' : '')} role="listitem" data-key={card.key}>
      <button type="button" className="sp-open" data-grid-item="" title={t('explorer.openSpecies', { name: card.name })} onClick={onOpen}>
        <span className="sp-cover">
          <ApiImage path={coverPath(card)} draggable={false} decoding="async" style={coverZoom(card.covers[0]?.bbox ?? null)} />
        </span>
        <span className="sp-name">{card.name}</span>
        {card.name !== card.sci && <span className="sp-sci">{card.sci}</span>}
        <span className="sp-meta">
          {card.maxRating > 0 && <span className="sp-rating">{'★'.repeat(card.maxRating)}</span>}
          {colour && <span className="sp-colour" style={{ background: COLOR_SWATCHES[colour] ?? colour }} />}
          <span className="sp-count">{t('explorer.photoCountShort', { count: card.photoCount })}</span>
        </span>
      </button>
      <button type="button" className="sp-check" aria-pressed={selected} aria-label={t(selected ? 'explorer.deselect' : 'explorer.select')} onClick={onSelect}>
        {selected ? '✓' : '+'}
      </button>
    </div>
  );
}

/** `searchBar`: draws the catalogue's search bar itself (a catalogue frame that has its own passes false). */
export function SpeciesExplorer({ searchBar = true }: { searchBar?: boolean }) {
  const { t, i18n } = useTranslation();
  const { query, filters, species: chips } = useExplorer();
  const { sort, confirm } = useExplorerView();
  const running = useActivity(analysisRunning);
  const active = activeFilters(filters);
  const filtersActive = active.length > 0;
  const wholeSource = !!filters.sourceFilter && !filters.sourceFilter.dir && filters.sourceFilter.sessionId === null;
  // Without a scope query (the combinator "any") a chosen whole catalog still narrows the cards.
  const scope = scopeQuery(filters, chips) ?? (wholeSource ? queryString({ catalog: filters.sourceFilter!.catalog }).slice(1) : null);
  const scoped = !!scope;
  const feedWanted = needsFeed(query, filtersActive, filters.combinator, scoped);

  const allCards = useQuery({
    queryKey: ['exp-cards'],
    queryFn: ({ signal }) => apiQuery<CardsAnswer>('species cards', '/species-cards', signal),
    staleTime: 5 * 60_000,
    gcTime: 30 * 60_000,
    refetchInterval: (q) => adaptivePolling(60_000, false, running)(q as never),
    enabled: !scoped,
  });
  const scopedCards = useQuery({
    queryKey: ['exp-cards', scope],
    queryFn: ({ signal }) => apiQuery<CardsAnswer>('species cards', '/species-cards?' + scope, signal),
    staleTime: 5 * 60_000,
    refetchInterval: (q) => (wholeSource ? adaptivePolling(2000, false, true) : adaptivePolling(10_000, false, running))(q as never),
    enabled: scoped,
  });
  const cardsQuery = scoped ? scopedCards : allCards;
  // Without the back-end's cards the explorer builds from the detection feed.
  const cardsMissing = cardsQuery.isError;
  const feedOn = feedWanted || cardsMissing;
  const fullArrived = useRef(false);
  const firstPage = useQuery({
    queryKey: ['exp-covers-page1'],
    queryFn: ({ signal }) => apiQuery<{ detections?: FeedDetection[] }>('detections', '/detections?limit=3000', signal),
    staleTime: 15_000,
    refetchInterval: () => (fullArrived.current ? false : 15_000),
    enabled: feedOn,
  });
  const full = useQuery({
    queryKey: ['exp-covers'],
    queryFn: ({ signal }) => apiQuery<{ detections?: FeedDetection[] }>('detections', '/detections', signal),
    staleTime: 5 * 60_000,
    refetchInterval: (q) => adaptivePolling(60_000, false, running)(q as never),
    enabled: feedOn,
  });

  fullArrived.current = full.isSuccess;
  const feed = full.data?.detections ?? firstPage.data?.detections ?? null;
  const sciNames = useMemo(() => {
    const names = new Set<string>();
    for (const c of cardsQuery.data?.cards ?? []) names.add(c.sci);
    if (feed) for (const d of feed) if (d.validatedSpecies || d.candidates?.[0]) names.add((d.validatedSpecies ?? d.candidates?.[0]?.label ?? '').replace(/\s*\(.*$/, '').trim());
    return [...names];
  }, [cardsQuery.data, feed]);
  const names = useCommonNames(sciNames);
  const naming = useMemo(() => ({ common: (sci: string) => names.get(sci)?.common, lang: i18n.resolvedLanguage }), [names, i18n.resolvedLanguage]);

  const base = useMemo(() => {
    if (feedOn && feed) return aggregateFeed(feed, naming);
    return fromBackendCards(cardsQuery.data?.cards ?? [], naming);
  }, [feedOn, feed, cardsQuery.data, naming]);
  const fromBackendScope = scoped && !feedOn;
  const matched = useMemo(
    () => matchCards(base, { chips, query, filters, filtersActive: filtersActive && !fromBackendScope, confirm }),
    [base, chips, query, filters, filtersActive, fromBackendScope, confirm],
  );
  const collator = useMemo(() => new Intl.Collator(currentLanguage()), []);
  const sorted = useMemo(() => sortCards(matched, sort, collator), [matched, sort, collator]);

  const options = useFilterOptions(wholeSource ? filters.sourceFilter!.catalog : null);
  const barSpecies = useMemo(() => modeSpecies(base.map((c) => ({ ...c, group: DISPLAY_OF[c.group] }))), [base]);
  const [unfolded, setUnfolded] = useState<Set<ExplorerGroup>>(new Set());
  const groupChosen = filters.groupSel.length > 0;
  const list = sections(sorted, (g) => groupChosen || unfolded.has(g));
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [failure, setFailure] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const [scrolled, setScrolled] = useState(0);
  const [scrolling, setScrolling] = useState(false);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onScroll = (top: number) => {
    setScrolled(top);
    setScrolling(true);
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => setScrolling(false), 800);
  };

  const narrowed = filtersActive || !!query.trim();
  const stats = useQuery({
    queryKey: ['stats'],
    queryFn: ({ signal }) => apiQuery<{ sectionImages?: Record<string, number> }>('stats', '/stats', signal),
    staleTime: 5000,
    enabled: !feed,
  });
  // The statistics count the whole collection: they stand for a section only when nothing narrows it.
  const groupPhotos = (key: string) => (!feed && !scoped && !narrowed ? stats.data?.sectionImages?.[key] : undefined);
  const oneGroupPhotos = filters.groupSel.length === 1 && !feed ? stats.data?.sectionImages?.[filters.groupSel[0]] : undefined;
  const counts = headerCounts(sorted, isGenusPlaceholder);
  const photos =
    fromBackendScope && !query.trim()
      ? (cardsQuery.data?.photosDistinct ?? 0)
      : typeof oneGroupPhotos === 'number'
        ? oneGroupPhotos
        : !feedOn && !narrowed
          ? (cardsQuery.data?.photosDistinct ?? 0)
          : distinctPhotos(sorted);

  const scopeSuffix = scope ? '&' + scope : '';
  const openCard = (c: SpeciesCard) => {
    setFailure(null);
    const ids = narrowed && c.photos ? [...c.photos] : undefined;
    void openPhotoSet({
      id: 'species:' + c.key,
      title: c.name,
      ids,
      species: c.sci,
      breed: c.breed,
      shotsPath: '/browse-shots?species=' + encodeURIComponent(c.sci) + (c.breed ? '&breed=' + encodeURIComponent(c.breed) : '') + scopeSuffix,
    }).catch((e: unknown) => setFailure(String(e instanceof Error ? e.message : e)));
  };
  const openGroup = (s: (typeof list)[number]) => {
    const ids = narrowed ? [...new Set(s.cards.flatMap((c) => [...(c.photos ?? [])]))] : undefined;
    void openPhotoSet({
      id: 'group:' + s.group.key,
      title: t(s.group.label),
      ids,
      shotsPath: '/browse-shots?classes=' + encodeURIComponent(s.group.classes.join(',')) + scopeSuffix,
    }).catch((e: unknown) => setFailure(String(e instanceof Error ? e.message : e)));
  };
  const identifySelection = async () => {
    setFailure(null);
    const chosen = sorted.filter((c) => selected.has(c.key));
    try {
      const all: string[] = [];
      for (const c of chosen) {
        if (c.photos) all.push(...c.photos);
        else all.push(...shotKeys(await apiQuery('browse-shots', '/browse-shots?species=' + encodeURIComponent(c.sci) + (c.breed ? '&breed=' + encodeURIComponent(c.breed) : '') + scopeSuffix)));
      }
      const keys = [...new Set(all)];
      openInIdentify(t('identify.selectionLabel', { count: keys.length }), keys);
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    }
  };

  // A species drill from the navigation opens that species once.
  const drill = useNav((n) => n.entries[n.keys[n.index]]?.speciesDrill ?? null);
  const drilled = useRef<string | null>(null);
  useEffect(() => {
    if (!drill || drilled.current === drill.sci) return;
    drilled.current = drill.sci;
    const card = sorted.find((c) => c.sci === drill.sci);
    if (card) openCard(card);
    else void openPhotoSet({ id: 'species:' + drill.sci, title: drill.label, species: drill.sci, shotsPath: '/browse-shots?species=' + encodeURIComponent(drill.sci) + scopeSuffix }).catch(() => undefined);
  });

  const toTop = () => {
    const el = scroller.current;
    if (!el) return;
    const from = el.scrollTop;
    const ms = backToTopMs(from);
    const t0 = performance.now();
    const step = (now: number) => {
      const k = Math.min(1, (now - t0) / ms);
      el.scrollTop = from * (1 - (1 - (1 - k) ** 3));
      if (k < 1) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };

  const loading = !feedOn ? cardsQuery.isPending : !feed && (firstPage.isPending || full.isPending);
  const feedFailed = feedOn && !feed && (full.isError || firstPage.isError);
  const q = query.trim();
  const lookUp = useQuery({
    queryKey: ['exp-taxon-lookup', q],
    queryFn: ({ signal }) => apiQuery<{ taxa?: { name: string; common?: string | null }[] }>('taxonomy search', '/taxonomy/search' + queryString({ q, rank: 'species', limit: 5 }), signal),
    enabled: !loading && sorted.length === 0 && !filtersActive && q.length >= 2,
    staleTime: 60_000,
    retry: false,
  });
  let empty: string | null = null;
  if (!loading && sorted.length === 0) {
    const known = (lookUp.data?.taxa ?? []).slice(0, 3).map((x) => (x.common ? x.common + ' — ' + x.name : x.name));
    if (filtersActive) empty = t('explorer.noMatchFiltered');
    else if (q) empty = known.length ? t('explorer.notInCatalog', { names: known.join(', ') }) : t('explorer.noMatch');
    else empty = t('explorer.noSpeciesYet');
  }

  return (
    <section className="species-explorer" aria-label={t('explorer.title')}>
      {searchBar && <ExplorerSearchBar species={barSpecies} options={options} />}
      <div className="sp-head">
        <span>{t('explorer.statSpecies', { count: counts.species })}</span>
        {counts.placeholders > 0 && (
          <span>
            {counts.placeholders.toLocaleString(i18n.language)} {t('rankLevel.stat', { count: counts.placeholders })}
          </span>
        )}
        <span>{t('explorer.statPhotos', { count: photos })}</span>
        <span>{t('explorer.statFamilies', { count: counts.families })}</span>
        <select aria-label={t('explorer.confirmFilter')} value={confirm} onChange={(e) => useExplorerView.setState({ confirm: e.target.value as ConfirmFilter })}>
          <option value="all">{t('explorer.confirmAll')}</option>
          <option value="confirmed">{t('explorer.confirmConfirmed')}</option>
          <option value="unconfirmed">{t('explorer.confirmUnconfirmed')}</option>
        </select>
        <select aria-label={t('explorer.sort')} value={sort} onChange={(e) => useExplorerView.setState({ sort: e.target.value as ExplorerSort })}>
          {EXPLORER_SORTS.map((s) => (
            <option key={s} value={s}>
              {t(`explorer.sort_${s}`)}
            </option>
          ))}
        </select>
      </div>
      {failure && <ReadFailure error={failure} />}
      <div className={'sp-scroll' + (scrolling ? ' scrolling' : '')} ref={scroller} onScroll={(e) => onScroll(e.currentTarget.scrollTop)}>
        {feedFailed && sorted.length === 0 ? (
          <ReadFailure error={full.error ?? firstPage.error} />
        ) : loading ? (
          <p className="sp-empty" role="status">{t('explorer.loading')}</p>
        ) : empty ? (
          <p className="sp-empty" role="status">{empty}</p>
        ) : (
          list.map((s) => (
            <div key={s.group.key} id={'exp-set-' + s.group.key} className="sp-section" style={{ ['--group' as string]: s.group.colour }}>
              <button type="button" className="sp-section-head" onClick={() => openGroup(s)}>
                <span className="sp-stamp" aria-hidden="true" />
                <span className="sp-section-name">{t(s.group.label)}</span>
                <span className="sp-section-count">{t('explorer.photoCountShort', { count: sectionPhotos(s.cards, groupPhotos(s.group.key)) })}</span>
              </button>
              <div className="sp-cards" role="list" onKeyDown={onGridKey}>
                {s.shown.map((c) => (
                  <Card
                    key={c.key}
                    card={c}
                    selected={selected.has(c.key)}
                    onOpen={() => openCard(c)}
                    onSelect={() => setSelected((x) => (x.has(c.key) ? new Set([...x].filter((k) => k !== c.key)) : new Set([...x, c.key])))}
                  />
                ))}
              </div>
              {s.more > 0 ? (
                <button type="button" className="sp-more" title={t('explorer.showAllTitle')} onClick={() => setUnfolded(new Set([...unfolded, s.group.key]))}>
                  {t('explorer.showAllMore', { n: s.more })}
                </button>
              ) : unfolded.has(s.group.key) && !groupChosen ? (
                <button type="button" className="sp-more" onClick={() => {
                    setUnfolded(new Set([...unfolded].filter((g) => g !== s.group.key)));
                    // The folded section comes back to the top of the view.
                    document.getElementById('exp-set-' + s.group.key)?.scrollIntoView?.({ block: 'start' });
                  }}>
                  {t('explorer.showLess')}
                </button>
              ) : null}
            </div>
          ))
        )}
      </div>
      {scrolled > 480 && (
        <button type="button" className="sp-top" onClick={toTop}>
          {t('explorer.backToTop')}
        </button>
      )}
      {selected.size > 0 && (
        <div className="sp-selbar" role="toolbar">
          <span>{t('explorer.nSelected', { count: selected.size })}</span>
          <button type="button" className="primary" onClick={() => void identifySelection()}>
            {t('identify.identifySelection')}
          </button>
          <button type="button" onClick={() => setSelected(new Set())}>
            {t('explorer.clear')}
          </button>
        </div>
      )}
    </section>
  );
}
