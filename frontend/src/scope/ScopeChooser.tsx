// The analysis scope chooser: step one picks what to analyse, step two how.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { useNotice } from '../app/NoticeProvider';
import type { ControlDeps } from '../batch/control';
import { useActivity } from '../data/activity';
import { notReadyText } from '../data/health';
import { useBatchControl } from '../batch/useBatchControl';
import { chainTo, localCount, searchNodes, tickState, toggle, toggleDirect, type ScopeNode } from './selection';
import { useEscape } from '../nav/escape';
import { usePopoverPlacement } from '../lib/popover';
import { closeScope, runLocalScope, runLrScope, useScope, type ScopeChoice, type ScopeTree } from './store';
import './scope.css';
import { toggled } from '../lib/sets';
import { Icon } from '../lib/Icon';

export const COUNT_DELAY_MS = 250;
type Tab = 'folders' | 'collections' | 'imports';
const TABS: Tab[] = ['folders', 'collections', 'imports'];

/** Import nodes carry a date: shown in the locale, or unchanged when unreadable. */
export function importTitle(title: string, locale: string): string {
  const d = new Date(title.replace(' ', 'T'));
  if (Number.isNaN(d.getTime())) return title;
  return d.toLocaleString(locale, { year: 'numeric', month: 'long', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** The count of a selection, restarted 250 ms after every change; stale answers are dropped. */
export function useSelectionCount(tree: ScopeTree, selected: ReadonlySet<string>) {
  const [state, setState] = useState<{ count: number; done: number; toDownload?: number | null; counting: boolean }>({ count: 0, done: 0, counting: false });
  const serial = useRef(0);
  useEffect(() => {
    const mine = ++serial.current;
    if (selected.size === 0) {
      setState({ count: 0, done: 0, counting: false });
      return;
    }
    setState((s) => ({ ...s, counting: true }));
    const timer = setTimeout(async () => {
      const ids = [...selected];
      let result: { count: number; done: number; toDownload?: number | null };
      if (tree.kind === 'folder') result = localCount(tree.folders, selected);
      else {
        const answer =
          tree.kind === 'lightroom'
            ? await apiCommand<{ count?: number; done?: number }>('/lr-scope/count', { nodes: ids, catalog: tree.catalog || undefined })
            : await apiCommand<{ count?: number; done?: number; toDownload?: number }>('/source/scope/count', { name: tree.catalog, nodes: ids });
        result = answer.ok ? { count: answer.count ?? 0, done: answer.done ?? 0, toDownload: (answer as { toDownload?: number }).toDownload ?? null } : { count: 0, done: 0 };
      }
      if (mine === serial.current) setState({ ...result, counting: false });
    }, COUNT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [tree, selected]);
  return state;
}

export function ScopeHost() {
  const tree = useScope((s) => s.tree);
  const request = useScope((s) => s.request);
  if (!tree) return null;
  return <ScopeChooser key={request + (tree.loading ? ':loading' : '')} tree={tree} />;
}

function ScopeChooser({ tree }: { tree: ScopeTree }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const bc = useBatchControl();
  const [step, setStep] = useState<1 | 2>(1);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [whole, setWhole] = useState(false);
  const counted = useSelectionCount(tree, selected);
  const kind = tree.kind;
  const local = kind !== 'lightroom';
  const deps: ControlDeps = { client, notice: (m) => notice(m), t: (k) => t(k) };

  if (tree.loading) {
    return (
      <Card onCancel={closeScope} label={t('lrScope.title')}>
        <h2>{t('lrScope.title')}</h2>
        <p className="models-sub">{t(`localScope.sub.${kind}`, { name: tree.catalog })}</p>
        <p>
          <span className="spinner" aria-hidden="true" /> {t(`localScope.loading.${kind}`)}
        </p>
        <div className="notice-actions">
          <button type="button" onClick={closeScope}>
            {t('home.cancel')}
          </button>
        </div>
      </Card>
    );
  }

  const coverage = whole ? { count: tree.total, done: tree.done, toDownload: tree.toDownload } : counted;
  const run = (choice: ScopeChoice) => {
    const ids = whole ? [] : [...selected];
    if (local) void runLocalScope(client, tree.catalog, ids, choice, kind);
    else void runLrScope(deps, tree, ids, choice);
  };

  return (
    <Card onCancel={closeScope} label={t(step === 1 ? 'lrScope.title' : 'lrScope.step2.title')}>
      {step === 1 ? (
        <StepOne
          tree={tree}
          selected={selected}
          setSelected={setSelected}
          counted={counted}
          locale={i18n.language}
          onWhole={() => {
            setWhole(true);
            setStep(2);
          }}
          onSelected={() => {
            setWhole(false);
            setStep(2);
          }}
        />
      ) : (
        <StepTwo tree={tree} whole={whole} coverage={coverage} bc={bc} onBack={() => setStep(1)} onRun={run} />
      )}
    </Card>
  );
}

/** The chooser's card: beside the control it was asked from (above it when short of room below), else centred. */
function Card({ children, onCancel, label }: { children: React.ReactNode; onCancel: () => void; label: string }) {
  useEscape(onCancel);
  const anchor = useScope((s) => s.anchor);
  const ref = useRef<HTMLDivElement>(null);
  usePopoverPlacement(ref, anchor && anchor.isConnected ? () => anchor.getBoundingClientRect() : null);
  return (
    <div className="notice-backdrop" onClick={onCancel}>
      <div ref={ref} className="notice scope-card" role="dialog" aria-modal="true" aria-label={label} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

function StepOne({
  tree,
  selected,
  setSelected,
  counted,
  locale,
  onWhole,
  onSelected,
}: {
  tree: ScopeTree;
  selected: Set<string>;
  setSelected: (s: Set<string>) => void;
  counted: { count: number; counting: boolean };
  locale: string;
  onWhole: () => void;
  onSelected: () => void;
}) {
  const { t } = useTranslation();
  const lists: Record<Tab, ScopeNode[]> = { folders: tree.folders, collections: tree.collections, imports: tree.imports };
  const tabs = tree.kind === 'lightroom' ? TABS : (['folders'] as Tab[]);
  const [tab, setTab] = useState<Tab>(() => tabs.find((x) => lists[x].length > 0) ?? 'folders');
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const roots = lists[tab];
  const title = (n: ScopeNode) => (tab === 'imports' ? importTitle(n.title, locale) : n.title);
  const results = search.trim() ? searchNodes(roots, search, title) : null;
  const allRoots = [...tree.folders, ...tree.collections, ...tree.imports];
  const dynamicPending =
    !tree.dynamicResolvable &&
    [...selected].some((id) => {
      const node = flattenFind(tree.collections, id);
      return !!node?.dynamic && !node.group;
    });
  const local = tree.kind !== 'lightroom';
  const sub = local ? t(`localScope.sub.${tree.kind}`, { name: tree.catalog }) : t('lrScope.sub', { name: tree.catalog });

  const row = (n: ScopeNode, depth: number, direct = false): React.ReactNode => {
    const chain = chainTo(allRoots, n.id) ?? [n];
    const state = direct ? (selected.has(n.id) ? 'on' : 'off') : tickState(chain, selected);
    const hasKids = !direct && (n.children?.length ?? 0) > 0;
    const isOpen = open.has(n.id);
    const flip = () => setSelected(direct ? toggleDirect(n, selected) : toggle(chain, selected));
    const full = n.count != null && (n.done ?? 0) >= n.count;
    return (
      <li key={n.id}>
        <div
          className="scope-row"
          style={{ paddingLeft: 10 + 16 * depth }}
          tabIndex={0}
          onKeyDown={(e) => {
            if (e.key === ' ' || e.key === 'Enter') (e.preventDefault(), flip());
          }}
        >
          {hasKids ? (
            <button
              type="button"
              className="chevron"
              aria-label={title(n)}
              aria-expanded={isOpen}
              onClick={() =>
                setOpen((s) => toggled(s, n.id))
              }
            >
              <Icon name={isOpen ? 'chevronDown' : 'chevronRight'} />
            </button>
          ) : (
            <span className="chevron" />
          )}
          <input
            type="checkbox"
            aria-label={title(n)}
            checked={state === 'on'}
            ref={(el) => {
              if (el) el.indeterminate = state === 'partial';
            }}
            onChange={flip}
          />
          {n.dynamic && !n.group ? <Icon name="gear" /> : hasKids || n.group ? <Icon name="folder" /> : null}
          <span className="scope-title">{title(n)}</span>
          <span className="scope-coverage" title={n.count == null ? undefined : full ? t('lrScope.coverageFull') : t('lrScope.coverage', { done: n.done ?? 0, count: n.count })}>
            {n.count == null ? '—' : (n.done ?? 0) === 0 ? n.count : `${n.done}/${n.count}`}
            {full ? ' ✓' : ''}
          </span>
        </div>
        {hasKids && isOpen && <ul>{n.children!.map((c) => row(c, depth + 1))}</ul>}
      </li>
    );
  };

  const ticked = selected.size > 0;
  const nextAll = local ? t(`localScope.nextAll.${tree.kind}`, { count: tree.total }) : t('lrScope.nextAll', { count: tree.total });
  const widest = widestLabel([nextAll, t('lrScope.counting'), t('lrScope.nextSelected', { count: tree.total })]);
  return (
    <>
      <h2>{t('lrScope.title')}</h2>
      <p className="models-sub">
        {sub}
        {tree.done > 0 ? ' ' + t('lrScope.coverageHint') : ''}
      </p>
      {tree.kind === 'lightroom' && (
        <div className="scope-tabs" role="tablist">
          {TABS.map((x) => (
            <button
              key={x}
              type="button"
              role="tab"
              aria-selected={tab === x}
              disabled={lists[x].length === 0}
              onClick={() => {
                setTab(x);
                setSearch('');
              }}
            >
              {t(`lrScope.tab.${x}`)} {lists[x].length}
            </button>
          ))}
        </div>
      )}
      {roots.length > 0 ? (
        <>
          <input type="search" autoFocus placeholder={t('lrScope.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
          <ul className="scope-tree">{results ? (results.length ? results.map((n) => row(n, 0, true)) : <li className="models-sub">{t('lrScope.noMatch', { q: search })}</li>) : roots.map((n) => row(n, 0))}</ul>
        </>
      ) : (
        <p className="models-sub">{t('lrScope.tabEmpty')}</p>
      )}
      {dynamicPending && <p className="setup-error">{t('lrScope.dynamicPending')}</p>}
      <div className="notice-actions">
        <button type="button" onClick={closeScope}>
          {t('home.cancel')}
        </button>
        <button type="button" className={'scope-next' + (ticked ? '' : ' primary')} onClick={onWhole}>
          <SteadyLabel label={nextAll} widest={widest} />
        </button>
        {ticked && (
          <button type="button" className="scope-next scope-next-selected primary" disabled={counted.counting || counted.count === 0} onClick={onSelected}>
            <SteadyLabel label={counted.counting ? t('lrScope.counting') : t('lrScope.nextSelected', { count: counted.count })} widest={widest} />
          </button>
        )}
      </div>
    </>
  );
}

/**
 * A label whose box keeps the width of the widest text it may show, so the buttons of the foot
 * do not jump while counts come in. The widest text is drawn invisibly under the label.
 */
function SteadyLabel({ label, widest }: { label: string; widest: string }) {
  return (
    <span className="steady-label" data-widest={widest}>
      <span>{label}</span>
    </span>
  );
}

/** The longest of the texts (by characters: the labels share one font). */
export function widestLabel(labels: string[]): string {
  return labels.reduce((a, b) => (b.length > a.length ? b : a), '');
}

function flattenFind(roots: ScopeNode[], id: string): ScopeNode | undefined {
  for (const r of roots) {
    if (r.id === id) return r;
    const found = flattenFind(r.children ?? [], id);
    if (found) return found;
  }
  return undefined;
}

function StepTwo({
  tree,
  whole,
  coverage,
  bc,
  onBack,
  onRun,
}: {
  tree: ScopeTree;
  whole: boolean;
  coverage: { count: number; done: number; toDownload?: number | null };
  bc: ReturnType<typeof useBatchControl>;
  onBack: () => void;
  onRun: (c: ScopeChoice) => void;
}) {
  const { t } = useTranslation();
  const connected = useActivity((s) => s.connected);
  const local = tree.kind !== 'lightroom';
  const ready = bc.aiReady;
  const notReady = ready ? null : t(notReadyText(bc.readiness));
  const fresh = coverage.done === 0;
  const [edits, setEdits] = useState(ready);
  const [metadata, setMetadata] = useState(local ? tree.kind === 'apple' && ready : ready);
  const [rescan, setRescan] = useState(ready);
  const [reanalyze, setReanalyze] = useState(ready);
  const sub = whole
    ? local
      ? t(`localScope.step2.subAll.${tree.kind}`, { count: tree.total })
      : t('lrScope.step2.subAll', { count: tree.total })
    : t('lrScope.step2.subSelected', { count: coverage.count });

  const box = (label: string, subKey: string, on: boolean, set: (v: boolean) => void) => (
    <label className="scope-option" key={label}>
      <input type="checkbox" checked={on} disabled={!ready} onChange={(e) => set(e.target.checked)} />
      <span>
        <strong>{t(label)}</strong>
        <span className="models-sub"> {notReady ?? t(subKey)}</span>
      </span>
    </label>
  );

  const notes: string[] = [];
  if (!fresh) {
    if (local) {
      if (metadata) notes.push(t(`localScope.catchup.note.metadata.${tree.kind}`));
      if (rescan) notes.push(t(`localScope.catchup.note.rescan.${tree.kind}`));
      if (reanalyze) notes.push(t('lrScope.catchup.note.rerunAll'));
    } else {
      if (edits && metadata) notes.push(t('lrScope.catchup.note.lrRefresh'));
      else if (edits) notes.push(t('lrScope.catchup.note.lrNew'));
      else if (metadata) notes.push(t('lrScope.catchup.note.lrMetadata'));
      if (reanalyze) {
        notes.push(t('lrScope.catchup.note.rerunAll'));
        if (!edits && connected) notes.push(t('lrScope.catchup.note.opportunistic'));
      }
    }
  }
  const anyTicked = local ? metadata || rescan || reanalyze : edits || metadata || reanalyze;
  const canRun = fresh ? ready : anyTicked;
  const choice = (): ScopeChoice => (fresh ? { action: 'new' } : local ? { metadata, rescan, reanalyze } : { syncEdits: edits, syncMetadata: metadata, reanalyze });

  return (
    <>
      <h2>{t('lrScope.step2.title')}</h2>
      <p className="models-sub">{sub}</p>
      {tree.kind === 'apple' && (coverage.toDownload ?? 0) > 0 && (
        <p className="models-sub" title={t('home.batch.icloudFetchesHint')}>
          {t('apple.icloud.toDownload', { count: coverage.toDownload, total: coverage.count })}
        </p>
      )}
      {!local && <p className="models-sub">{t('lrScope.readOnly')}</p>}
      {fresh ? (
        <div className={'scope-option is-selected' + (ready ? '' : ' is-disabled')} title={notReady ?? undefined}>
          <strong>{local ? t('localScope.how.analyze') : t('lrScope.how.newAll')}</strong>
          <span className="models-sub"> {notReady ?? (local ? t(`localScope.how.analyzeSub.${tree.kind}`) : t('lrScope.how.newAllSub'))}</span>
        </div>
      ) : local ? (
        <>
          {box('lrScope.catchup.syncMetadata', `localScope.catchup.metadataSub.${tree.kind}`, metadata, setMetadata)}
          {box('localScope.catchup.rescan', `localScope.catchup.rescanSub.${tree.kind}`, rescan, setRescan)}
          {box('lrScope.catchup.reanalyze', 'lrScope.catchup.reanalyzeSub', reanalyze, setReanalyze)}
        </>
      ) : (
        <>
          {box('lrScope.catchup.syncEdits', 'lrScope.catchup.syncEditsSub', edits, setEdits)}
          {box('lrScope.catchup.syncMetadata', 'lrScope.catchup.syncMetadataSub', metadata, setMetadata)}
          {box('lrScope.catchup.reanalyze', 'lrScope.catchup.reanalyzeSub', reanalyze, setReanalyze)}
        </>
      )}
      {!fresh && <p className="scope-note">{notes.length ? notes.join(' ') : t('lrScope.catchup.note.empty')}</p>}
      <div className="notice-actions">
        <button type="button" onClick={onBack}>
          {t('lrScope.back')}
        </button>
        <button type="button" onClick={closeScope}>
          {t('home.cancel')}
        </button>
        <button type="button" className="primary" disabled={!canRun} onClick={() => onRun(choice())}>
          {t('lrScope.step2.run')}
        </button>
      </div>
    </>
  );
}
