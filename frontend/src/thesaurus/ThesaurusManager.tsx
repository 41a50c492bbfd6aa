// The thesaurus manager: a floating panel that imports the user's own keyword hierarchy, shows
// what each keyword was matched to, and saves the corrected mappings as a whole.
import { registerThesaurusOpener } from '../keywords/thesaurusLink';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { Failure } from '../app/Failure';
import { keywordFailureKey } from '../keywords/keywordTexts';
import { useEscape } from '../nav/escape';
import { subscribe } from '../shell/commands';
import { invoke } from '../shell/window';
import { useCatalogs } from '../sources/api';
import { kindOf } from '../sources/model';
import { MappingEditor } from './MappingEditor';
import { closeThesaurusManager, openThesaurusManager, useThesaurusOpen } from './store';
import { ThesaurusTree } from './ThesaurusTree';
import { buildTree, defaultCollapsed, errorCode, KNOWN_ERRORS, listRows, type Filter, type Leaf } from './tree';
import './thesaurus.css';

type Busy = 'loading' | 'importing' | 'saving' | 'resetting' | null;
type Message = { tone: 'info' | 'error'; text: string; detail?: string } | null;
interface Stats {
  added?: number;
  removed?: number;
  moved?: number;
  kept_manual?: number;
}
const FILTERS: Filter[] = ['all', 'resolved', 'unresolved', 'manual'];
export const THESAURUS_KEY = ['thesaurus'] as const;

