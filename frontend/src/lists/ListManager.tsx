// The species-list manager: the lists, the editor of one list and the generator from an area.
import { taxonomyMissing, TaxonomyNotInstalled, useTaxonomyMissing } from '../taxonomy/NotInstalled';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { queryString } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { Failure } from '../app/Failure';
import { useEscape } from '../nav/escape';
import { useCommonNames } from '../names/nameLanguages';
import { ConfirmDialog } from '../sources/ConfirmDialog';
import { useSettled } from '../lib/useSettled';
import { areaCentre, areaText, normaliseArea, type Area } from './area';
import { afterListChange, listRequest, setActiveList, useListSummary, useSpeciesList, type Generation, type ListItem } from './api';
import { HelpButton } from '../guide/HelpButton';

type Pane = { kind: 'list'; id: number } | { kind: 'new' } | { kind: 'generate' } | null;

/** Tab and Shift+Tab stay inside the dialog. */
/** A failed list write or search: the sentence, and what the back-end said behind Details. */
interface ListProblem {
  key: string;
  detail: string;
}

function ProblemLine({ problem }: { problem: ListProblem }) {
  const { t } = useTranslation();
  return (
    <p role="alert">
      <Failure sentence={t(problem.key)} detail={problem.detail} />
    </p>
  );
}

function trapFocus(e: KeyboardEvent<HTMLElement>) {
  if (e.key !== 'Tab') return;
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('button:not([disabled]), input:not([disabled]), select, [tabindex="0"]')];
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  if (e.shiftKey && document.activeElement === first) (e.preventDefault(), last.focus());
  else if (!e.shiftKey && document.activeElement === last) (e.preventDefault(), first.focus());
}

