// The folder tree of a folder source, with per-folder exclusion.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery, queryString } from '../api/http';
import { useNotice } from '../app/NoticeProvider';
import { useFolderTree } from './api';
import { ReadFailure } from '../app/ReadFailure';
import { buildFolderTree, exclusionOf, filterTree, folderCountText, type Exclusion, type FolderCounts, type FolderNode } from './folderTree';
import { toggled } from '../lib/sets';
import { pointBox, usePopoverPlacement } from '../lib/popover';
import { Icon } from '../lib/Icon';
import { helpHref } from '../guide/guide';

export interface FolderTreeProps {
  source: string;
  filter?: string;
  manageExclusions?: boolean;
  /** Photos only (the sources panel), or species and photos. */
  counts?: FolderCounts;
  onOpen: (label: string, lrIds: string[]) => void;
}

export function FolderTree({ source, filter = '', manageExclusions = true, counts = 'photos', onOpen }: FolderTreeProps) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const tree = useFolderTree(source);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(['']));
  const [menu, setMenu] = useState<{ node: FolderNode; x: number; y: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const excluded: Exclusion[] = useMemo(() => tree.data?.excluded ?? [], [tree.data]);
  const root = useMemo(() => buildFolderTree(tree.data?.folders ?? [], excluded, i18n.language), [tree.data, excluded, i18n.language]);
  const shown = filter ? filterTree(root, filter) : root;

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('pointerdown', close);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', close);
    };
  }, [menu]);

  const open = async (node: FolderNode) => {
    const answer = await apiQuery<{ shots?: { lrId: string }[] }>(
      'browse shots',
      '/browse-shots' + queryString({ catalog: source, limit: 100000, dir: node.path || undefined }),
    ).catch(() => null);
    const ids = (answer?.shots ?? []).map((s) => s.lrId).filter(Boolean);
    onOpen(node.path ? node.name : source, ids);
  };

  const setExcluded = async (dir: string, value: boolean) => {
    setMenu(null);
    setBusy(true);
    const answer = await apiCommand('/source/exclusion', { name: source, dir, excluded: value });
    if (!answer.ok) notice(t('sources.exclude.failed', { error: answer.error ?? 'HTTP ' + answer.status }));
    setBusy(false);
    void client.invalidateQueries();
  };

  if (!tree.data) return tree.error ? <ReadFailure error={tree.error} className="folder-empty" /> : null;
  if (root.count === 0 && excluded.length === 0) return <p className="folder-empty">{t('home.sources.folderEmpty')}</p>;

  const row = (node: FolderNode, depth: number): React.ReactNode => {
    const ex = exclusionOf(node.path, excluded);
    const isOpen = !!filter || expanded.has(node.path);
    const hideRoot = !!filter && node.path === '';
    const label = node.path === '' ? t('home.sources.folderRoot') : node.name;
    return (
      <li key={node.path} role="none">
        {!hideRoot && (
          <div
            className={'folder-row' + (ex ? ' is-excluded' : '')}
            role="treeitem"
            aria-expanded={node.children.length ? isOpen : undefined}
            style={{ paddingLeft: 4 + depth * 14 }}
            onContextMenu={(e) => {
              if (!manageExclusions || node.path === '') return;
              e.preventDefault();
              setMenu({ node, x: e.clientX, y: e.clientY });
            }}
          >
            {node.children.length > 0 ? (
              <button
                type="button"
                className="chevron"
                aria-label={label}
                onClick={() =>
                  setExpanded((s) => toggled(s, node.path))
                }
              >
                <Icon name={isOpen ? 'chevronDown' : 'chevronRight'} />
              </button>
            ) : (
              <span className="chevron" />
            )}
            <button type="button" className="folder-name" disabled={!!ex} title={ex ? t('sources.exclude.hint') : t('home.sources.folderOpen')} onClick={() => void open(node)}>
              <Icon name="folder" /> {label}
            </button>
            {ex === 'self' && <span className="source-chip">{t('sources.exclude.badge')}</span>}
            <span className="folder-count">{folderCountText(node, counts, i18n.language)}</span>
          </div>
        )}
        {(isOpen || hideRoot) && node.children.length > 0 && <ul role="group">{node.children.map((c) => row(c, hideRoot ? depth : depth + 1))}</ul>}
      </li>
    );
  };

  return (
    <div className={'folder-tree' + (busy ? ' is-busy' : '')}>
      <ul role="tree" className="folder-tree-box">
        {shown ? row(shown, 0) : null}
      </ul>
      {menu && (
        <FolderMenu
          x={menu.x}
          y={menu.y}
          state={exclusionOf(menu.node.path, excluded)}
          onChoose={(value) => void setExcluded(menu.node.path, value)}
        />
      )}
      {manageExclusions && excluded.length > 0 && (
        <div className="exclusions">
          <div className="exclusions-title">
            {t('sources.exclude.listTitle')}{' '}
            <a className="help-link" href={helpHref('s4-8')} aria-label={t('settings.help')}>
              ?
            </a>
          </div>
          <ul>
            {excluded.map((e) => (
              <li key={e.path}>
                <span>{e.path}</span> <span className="models-sub">{t('sources.exclude.photos', { count: e.photos ?? 0 })}</span>{' '}
                <button type="button" onClick={() => void setExcluded(e.path, false)}>
                  {t('sources.exclude.menuInclude')}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

function FolderMenu({ x, y, state, onChoose }: { x: number; y: number; state: 'self' | 'under' | null; onChoose: (excluded: boolean) => void }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  usePopoverPlacement(ref, () => pointBox(x, y));
  return (
    <div ref={ref} className="menu-list folder-menu" role="menu" style={{ position: 'fixed', left: x, top: y, width: 240 }} onPointerDown={(e) => e.stopPropagation()}>
      <button
        type="button"
        role="menuitem"
        disabled={state === 'under'}
        title={state === 'under' ? t('sources.exclude.underExcluded') : undefined}
        onClick={() => onChoose(state !== 'self')}
      >
        {t(state === 'self' ? 'sources.exclude.menuInclude' : 'sources.exclude.menuExclude')}
      </button>
    </div>
  );
}