function Manager() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const catalogs = useCatalogs();
  const [leaves, setLeaves] = useState<Leaf[]>([]);
  const [originals, setOriginals] = useState<Map<string, Leaf>>(new Map());
  const [dirty, setDirty] = useState(false);
  const [busy, setBusy] = useState<Busy>('loading');
  const [message, setMessage] = useState<Message>(null);
  const [filter, setFilter] = useState<Filter>('all');
  const [search, setSearch] = useState('');
  const [collapsed, setCollapsed] = useState<Set<string> | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [confirmReset, setConfirmReset] = useState(false);
  const [prompt, setPrompt] = useState(false);
  const [focusInside, setFocusInside] = useState(false);
  const importBox = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  // Its Escape answers only with the focus inside, so the panel takes it on open.
  useEffect(() => panel.current?.focus(), []);

  const failed = (code: unknown): Message => {
    const c = errorCode(code);
    if (KNOWN_ERRORS.has(c)) return { tone: 'error', text: t(`thesaurus.err.${c}`) };
    const known = keywordFailureKey(code);
    if (known) return { tone: 'error', text: t(known) };
    // Any other answer in the page's words, its own text behind Details.
    return { tone: 'error', text: t('thesaurus.err.failed'), detail: c === 'generic' ? undefined : c };
  };
  const take = (next: Leaf[]) => {
    setLeaves(next);
    setOriginals(new Map(next.map((l) => [l.pathKey, l])));
    setCollapsed(null);
  };
  const load = async () => {
    setBusy('loading');
    const answer = await apiCommand<{ leaves?: Leaf[] }>('/thesaurus', undefined, 'GET');
    if (answer.ok && Array.isArray(answer.leaves)) take(answer.leaves);
    else setMessage(failed(answer.error));
    setBusy(null);
  };
  useEffect(() => void load(), []); // eslint-disable-line react-hooks/exhaustive-deps

  const index = useMemo(() => buildTree(leaves), [leaves]);
  const folded = useMemo(() => collapsed ?? defaultCollapsed(index), [collapsed, index]);
  const rows = useMemo(() => listRows(index, leaves, filter, search, folded), [index, leaves, filter, search, folded]);
  const selectedNode = selected ? index.nodes.get(selected) : undefined;
  const selectedLeaf = selectedNode?.leaf !== null && selectedNode?.leaf !== undefined ? leaves[selectedNode.leaf] : null;
  const counts = { resolved: 0, manual: 0, unresolved: 0, not_species: 0 };
  for (const l of leaves) counts[l.status] = (counts[l.status] ?? 0) + 1;

  const runImport = async (body: Record<string, unknown>) => {
    setMenu(false);
    setBusy('importing');
    setMessage({ tone: 'info', text: t('thesaurus.importing') });
    const answer = await apiCommand<{ leaves?: Leaf[]; stats?: Stats; firstImport?: boolean }>('/thesaurus/import', body);
    setBusy(null);
    if (!answer.ok || !Array.isArray(answer.leaves)) return setMessage(failed(answer.error));
    take(answer.leaves);
    setDirty(true);
    setSelected(null);
    const s = answer.stats ?? {};
    const count = answer.leaves.length;
    setMessage({
      tone: 'info',
      text: answer.firstImport
        ? t('thesaurus.importedFirst', { count })
        : t('thesaurus.imported', { count, added: s.added ?? 0, removed: s.removed ?? 0, moved: s.moved ?? 0, manual: s.kept_manual ?? 0 }),
    });
  };
  // Without the shell's file chooser the menu stays open on its text and its catalogs.
  const [noPicker, setNoPicker] = useState(false);
  const importFile = async () => {
    let path: unknown = null;
    try {
      path = await invoke<string>('pick_thesaurus_file');
    } catch {
      return setNoPicker(true);
    }
    setMenu(false);
    if (typeof path === 'string' && path) await runImport({ source: 'csv', path });
  };
  const save = async () => {
    setBusy('saving');
    const answer = await apiCommand('/thesaurus', { leaves }, 'PUT');
    if (!answer.ok) {
      setBusy(null);
      return setMessage(failed(answer.error));
    }
    void client.invalidateQueries({ queryKey: THESAURUS_KEY });
    await load();
    setDirty(false);
    setMessage({ tone: 'info', text: t('thesaurus.saved') });
  };
  const reset = async () => {
    setConfirmReset(false);
    setBusy('resetting');
    const answer = await apiCommand('/thesaurus', { leaves: [] }, 'PUT');
    setBusy(null);
    if (!answer.ok) return setMessage(failed(answer.error));
    void client.invalidateQueries({ queryKey: THESAURUS_KEY });
    take([]);
    setSelected(null);
    setDirty(false);
    setMessage({ tone: 'info', text: t('thesaurus.erased') });
  };
  const requestClose = () => (dirty ? setPrompt(true) : closeThesaurusManager());
  const edit = (next: Leaf) => {
    setLeaves((ls) => ls.map((l) => (l.pathKey === next.pathKey ? next : l)));
    setDirty(true);
  };
  const toggle = (key: string) =>
    setCollapsed((c) => {
      const next = new Set(c ?? folded);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  useEscape(focusInside ? () => (menu ? setMenu(false) : prompt ? setPrompt(false) : confirmReset ? setConfirmReset(false) : requestClose()) : null);
  useEffect(() => {
    if (!menu) return;
    const away = (e: PointerEvent) => !importBox.current?.contains(e.target as Node) && setMenu(false);
    document.addEventListener('pointerdown', away, true);
    return () => document.removeEventListener('pointerdown', away, true);
  }, [menu]);

  const hint = (leaf: Leaf) =>
    [t(`thesaurus.status.${leaf.status}`), leaf.status !== 'unresolved' && leaf.method ? t(`thesaurus.methodHint.${leaf.method}`) : null, leaf.warning ? t(`thesaurus.warning.${leaf.warning}`) : null]
      .filter(Boolean)
      .join(' — ');
  const lrCatalogs = (catalogs.data ?? []).filter((c) => kindOf(c) === 'lightroom' && !!(c as { path?: string }).path);
  const mappings = counts.resolved + counts.manual;

  return (
    <div
      ref={panel}
      className="thes-panel"
      role="dialog"
      tabIndex={-1}
      aria-label={t('thesaurus.title')}
      onFocus={() => setFocusInside(true)}
      onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setFocusInside(false)}
    >
      <div className="thes-head">
        <h2>{t('thesaurus.title')}</h2>
        <div className="thes-import" ref={importBox}>
          <button type="button" aria-haspopup="menu" aria-expanded={menu} disabled={busy !== null} onClick={() => setMenu(!menu)}>
            {t('thesaurus.import')} ▾
          </button>
          {menu && (
            <div className="thes-menu" role="menu">
              <button type="button" role="menuitem" onClick={() => void importFile()}>
                {t('thesaurus.importFile')}
              </button>
              {noPicker && <div className="settings-note" role="status">{t('thesaurus.pickerUnavailable')}</div>}
              <div className="thes-menu-caption">{t('thesaurus.fromCatalog')}</div>
              {lrCatalogs.length === 0 ? (
                <div className="settings-note">{t('thesaurus.noCatalog')}</div>
              ) : (
                lrCatalogs.map((c) => (
                  <button key={c.name} type="button" role="menuitem" title={(c as { path?: string }).path} onClick={() => void runImport({ source: 'lrcat', catalog: c.name })}>
                    {c.name}
                  </button>
                ))
              )}
            </div>
          )}
        </div>
        <button type="button" disabled={busy !== null || leaves.length === 0} onClick={() => setConfirmReset(true)}>
          {t('thesaurus.reset')}
        </button>
        <button type="button" className="primary" disabled={!dirty || busy !== null} onClick={() => void save()}>
          {busy === 'saving' ? t('thesaurus.saving') : t('thesaurus.save')}
        </button>
        <button type="button" aria-label={t('app.close')} onClick={requestClose}>
          ✕
        </button>
      </div>
      {confirmReset && (
        <div className="thes-message error" role="alertdialog" aria-label={t('thesaurus.resetTitle')}>
          <strong>{t('thesaurus.resetTitle')}</strong> <span>{t('thesaurus.resetBody', { count: mappings })}</span>
          <button type="button" onClick={() => setConfirmReset(false)}>
            {t('identify.cancel')}
          </button>
          <button type="button" className="danger" onClick={() => void reset()}>
            {t('thesaurus.eraseAll')}
          </button>
        </div>
      )}
      {prompt ? (
        <div className="thes-message info" role="alert">
          <span>{t('thesaurus.unsaved')}</span>
          <button type="button" onClick={() => setPrompt(false)}>
            {t('thesaurus.keepEditing')}
          </button>
          <button type="button" className="danger" onClick={closeThesaurusManager}>
            {t('thesaurus.discard')}
          </button>
        </div>
      ) : (
        message && (
          <div className={'thes-message ' + message.tone} role={message.tone === 'error' ? 'alert' : 'status'}>
            {message.detail ? <Failure sentence={message.text} detail={message.detail} /> : message.text}
          </div>
        )
      )}
      {busy !== 'loading' && busy !== 'importing' && leaves.length === 0 ? (
        <div className="thes-empty">
          <span className="thes-picture" aria-hidden="true" />
          <p>{t('thesaurus.empty')}</p>
        </div>
      ) : (
        <div className="thes-columns">
          <section className="thes-left" aria-label={t('thesaurus.yours')}>
            <h3>{t('thesaurus.yours')}</h3>
            <p className="thes-counts">
              <span>{t('thesaurus.countResolved', { count: counts.resolved })}</span> <span>{t('thesaurus.countManual', { count: counts.manual })}</span>{' '}
              <span>{t('thesaurus.countUnresolved', { count: counts.unresolved })}</span>
              {counts.not_species > 0 && <span title={t('thesaurus.notSpeciesTip')}> {t('thesaurus.countNotSpecies', { count: counts.not_species })}</span>}
            </p>
            <div className="settings-segmented" role="group" aria-label={t('thesaurus.show')}>
              {FILTERS.map((f) => (
                <button key={f} type="button" className={f === filter ? 'on' : undefined} aria-pressed={f === filter} onClick={() => setFilter(f)}>
                  {t(`thesaurus.filter.${f}`)}
                </button>
              ))}
            </div>
            <input
              type="search"
              className="thes-find"
              placeholder={t('thesaurus.find')}
              aria-label={t('thesaurus.find')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => e.key === 'Escape' && search && (e.preventDefault(), setSearch(''))}
            />
            {busy !== null && rows.length === 0 ? (
              <p>{t('taxExplorer.loading')}</p>
            ) : rows.length === 0 ? (
              <p className="settings-note">{t('thesaurus.noMatch')}</p>
            ) : (
              <ThesaurusTree
                index={index}
                leaves={leaves}
                rows={rows}
                collapsed={folded}
                opened={filter !== 'all' || search.trim() !== ''}
                selected={selected}
                onSelect={setSelected}
                onToggle={toggle}
                hint={hint}
              />
            )}
          </section>
          <MappingEditor
            leaf={selectedLeaf}
            original={selectedLeaf ? originals.get(selectedLeaf.pathKey) : undefined}
            onChange={edit}
            onRestore={() => {
              const o = selectedLeaf && originals.get(selectedLeaf.pathKey);
              if (o) edit(o);
            }}
          />
        </div>
      )}
    </div>
  );
}

/** Drawn once by the app shell; the menu event opens it. */
export function ThesaurusManagerHost() {
  const open = useThesaurusOpen((s) => s.open);
  useEffect(() => subscribe('menu-open-thesaurus-manager', openThesaurusManager), []);
  // Settings ▸ Hierarchical Keywords asks for the panel through its link.
  useEffect(() => registerThesaurusOpener(openThesaurusManager), []);
  return open ? <Manager /> : null;
}