function TaxonPicker({ items, onAdd }: { items: ListItem[]; onAdd: (item: ListItem) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const q = useSettled(text.trim(), 250);
  const found = useQuery({
    queryKey: ['taxonomy-search-list', q],
    queryFn: () => listRequest<{ taxa?: { id: number; name: string; common?: string | null }[]; error?: string }>('/taxonomy/search' + queryString({ q, limit: 12, rank: 'species' })),
    enabled: q.length >= 2,
    staleTime: 5 * 60_000,
    retry: false,
  });
  const taxa = found.data?.taxa ?? [];
  const missing = useTaxonomyMissing() || taxonomyMissing(found.data);
  return (
    <div className="list-search">
      <input type="search" aria-label={t('speciesLists.searchPlaceholder')} placeholder={t('speciesLists.searchPlaceholder')} value={text} onChange={(e) => setText(e.target.value)} />
      {found.error && <ReadFailure error={found.error} />}
      {missing ? <TaxonomyNotInstalled /> : q.length >= 2 && found.isSuccess && taxa.length === 0 && <p className="dim">{t('speciesLists.noMatch')}</p>}
      <ul>
        {taxa.map((x) => {
          const has = items.some((i) => i.nodeId === x.id);
          return (
            <li key={x.id}>
              <i>{x.name}</i> {x.common && <span>{x.common}</span>}
              <button type="button" disabled={has} aria-label={has ? t('speciesLists.inList') : t('speciesLists.add', { name: x.name })} onClick={() => onAdd({ nodeId: x.id, scientificName: x.name })}>
                {has ? '✓' : '+'}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function Editor({ id, activeId, onSaved, onDeleted }: { id: number | null; activeId: number | null; onSaved: (id: number) => void; onDeleted: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const list = useSpeciesList(id);
  const [name, setName] = useState('');
  const [items, setItems] = useState<ListItem[]>([]);
  const [dirty, setDirty] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ListProblem | null>(null);
  const [saved, setSaved] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const names = useCommonNames(items.map((i) => i.scientificName));
  useEffect(() => {
    if (id === null) return (setName(''), setItems([]), setDirty(false));
    if (list.data) {
      setName(list.data.name ?? '');
      setItems(Array.isArray(list.data.items) ? list.data.items : []);
      setDirty(false);
    }
  }, [id, list.data]);
  if (id !== null && list.isPending) return <p role="status"><span className="spinner" aria-hidden="true" /> {t('speciesLists.loading')}</p>;
  if (id !== null && list.error) return <ReadFailure error={list.error} />;
  const change = (fn: () => void) => (fn(), setDirty(true), setSaved(false));
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      if (id === null) {
        const a = await listRequest<{ id: number }>('/species-lists', 'POST', { name: name.trim(), items, origin: 'manual', area: null });
        await afterListChange(client);
        onSaved(a.id);
      } else {
        await listRequest('/species-lists/' + id, 'PUT', { name: name.trim(), items });
        await client.invalidateQueries({ queryKey: ['species-list', id] });
        await afterListChange(client);
      }
      setDirty(false);
      setSaved(true);
      setTimeout(() => setSaved(false), 2000);
    } catch (err) {
      setError({ key: 'speciesLists.saveFailed', detail: (err as Error).message });
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    setConfirmDelete(false);
    try {
      await listRequest('/species-lists/' + id, 'DELETE');
      await afterListChange(client);
      onDeleted();
    } catch (err) {
      setError({ key: 'speciesLists.saveFailed', detail: (err as Error).message });
    }
  };
  const origin = list.data?.origin;
  return (
    <div className="list-editor">
      <input aria-label={t('speciesLists.namePlaceholder')} placeholder={t('speciesLists.namePlaceholder')} maxLength={80} value={name} onChange={(e) => change(() => setName(e.target.value))} />
      {id !== null &&
        (activeId === id ? (
          <button type="button" className="primary" onClick={() => void setActiveList(client, null)}>
            {t('speciesLists.deactivate')}
          </button>
        ) : (
          <button type="button" title={t('speciesLists.activateTitle')} onClick={() => void setActiveList(client, id)}>
            {t('speciesLists.activate')}
          </button>
        ))}
      {origin === 'gbif' && <p className="dim">{t('speciesLists.originGbif')}</p>}
      {origin === 'local' && <p className="dim">{t('speciesLists.originLocal')}</p>}
      <TaxonPicker items={items} onAdd={(item) => change(() => setItems((l) => [...l, item]))} />
      <h4>{t('speciesLists.speciesCount', { count: items.length })}</h4>
      {items.length === 0 ? (
        <p className="dim">{t('speciesLists.emptyList')}</p>
      ) : (
        <ul className="list-items">
          {items.map((i) => (
            <li key={i.nodeId}>
              {names.get(i.scientificName)?.common && <span>{names.get(i.scientificName)?.common} </span>}
              <i>{i.scientificName}</i>
              <button type="button" aria-label={t('speciesLists.remove')} onClick={() => change(() => setItems((l) => l.filter((x) => x.nodeId !== i.nodeId)))}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {error && <ProblemLine problem={error} />}
      <div className="list-foot">
        {id !== null && (
          <button type="button" className="danger" onClick={() => setConfirmDelete(true)}>
            {t('speciesLists.delete')}
          </button>
        )}
        {saved && !dirty && <span>✓ {t('speciesLists.saved')}</span>}
        <button type="button" className="primary" disabled={busy || !name.trim() || (id !== null && !dirty)} onClick={() => void save()}>
          {busy && <span className="spinner" aria-hidden="true" />} {t('speciesLists.save')}
        </button>
      </div>
      {confirmDelete && (
        <ConfirmDialog
          title={t('speciesLists.deleteTitle', { name })}
          body={t('speciesLists.deleteBody')}
          actions={[{ label: t('speciesLists.delete'), danger: true, run: () => void remove() }]}
          onCancel={() => setConfirmDelete(false)}
        />
      )}
    </div>
  );
}

const THRESHOLDS = [1, 5, 20, 100];

function BoundsForm({ onArea }: { onArea: (a: Area | null) => void }) {
  const { t } = useTranslation();
  const [v, setV] = useState({ north: '', south: '', west: '', east: '' });
  const set = (k: keyof typeof v, value: string) => {
    const next = { ...v, [k]: value };
    setV(next);
    const n = Object.fromEntries(Object.entries(next).map(([key, x]) => [key, x.trim() === '' ? NaN : Number(x)])) as Record<keyof typeof v, number>;
    onArea(normaliseArea({ lat: n.south, lon: n.west }, { lat: n.north, lon: n.east }));
  };
  const field = (k: keyof typeof v, key: string) => (
    <label>
      {t(key)}
      <input type="number" step={0.01} value={v[k]} onChange={(e) => set(k, e.target.value)} />
    </label>
  );
  return (
    <div className="bounds-form">
      <p className="dim">{t('speciesLists.mapUnavailable')}</p>
      {field('north', 'speciesLists.boundNorth')}
      {field('south', 'speciesLists.boundSouth')}
      {field('west', 'speciesLists.boundWest')}
      {field('east', 'speciesLists.boundEast')}
    </div>
  );
}

function Generator({ onCreated }: { onCreated: (id: number) => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [area, setArea] = useState<Area | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ListProblem | null>(null);
  const [result, setResult] = useState<Generation | null>(null);
  const [threshold, setThreshold] = useState(1);
  const [unticked, setUnticked] = useState<Set<number>>(new Set());
  const [name, setName] = useState('');
  const generate = async (offline: boolean) => {
    if (!area) return;
    setBusy(true);
    setError(null);
    setUnticked(new Set());
    try {
      setResult(await listRequest<Generation>('/species-lists/generate', 'POST', { area, offline }));
    } catch (err) {
      setError({ key: 'speciesLists.generateFailed', detail: (err as Error).message });
    } finally {
      setBusy(false);
    }
  };
  const shown = useMemo(() => (result?.proposals ?? []).filter((p) => p.records >= threshold), [result, threshold]);
  const groups = useMemo(() => {
    const by = new Map<string | null, typeof shown>();
    for (const p of shown) by.set(p.class ?? null, [...(by.get(p.class ?? null) ?? []), p]);
    return [...by.entries()].sort((a, b) => (a[0] === null ? 1 : b[0] === null ? -1 : b[1].length - a[1].length));
  }, [shown]);
  const kept = shown.filter((p) => !unticked.has(p.nodeId));
  const toggle = (ids: number[], on: boolean) =>
    setUnticked((s) => {
      const n = new Set(s);
      ids.forEach((id) => (on ? n.delete(id) : n.add(id)));
      return n;
    });
  const create = async () => {
    if (!result || !area) return;
    setBusy(true);
    try {
      const c = areaCentre(area);
      const a = await listRequest<{ id: number }>('/species-lists', 'POST', {
        name: name.trim() || t('speciesLists.areaDefaultName', { lat: c.lat.toFixed(2), lon: c.lon.toFixed(2) }),
        items: kept.map((p) => ({ nodeId: p.nodeId, scientificName: p.scientificName })),
        origin: result.source,
        area,
      });
      await afterListChange(client);
      onCreated(a.id);
    } catch (err) {
      setError({ key: 'speciesLists.saveFailed', detail: (err as Error).message });
    } finally {
      setBusy(false);
    }
  };
  if (!result)
    return (
      <div className="list-generator">
        <p>{t('speciesLists.generateIntro')}</p>
        <BoundsForm onArea={setArea} />
        {area && <p>{areaText(area)}</p>}
        <button type="button" disabled={!area || busy} title={t('speciesLists.offlineTitle')} onClick={() => void generate(true)}>
          {t('speciesLists.offline')}
        </button>
        <button type="button" className="primary" disabled={!area || busy} onClick={() => void generate(false)}>
          {busy && <span className="spinner" aria-hidden="true" />} {t('speciesLists.findSpecies')}
        </button>
        {busy && <p role="status">{t('speciesLists.searching')}</p>}
        {error && <ProblemLine problem={error} />}
      </div>
    );
  const count = result.proposals.length;
  return (
    <div className="list-review">
      <p>
        {result.source === 'gbif'
          ? t('speciesLists.sourceGbif', { count })
          : result.gbifError
            ? t('speciesLists.sourceLocalAfterError', { count, error: result.gbifError })
            : t('speciesLists.sourceLocal', { count })}
        {result.truncated && ' ' + t('speciesLists.truncated')}
        {(result.unmatched ?? 0) > 0 && ' ' + t('speciesLists.unmatched', { count: result.unmatched })}
      </p>
      <label>
        {t('speciesLists.minRecords')}
        <select value={threshold} onChange={(e) => setThreshold(Number(e.target.value))}>
          {THRESHOLDS.map((n) => (
            <option key={n} value={n}>
              ≥ {n}
            </option>
          ))}
        </select>
      </label>
      <span>{t('speciesLists.keptCount', { count: kept.length })}</span>
      {shown.length === 0 && <p>{t('speciesLists.noProposal')}</p>}
      {groups.map(([cls, list]) => {
        const keptHere = list.filter((p) => !unticked.has(p.nodeId)).length;
        return (
          <details key={cls ?? ''} open>
            <summary>
              <input
                type="checkbox"
                aria-label={cls ?? t('speciesLists.otherClass')}
                checked={keptHere === list.length}
                ref={(el) => {
                  if (el) el.indeterminate = keptHere > 0 && keptHere < list.length;
                }}
                onChange={(e) => toggle(list.map((p) => p.nodeId), e.target.checked)}
              />
              {cls ?? t('speciesLists.otherClass')} {keptHere}/{list.length}
            </summary>
            <ul>
              {list.map((p) => (
                <li key={p.nodeId}>
                  <label>
                    <input type="checkbox" checked={!unticked.has(p.nodeId)} onChange={(e) => toggle([p.nodeId], e.target.checked)} />
                    <i>{p.scientificName}</i>
                  </label>
                  {!p.identifiable && <span className="tag" title={t('speciesLists.notIdentifiableTitle')}>{t('speciesLists.notIdentifiable')}</span>}
                  <span className="dim">{p.records}</span>
                </li>
              ))}
            </ul>
          </details>
        );
      })}
      <div className="list-foot">
        <button type="button" onClick={() => setResult(null)}>
          {t('speciesLists.redraw')}
        </button>
        <input aria-label={t('speciesLists.namePlaceholder')} placeholder={t('speciesLists.namePlaceholder')} maxLength={80} value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" className="primary" disabled={!kept.length || busy} onClick={() => void create()}>
          {t('speciesLists.createWith', { count: kept.length })}
        </button>
      </div>
      {error && <ProblemLine problem={error} />}
      <p className="dim">{t('speciesLists.attribution')}</p>
    </div>
  );
}

export function ListManager({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const summary = useListSummary();
  const [pane, setPane] = useState<Pane>(null);
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useEffect(() => box.current?.querySelector<HTMLElement>('button')?.focus(), []);
  const lists = summary.data?.lists ?? [];
  const activeId = summary.data?.activeId ?? null;
  const shownId = pane?.kind === 'list' ? pane.id : pane ? null : (activeId ?? lists[0]?.id ?? null);
  return (
    <div className="notice-backdrop" onClick={onClose}>
      <div className="list-manager" role="dialog" aria-modal="true" aria-label={t('speciesLists.title')} ref={box} onClick={(e) => e.stopPropagation()} onKeyDown={trapFocus}>
        <div className="list-manager-head">
          <h3>
            {t('speciesLists.title')}
            <HelpButton anchor="s7-13" />
          </h3>
          <button type="button" aria-label={t('home.cancel')} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="list-columns">
          <nav>
            <button type="button" onClick={() => setPane({ kind: 'new' })}>
              {t('speciesLists.newList')}
            </button>
            <button type="button" onClick={() => setPane({ kind: 'generate' })}>
              {t('speciesLists.newFromArea')}
            </button>
            {summary.error ? (
              <ReadFailure error={summary.error} />
            ) : lists.length === 0 && summary.isSuccess ? (
              <p className="dim">{t('speciesLists.none')}</p>
            ) : (
              <ul>
                {lists.map((l) => (
                  <li key={l.id}>
                    <button type="button" aria-current={shownId === l.id ? 'true' : undefined} onClick={() => setPane({ kind: 'list', id: l.id })}>
                      {l.name} {l.id === activeId && <span className="dot" title={t('speciesLists.activeTitle')} />}{' '}
                      <span className="dim">{t('speciesLists.speciesCount', { count: l.count })}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </nav>
          <section>
            {pane?.kind === 'generate' ? (
              <Generator onCreated={(id) => setPane({ kind: 'list', id })} />
            ) : pane?.kind === 'new' ? (
              <Editor id={null} activeId={activeId} onSaved={(id) => setPane({ kind: 'list', id })} onDeleted={() => setPane(null)} />
            ) : shownId !== null ? (
              <Editor key={shownId} id={shownId} activeId={activeId} onSaved={(id) => setPane({ kind: 'list', id })} onDeleted={() => setPane(null)} />
            ) : summary.isSuccess ? (
              <p>{t('speciesLists.intro')}</p>
            ) : null}
          </section>
        </div>
      </div>
    </div>
  );
}

/** The active-list selector of the workspace; its last choice opens the manager. */
export function ActiveListSelector() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const summary = useListSummary();
  const [manager, setManager] = useState(false);
  const lists = summary.data?.lists ?? [];
  const activeId = summary.data?.activeId ?? null;
  const active = lists.some((l) => l.id === activeId);
  return (
    <div className={'list-bar' + (active ? ' active' : '')} title={t('speciesLists.barTitle')}>
      <select
        aria-label={t('speciesLists.barTitle')}
        value={active ? String(activeId) : ''}
        onChange={(e) => {
          if (e.target.value === 'manage') return setManager(true);
          void setActiveList(client, e.target.value ? Number(e.target.value) : null).catch(() => undefined);
        }}
      >
        <option value="">{t('speciesLists.noActive')}</option>
        {lists.map((l) => (
          <option key={l.id} value={l.id}>
            {t('speciesLists.activeOption', { name: l.name, n: l.count })}
          </option>
        ))}
        <option value="manage">{t('speciesLists.manage')}</option>
      </select>
      {manager && <ListManager onClose={() => setManager(false)} />}
    </div>
  );
}
