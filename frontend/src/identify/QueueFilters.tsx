// The queue's filters: the taxon search, the popover of dates, confidences, source, session and
// groups, and the chips of the filters in force.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery, queryString } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { useActivity } from '../data/activity';
import { useEscape } from '../nav/escape';
import { useCatalogs, useSessions } from '../sources/api';
import { useSettled } from '../lib/useSettled';
import { DEFAULT_QUEUE_FILTERS, QUEUE_GROUPS, setConfidence } from './queue';
import type { Taxon } from './candidates/SpeciesPicker';
import { setQueueFilters, useWorkspace } from './workspaceStore';

function TaxonSearch({ onPick }: { onPick: (name: string) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const q = useSettled(text.trim(), 220);
  const found = useQuery({
    queryKey: ['taxonomy-search', q],
    queryFn: ({ signal }) =>
      apiQuery<{ taxa?: Taxon[] }>('taxonomy search', '/taxonomy/search' + queryString({ q, limit: 8, rank: 'species' }), signal),
    enabled: q.length >= 2,
    retry: false,
  });
  return (
    <div className="taxon-search">
      <input type="search" aria-label={t('identify.taxon')} placeholder={t('identify.taxon')} value={text} onChange={(e) => setText(e.target.value)} />
      {found.error && <ReadFailure error={found.error} />}
      {q.length >= 2 && found.data && (
        <ul className="taxon-results" style={{ maxHeight: 240 }}>
          {(found.data.taxa ?? []).map((r) => {
            const sci = r.name;
            return (
              <li key={r.id + sci}>
                <button type="button" onClick={() => (onPick(sci), setText(''))}>
                  {r.common ? r.common + ' · ' : ''}
                  <i>{sci}</i>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export function QueueFiltersPopover({ close }: { close: () => void }) {
  const { t, i18n } = useTranslation();
  const { filters, catalog, sessionId } = useWorkspace();
  const catalogs = useCatalogs();
  const sessions = useSessions(catalog, true);
  const active = useActivity((a) => a.catalog);
  useEscape(close);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && close();
    window.addEventListener('pointerdown', onDown);
    return () => window.removeEventListener('pointerdown', onDown);
  }, [close]);
  return (
    <div className="queue-filters" ref={ref} role="dialog" aria-label={t('identify.filters')} style={{ width: 290 }}>
      <TaxonSearch onPick={(taxon) => setQueueFilters({ taxon })} />
      <label>
        {t('identify.dateFrom')}
        <input type="date" value={filters.dateFrom} onChange={(e) => setQueueFilters({ dateFrom: e.target.value })} />
      </label>
      <label>
        {t('identify.dateTo')}
        <input type="date" value={filters.dateTo} onChange={(e) => setQueueFilters({ dateTo: e.target.value })} />
      </label>
      <label>
        {t('identify.minConf')} {filters.minConf} %
        <input type="range" min={0} max={100} step={5} value={filters.minConf} onChange={(e) => useWorkspace.setState((s) => ({ filters: setConfidence(s.filters, 'min', Number(e.target.value)) }))} />
      </label>
      <label>
        {t('identify.maxConf')} {filters.maxConf} %
        <input type="range" min={0} max={100} step={5} value={filters.maxConf} onChange={(e) => useWorkspace.setState((s) => ({ filters: setConfidence(s.filters, 'max', Number(e.target.value)) }))} />
      </label>
      <label>
        {t('identify.catalog')}
        <select value={catalog ?? ''} onChange={(e) => useWorkspace.setState({ catalog: e.target.value || null, sessionId: null })}>
          <option value="">{t('identify.catalogAll')}</option>
          {(catalogs.data ?? []).map((c) => (
            <option key={c.name} value={c.name}>
              {c.name}
              {c.name === active ? ' ' + t('identify.currentSuffix') : ''}
              {typeof c.images === 'number' ? ' · ' + c.images : ''}
            </option>
          ))}
        </select>
      </label>
      {catalogs.error && <ReadFailure error={catalogs.error} />}
      <label>
        {t('identify.sessionLabel')}
        <select value={sessionId ?? ''} onChange={(e) => useWorkspace.setState({ sessionId: e.target.value ? Number(e.target.value) : null })}>
          <option value="">{t('identify.sessionAll')}</option>
          {(sessions.data ?? []).map((s) => {
            const when = s.startedAt
              ? new Date(s.startedAt.replace(' ', 'T')).toLocaleString(i18n.language, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
              : t('identify.session', { id: s.id });
            return (
              <option key={s.id} value={s.id}>
                {when}
                {s.photos ? ' · ' + t('identify.photoCount', { count: s.photos }) : ''}
              </option>
            );
          })}
        </select>
      </label>
      {sessions.error && <ReadFailure error={sessions.error} />}
      <div className="group-chips">
        {QUEUE_GROUPS.map((g) => {
          const on = g.classes.every((c) => filters.classes.includes(c));
          return (
            <button
              key={g.id}
              type="button"
              className={'chip' + (on ? ' on' : '')}
              aria-pressed={on}
              onClick={() =>
                setQueueFilters({ classes: on ? filters.classes.filter((c) => !(g.classes as readonly string[]).includes(c)) : [...filters.classes, ...g.classes] })
              }
            >
              {t(g.key)}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function FilterChips() {
  const { t } = useTranslation();
  const { filters } = useWorkspace();
  const chips: { label: string; clear: () => void }[] = [];
  if (filters.search) chips.push({ label: '“' + filters.search + '”', clear: () => setQueueFilters({ search: '' }) });
  if (filters.taxon) chips.push({ label: filters.taxon, clear: () => setQueueFilters({ taxon: '' }) });
  if (filters.dateFrom || filters.dateTo)
    chips.push({ label: (filters.dateFrom || '…') + ' → ' + (filters.dateTo || '…'), clear: () => setQueueFilters({ dateFrom: '', dateTo: '' }) });
  if (filters.minConf > 0) chips.push({ label: '≥ ' + filters.minConf + ' %', clear: () => setQueueFilters({ minConf: 0 }) });
  if (filters.maxConf < 100) chips.push({ label: '≤ ' + filters.maxConf + ' %', clear: () => setQueueFilters({ maxConf: 100 }) });
  for (const g of QUEUE_GROUPS)
    if (g.classes.every((c) => filters.classes.includes(c)))
      chips.push({ label: t(g.key), clear: () => setQueueFilters({ classes: filters.classes.filter((c) => !(g.classes as readonly string[]).includes(c)) }) });
  if (!chips.length) return null;
  return (
    <div className="queue-chips">
      {chips.map((c) => (
        <button key={c.label} type="button" className="chip on" aria-label={t('identify.removeFilter', { name: c.label })} onClick={c.clear}>
          {c.label} ×
        </button>
      ))}
      <button type="button" onClick={() => useWorkspace.setState((s) => ({ filters: { ...DEFAULT_QUEUE_FILTERS, state: s.filters.state } }))}>
        {t('identify.clearFilters')}
      </button>
    </div>
  );
}
