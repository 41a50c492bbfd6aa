// The detection test bench: the pipeline's output for a source against its committed reference.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Component, useEffect, useMemo, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { ApiImage } from '../api/ApiImage';
import { apiCommand, queryString } from '../api/http';
import { useActivity } from '../data/activity';
import { useEscape } from '../nav/escape';
import { invoke } from '../shell/commands';
import { pickCatalogFile } from '../sources/RelinkDialog';
import {
  BenchOff,
  benchCommand,
  benchRead,
  chooseSource,
  displayValue,
  distinctTabs,
  MAX_ROWS,
  parseTyped,
  rowPasses,
  tabName,
  trace,
  unresolvedOnTab,
  worstStatus,
  type BenchField,
  type BenchRow,
  type CompareAnswer,
  type Filter,
  type SourcesAnswer,
} from './bench';
import './testbench.css';

const SOURCES_KEY = ['testbench-sources'];
const compareKey = (source: string | null) => ['testbench-compare', source];

function FieldIndicator({ f, source, rowKey, refresh }: { f: BenchField; source: string; rowKey: string; refresh: () => void }) {
  const shown = displayValue(f.observed);
  const [text, setText] = useState(shown.text === '—' ? '' : shown.text);
  const [edited, setEdited] = useState(false);
  if (f.status === 'absent') return null;
  if (f.status === 'ok')
    return (
      <span className="tb-field is-ok" title={shown.title}>
        ✓ {shown.text}
      </span>
    );
  if (f.status === 'advisory')
    return (
      <span className="tb-field is-advisory" title={shown.title}>
        {shown.text}
        {f.changed && <span className="tb-ref"> ref {displayValue(f.reference).text}</span>}
      </span>
    );
  const confirm = async () => {
    const body: Record<string, unknown> = { source, key: rowKey, field: f.field };
    if (f.pairIndex !== undefined) body.pairIndex = f.pairIndex;
    if (f.boxIndex !== undefined) body.boxIndex = f.boxIndex;
    if (edited && text.trim() !== '') body.value = parseTyped(text, f.observed, f.reference);
    const answer = await benchCommand('/testbench/confirm', body);
    if (answer.error) window.alert('Could not confirm ' + f.label + ': ' + answer.error);
    refresh();
  };
  const buttonTitle = f.status === 'missing' ? 'Accept that it is gone' : f.status === 'fail' ? 'Accept this value' : 'Confirm this value';
  return (
    <span className={'tb-field is-' + f.status}>
      <input
        aria-label={f.label}
        value={text}
        size={Math.min(24, Math.max(6, text.length))}
        title={edited ? 'Edited — ✓ writes this text' : 'Type to write a different value, or ✓ to take this one'}
        onChange={(e) => {
          setText(e.target.value);
          setEdited(true);
        }}
      />
      {(f.status === 'missing' || f.status === 'fail') && <span className="tb-ref"> ≠ ref {displayValue(f.reference).text}</span>}
      <button type="button" title={buttonTitle} aria-label={buttonTitle} onClick={() => void confirm()}>
        ✓
      </button>
    </span>
  );
}

function Thumb({ row, tab }: { row: BenchRow; tab: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (!el || near) return;
    const obs = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: '400px' });
    obs.observe(el);
    return () => obs.disconnect();
  }, [near]);
  const path = row.lrId && near ? '/thumbnail/' + encodeURIComponent(row.lrId) + queryString({ v: row.thumbVersion ?? undefined }) : null;
  const ticks = [1, 2, 3, 4, 5, 6, 7, 8, 9];
  return (
    <div className="tb-thumb" ref={ref}>
      <ApiImage path={path} alt="" />
      <svg className="tb-grid" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
        {ticks.map((i) => (
          <g key={i} className={i === 5 ? 'is-mid' : ''}>
            <line x1={i * 10} y1={0} x2={i * 10} y2={100} />
            <line x1={0} y1={i * 10} x2={100} y2={i * 10} />
          </g>
        ))}
        {[2, 4, 6, 8].map((i) => (
          <g key={'l' + i} className="tb-tick">
            <text x={i * 10} y={4}>
              {'0.' + i}
            </text>
            <text x={1} y={i * 10}>
              {'0.' + i}
            </text>
          </g>
        ))}
        {row.boxPairs.map((p, i) => {
          const box = (p.observed ?? p.reference) as Record<string, number> | null;
          if (!box) return null;
          const fields = row.fields.filter((f) => f.pairIndex === i);
          const onTab = fields.filter((f) => f.tab === tab);
          const status = worstStatus(onTab.length ? onTab : fields);
          const edge = (b: Record<string, number> | null, cls: string) =>
            b && (
              <g className={cls}>
                <line x1={(b.cx - b.w / 2) * 100} y1={0} x2={(b.cx - b.w / 2) * 100} y2={100} />
                <line x1={0} y1={(b.cy - b.h / 2) * 100} x2={100} y2={(b.cy - b.h / 2) * 100} />
                <circle cx={b.cx * 100} cy={b.cy * 100} r={1} />
              </g>
            );
          return (
            <g key={i} className={'tb-box is-' + status + (p.observed ? '' : ' is-ref-only')}>
              <rect x={(box.cx - box.w / 2) * 100} y={(box.cy - box.h / 2) * 100} width={box.w * 100} height={box.h * 100} />
              <text x={(box.cx - box.w / 2) * 100 + 1} y={(box.cy - box.h / 2) * 100 + 5}>
                {i + 1}
              </text>
              {edge(p.reference as Record<string, number> | null, 'tb-edge-ref')}
              {edge(p.observed as Record<string, number> | null, 'tb-edge-obs')}
            </g>
          );
        })}
      </svg>
    </div>
  );
}

