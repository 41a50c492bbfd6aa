// The source picker of the filter panel: a whole source, a folder and its subfolders, or one session.
import { useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ReadFailure } from '../app/ReadFailure';
import { Icon, type IconName } from '../lib/Icon';
import { useEscape } from '../nav/escape';
import { useCatalogs, useFolderTree, useSessions } from '../sources/api';
import { buildFolderTree, filterTree, type FolderNode } from '../sources/folderTree';
import { kindOf, type Source } from '../sources/model';
import type { SourceFilter } from './filters';

const KIND_ICON: Record<string, IconName> = { folder: 'folder', lrcloud: 'cloud', independent: 'file', apple: 'photos', google: 'photos', lightroom: 'grid' };

function FolderRows({ source, query, onPick }: { source: Source; query: string; onPick: (f: SourceFilter) => void }) {
  const { t, i18n } = useTranslation();
  const tree = useFolderTree(source.name);
  const root = useMemo(() => buildFolderTree(tree.data?.folders ?? [], [], i18n.language), [tree.data, i18n.language]);
  if (tree.error) return <ReadFailure error={tree.error} />;
  const shown = query ? filterTree(root, query) : root;
  const rows: FolderNode[] = [];
  const walk = (n: FolderNode) => {
    if (n.path) rows.push(n);
    n.children.forEach(walk);
  };
  if (shown) walk(shown);
  return (
    <ul className="picker-sub">
      {rows.map((n) => (
        <li key={n.path}>
          <button
            type="button"
            title={t('explorer.filterByFolder')}
            style={{ paddingLeft: 8 + 10 * (n.path.split('/').length - 1) }}
            onClick={() => onPick({ catalog: source.name, dir: n.path, sessionId: null, label: source.name + ' / ' + n.path })}
          >
            {n.name} <span className="dim">{n.aphotos}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function SessionRows({ source, onPick }: { source: Source; onPick: (f: SourceFilter) => void }) {
  const { i18n } = useTranslation();
  const sessions = useSessions(source.name);
  if (sessions.error) return <ReadFailure error={sessions.error} />;
  return (
    <ul className="picker-sub">
      {(sessions.data ?? []).map((s) => {
        const when = s.startedAt ? new Date(s.startedAt.replace(' ', 'T')).toLocaleDateString(i18n.language) : '#' + s.id;
        return (
          <li key={s.id}>
            <button type="button" onClick={() => onPick({ catalog: source.name, dir: null, sessionId: s.id, label: source.name + ' · ' + when })}>
              {when} {typeof s.photos === 'number' && <span className="dim">{s.photos}</span>}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

export function SourcePicker({ value, onChange }: { value: SourceFilter | null; onChange: (f: SourceFilter | null) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const catalogs = useCatalogs();
  const ref = useRef<HTMLDivElement>(null);
  useEscape(open ? () => setOpen(false) : null);
  const pick = (f: SourceFilter | null) => {
    onChange(f);
    setOpen(false);
  };
  const toggle = (name: string) =>
    setUnfolded((s) => {
      const n = new Set(s);
      if (n.has(name)) n.delete(name);
      else n.add(name);
      return n;
    });
  return (
    <div className="source-picker" ref={ref} data-source-picker="">
      <button type="button" className="picker-button" aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {value?.label ?? t('explorer.allCatalogs')}
      </button>
      {open && (
        <div className="picker-pop" style={{ width: 300 }} role="group" aria-label={t('explorer.allCatalogs')}>
          <input type="search" aria-label={t('home.sources.search')} placeholder={t('home.sources.search')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <button type="button" onClick={() => pick(null)}>
            {t('explorer.allCatalogs')}
          </button>
          {catalogs.error && <ReadFailure error={catalogs.error} />}
          <ul>
            {(catalogs.data ?? []).map((c) => {
              const kind = kindOf(c);
              const analysed = (c.images ?? 0) > 0;
              const isFolder = kind === 'folder';
              const showTree = isFolder ? unfolded.has(c.name) || !!query : unfolded.has(c.name);
              return (
                <li key={c.name}>
                  <div className="picker-row">
                    <button
                      type="button"
                      disabled={!analysed}
                      title={analysed ? t('explorer.filterByCatalog') : t('explorer.sourceNotAnalyzed')}
                      onClick={() => pick({ catalog: c.name, dir: null, sessionId: null, label: c.name })}
                    >
                      <Icon name={KIND_ICON[kind] ?? 'grid'} /> {c.name}{' '}
                      <span className="dim">{analysed ? c.images : t('explorer.sourceNotAnalyzedShort')}</span>
                    </button>
                    {analysed && (
                      <button type="button" aria-label={t('explorer.browseSource')} title={t('explorer.browseSource')} aria-expanded={showTree} onClick={() => toggle(c.name)}>
                        <Icon name={showTree ? 'chevronDown' : 'chevronRight'} />
                      </button>
                    )}
                  </div>
                  {showTree && analysed && (isFolder ? <FolderRows source={c} query={query} onPick={pick} /> : <SessionRows source={c} onPick={pick} />)}
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}