function Row({ row, tab, source, refresh }: { row: BenchRow; tab: string; source: string; refresh: () => void }) {
  const tabFields = row.fields.filter((f) => f.tab === tab);
  const photoFields = tabFields.filter((f) => f.pairIndex === undefined);
  const canConfirm = tabFields.some((f) => f.status === 'unset' || f.status === 'extra');
  const canUnconfirm = tabFields.some((f) => f.reference !== null && f.reference !== undefined);
  const name = tabName(tab);
  const run = async (scope: 'photo' | 'unconfirm', failure: string) => {
    const answer = await benchCommand('/testbench/confirm', { source, key: row.key, scope, tab });
    if (answer.error) window.alert(failure + answer.error);
    refresh();
  };
  return (
    <div className="tb-row">
      <Thumb row={row} tab={tab} />
      <div className="tb-row-body">
        <div className="tb-row-head">
          <code>{row.key}</code>
          {!row.inObserved && <span className="tb-flag">not produced by the run</span>}
          {!row.inReference && <span className="tb-flag">new — no reference yet</span>}
          <button type="button" disabled={!canConfirm} onClick={() => void run('photo', "Could not confirm this photo's " + tab + ' fields: ')}>
            Confirm all
          </button>
          <button
            type="button"
            disabled={!canUnconfirm}
            title={"Drop this photo's confirmed " + tab + ' values — the other tabs are kept'}
            onClick={() => void run('unconfirm', "Could not unconfirm this photo's " + tab + ' values: ')}
          >
            Unconfirm {name}
          </button>
        </div>
        <div className="tb-fields">
          {photoFields.map((f) => (
            <div key={f.field} className="tb-line">
              <span className="tb-label">{f.label}</span> <FieldIndicator f={f} source={source} rowKey={row.key} refresh={refresh} />
            </div>
          ))}
        </div>
        {[2, 4, 6, 8].map((i) => (
          <g key={'l' + i} className="tb-tick">
            <text x={i * 10} y={4}>
              {'0.' + i}
            </text>
            <text x={1} y={i * 10}>
              {'0.' + i}
            </text>
          </g>
        ))}
        {row.boxPairs.map((p, i) => {
          const boxFields = tabFields.filter((f) => f.pairIndex === i);
          if (!boxFields.length) return null;
          return (
            <div key={i} className="tb-pair">
              <div className="tb-pair-title">
                Box {i + 1}
                {p.observed ? '' : ' · missing'}
              </div>
              {boxFields.map((f) => (
                <div key={f.field + ':' + (f.boxIndex ?? '')} className="tb-line">
                  <span className="tb-label">{f.label}</span> <FieldIndicator f={f} source={source} rowKey={row.key} refresh={refresh} />
                </div>
              ))}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function Bench() {
  const client = useQueryClient();
  const batch = useActivity((a) => a.batch);
  const batchActive = batch?.status === 'running';
  const sources = useQuery({ queryKey: SOURCES_KEY, queryFn: ({ signal }) => benchRead<SourcesAnswer>('/testbench/sources', signal), staleTime: 5000, retry: false });
  const [picked, setPicked] = useState<string | null>(null);
  const source = chooseSource(sources.data?.sources ?? [], picked);
  const compare = useQuery({
    queryKey: compareKey(source),
    queryFn: ({ signal }) => benchRead<CompareAnswer>('/testbench/compare' + queryString({ source }), signal),
    enabled: source !== null,
    staleTime: batchActive ? 0 : 2000,
    refetchInterval: batchActive ? 3000 : false,
    retry: false,
  });
  const tabs = distinctTabs(sources.data?.fields ?? []);
  const [pickedTab, setPickedTab] = useState<string | null>(null);
  const tab = pickedTab && tabs.includes(pickedTab) ? pickedTab : (tabs[0] ?? '');
  const [filter, setFilter] = useState<Filter>('all');
  const [text, setText] = useState('');
  const [adding, setAdding] = useState(false);
  const [starting, setStarting] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [confirmAll, setConfirmAll] = useState(false);
  const wasActive = useRef(false);
  useEscape(confirmAll ? () => setConfirmAll(false) : null);

  const refreshAll = () => {
    void client.invalidateQueries({ queryKey: SOURCES_KEY });
    void client.invalidateQueries({ queryKey: ['testbench-compare'] });
  };
  const refreshCompare = () => void client.invalidateQueries({ queryKey: ['testbench-compare'] });
  useEffect(() => {
    if (batchActive) {
      wasActive.current = true;
      setWaiting(false);
    } else if (wasActive.current && (batch?.status === 'done' || batch?.status === 'cancelled')) {
      wasActive.current = false;
      refreshAll();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [batchActive, batch?.status]);

  const rows = compare.data?.photos ?? [];
  const matching = useMemo(() => rows.filter((r) => rowPasses(r, tab, filter, text)), [rows, tab, filter, text]);
  const open = unresolvedOnTab(rows, tab);

  if (sources.isPending) return <p className="tb-state">Loading…</p>;
  if (sources.error instanceof BenchOff) return <p className="tb-state">The test bench needs developer mode (WRENLO_DEV=1).</p>;
  if (sources.isError) return <p className="tb-state">Could not reach the local server.</p>;

  const list = sources.data.sources;
  const addFolder = async () => {
    setAdding(true);
    try {
      const path = await invoke<unknown>('pick_folder').catch(() => null);
      if (typeof path === 'string' && path) {
        const answer = await apiCommand<{ name?: string }>('/source/add', { path });
        if (!answer.ok || typeof answer.name !== 'string') window.alert('Could not add the folder: ' + (answer.error ?? 'HTTP ' + answer.status));
        else {
          setPicked(answer.name);
          refreshAll();
        }
      }
    } finally {
      setAdding(false);
    }
  };
  const addCatalog = async () => {
    setAdding(true);
    try {
      const path = await pickCatalogFile();
      if (path) {
        await apiCommand('/catalog/open', { path });
        refreshAll();
      }
    } finally {
      setAdding(false);
    }
  };
  const run = async () => {
    if (!source) return;
    setStarting(true);
    const answer = await benchCommand('/testbench/run', { source });
    setStarting(false);
    if (answer.error) window.alert('Could not start the run: ' + answer.error);
    else setWaiting(true);
  };
  const changeRefDir = async () => {
    const path = await invoke<unknown>('pick_directory').catch(() => null);
    if (typeof path !== 'string' || !path) return;
    const answer = await benchCommand('/testbench/ref-dir', { path });
    if (answer.error) window.alert('Could not change the reference directory: ' + answer.error);
    refreshAll();
  };
  const acceptAll = async () => {
    setConfirmAll(false);
    const answer = await benchCommand('/testbench/confirm', { source, scope: 'all', tab, overwrite: true });
    if (answer.error) window.alert('Could not accept all: ' + answer.error);
    refreshCompare();
  };
  const running = starting || waiting || batchActive;
  const summary = compare.data?.summary;
  const name = tabName(tab);

  return (
    <div className="testbench">
      <h1>Test Bench</h1>
      <p className="tb-sub">Pipeline output vs. committed reference values — developer build only.</p>
      <div className="tb-bar">
        <select aria-label="Source" value={source ?? ''} onChange={(e) => setPicked(e.target.value)}>
          {list.length === 0 && <option value="">No sources yet</option>}
          {list.map((s) => (
            <option key={s.name} value={s.name}>
              {[s.name, s.kind, s.photos + ' photos', s.confirmed + ' confirmed'].join(' · ') + (s.refError ? ' · reference error' : !s.hasReference ? ' · no reference yet' : '')}
            </option>
          ))}
        </select>
        <button type="button" disabled={adding} onClick={() => void addFolder()}>
          Add folder…
        </button>
        <button type="button" disabled={adding} onClick={() => void addCatalog()}>
          Add catalog…
        </button>
        <button type="button" disabled={!source || running} onClick={() => void run()}>
          {running ? 'Running…' : 'Run'}
        </button>
        {running && (
          <span className="tb-progress">
            {batch?.total ? (
              <>
                <progress value={batch.done ?? 0} max={batch.total} /> {(batch.done ?? 0) + ' / ' + batch.total}
              </>
            ) : batchActive ? (
              <progress />
            ) : (
              'starting…'
            )}
          </span>
        )}
      </div>
      <div className="tb-refdir">
        Reference directory <code>{sources.data.refDir}</code>{' '}
        <button type="button" onClick={() => void changeRefDir()}>
          Change…
        </button>
      </div>
      {!source ? (
        <p className="tb-state">Add a folder or a catalog to get started.</p>
      ) : compare.isPending ? (
        <p className="tb-state">Loading comparison…</p>
      ) : compare.error instanceof BenchOff ? (
        <p className="tb-state">The test bench needs developer mode (WRENLO_DEV=1).</p>
      ) : compare.isError ? (
        <p className="tb-state">Could not reach the local server.</p>
      ) : (
        <>
          {summary && (
            <div className="tb-chips">
              <span>{summary.photos} photos</span>
              <span>✓ {summary.ok} ok</span>
              <span className={summary.failed ? 'is-bad' : ''}>✗ {summary.failed} failed</span>
              <span>— {summary.unset} unconfirmed</span>
              <span title="Detection-confidence floor — the same one the Identification view applies. Boxes below it are not shown there, so they are not benched here either.">
                boxes ≥ {Math.round((compare.data.thresholdUsed ?? 0) * 100)}%
              </span>
              {summary.photosMissing > 0 && <span>{summary.photosMissing} missing</span>}
              {summary.photosNew > 0 && <span>{summary.photosNew} new</span>}
            </div>
          )}
          <div className="tb-tabs" role="tablist">
            {tabs.map((x) => (
              <button key={x} type="button" role="tab" aria-selected={x === tab} onClick={() => setPickedTab(x)}>
                {tabName(x)}
              </button>
            ))}
          </div>
          <div className="tb-filters">
            {(
              [
                ['all', 'All'],
                ['failures', 'Failures only'],
                ['unconfirmed', 'Unconfirmed only'],
              ] as [Filter, string][]
            ).map(([id, label]) => (
              <label key={id}>
                <input type="radio" name="tb-filter" checked={filter === id} onChange={() => setFilter(id)} /> {label}
              </label>
            ))}
            <input type="search" placeholder="Filter by photo key…" aria-label="Filter by photo key…" value={text} onChange={(e) => setText(e.target.value)} />
            <button type="button" disabled={open === 0} onClick={() => setConfirmAll(true)}>
              {'Accept all on ' + name + ' (' + open + ')'}
            </button>
          </div>
          {confirmAll && (
            <div className="notice-backdrop">
              <div className="notice" role="alertdialog" aria-modal="true" aria-labelledby="tb-accept-title">
                <h2 id="tb-accept-title">{'Accept all on ' + name + '?'}</h2>
                <div className="notice-message">
                  Every unresolved field of this tab is confirmed for every photo of the source, including hidden ones and including typed values, which the pipeline's values replace. A row's "Confirm all" only fills gaps. Other tabs are untouched.
                  This cannot be undone from here.
                </div>
                <div className="notice-actions">
                  <button type="button" onClick={() => setConfirmAll(false)}>
                    Cancel
                  </button>
                  <button type="button" className="primary" onClick={() => void acceptAll()}>
                    {'Accept ' + open}
                  </button>
                </div>
              </div>
            </div>
          )}
          {matching.length === 0 ? (
            <p className="tb-state">No photos match the current filter.</p>
          ) : (
            matching.slice(0, MAX_ROWS).map((r) => <Row key={r.key} row={r} tab={tab} source={source} refresh={refreshCompare} />)
          )}
          {matching.length > MAX_ROWS && <p className="tb-more">{'Showing ' + MAX_ROWS + ' of ' + matching.length + ' — narrow the filter to see the rest.'}</p>}
        </>
      )}
    </div>
  );
}

class BenchBoundary extends Component<{ children: ReactNode }, { error: Error | null; stack: string }> {
  state = { error: null as Error | null, stack: '' };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }
  componentDidCatch(error: Error, info: ErrorInfo) {
    const stack = (info.componentStack ?? '')
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
      .slice(0, 4)
      .join(' < ');
    this.setState({ stack });
    trace('render', error.message + ' ' + stack);
  }
  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="testbench tb-crash" role="alert">
        <h2>Test Bench hit an error</h2>
        <p>It was contained here — the rest of Wrenlo is unaffected. The same text is in the app log.</p>
        <pre>{error.message + '\n' + (error.stack ?? '')}</pre>
        <button type="button" onClick={() => this.setState({ error: null, stack: '' })}>
          Retry the screen
        </button>
      </div>
    );
  }
}

export default function TestBenchScreen() {
  useEffect(() => {
    const onError = (ev: ErrorEvent) => trace('window.error', ev.message + ' @' + ev.filename + ':' + ev.lineno);
    const onRejection = (ev: PromiseRejectionEvent) => {
      const r = ev.reason as { message?: string; stack?: string } | undefined;
      trace('unhandled rejection', (r?.message ?? String(ev.reason)) + ' ' + (r?.stack ?? ''));
    };
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    return () => {
      window.removeEventListener('error', onError);
      window.removeEventListener('unhandledrejection', onRejection);
    };
  }, []);
  return (
    <BenchBoundary>
      <Bench />
    </BenchBoundary>
  );
}
