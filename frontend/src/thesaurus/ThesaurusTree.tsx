// The thesaurus tree: a virtual list of rows (only those near the visible part exist) on a canvas
// as tall as all rows, their connectors one SVG path, walked with the arrow keys.
import { useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { subscribeTextScale, textScale } from '../theme/theme';
import { canvasHeight, connectorPath, drawnRange, rowHeight, rowTop, rowX, type Leaf, type ListedRow, type TreeIndex } from './tree';

const STATUS_MARK: Record<string, string> = { resolved: '●', manual: '✎', unresolved: '?', not_species: '–' };

export interface ThesaurusTreeProps {
  index: TreeIndex;
  leaves: Leaf[];
  rows: ListedRow[];
  collapsed: ReadonlySet<string>;
  /** A filter or search is on: every matching node is open. */
  opened: boolean;
  selected: string | null;
  onSelect: (key: string) => void;
  onToggle: (key: string) => void;
  hint: (leaf: Leaf) => string;
}

export function ThesaurusTree({ index, leaves, rows, collapsed, opened, selected, onSelect, onToggle, hint }: ThesaurusTreeProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const [focus, setFocus] = useState<string | null>(null);
  const h = rowHeight(useSyncExternalStore(subscribeTextScale, textScale));
  useLayoutEffect(() => {
    const el = box.current;
    if (el && el.clientHeight > 0) setView({ top: el.scrollTop, height: el.clientHeight });
  }, [rows.length]);
  const [first, last] = drawnRange(view.top, view.height, h, rows.length);
  const path = useMemo(() => connectorPath(rows, index, first, last, h), [rows, index, first, last, h]);
  const focusKey = focus && rows.some((r) => r.key === focus) ? focus : (selected ?? rows[0]?.key ?? null);

  const activate = (key: string) => {
    const n = index.nodes.get(key)!;
    if (n.leaf !== null) onSelect(key);
    else onToggle(key);
  };
  const expandedOf = (key: string) => opened || !collapsed.has(key);
  const moveTo = (i: number) => {
    const r = rows[Math.max(0, Math.min(rows.length - 1, i))];
    if (!r) return;
    setFocus(r.key);
    const el = box.current;
    if (el) {
      const y = rowTop(rows.indexOf(r), h);
      if (y < el.scrollTop) el.scrollTop = y;
      else if (y + h > el.scrollTop + el.clientHeight) el.scrollTop = y + h - el.clientHeight;
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (!focusKey) return;
    const i = rows.findIndex((r) => r.key === focusKey);
    const n = index.nodes.get(focusKey)!;
    const parent = n.children.length > 0;
    if (e.key === 'ArrowDown') moveTo(i + 1);
    else if (e.key === 'ArrowUp') moveTo(i - 1);
    else if (e.key === 'Home') moveTo(0);
    else if (e.key === 'End') moveTo(rows.length - 1);
    else if (e.key === 'ArrowRight') {
      if (parent && !expandedOf(focusKey)) onToggle(focusKey);
      else if (parent) moveTo(i + 1);
    } else if (e.key === 'ArrowLeft') {
      if (parent && expandedOf(focusKey) && !opened) onToggle(focusKey);
      else if (n.parent) setFocus(n.parent);
    } else if (e.key === 'Enter' || e.key === ' ') activate(focusKey);
    else return;
    e.preventDefault();
  };

  return (
    <div
      ref={box}
      className="thes-tree"
      role="tree"
      aria-label={t('thesaurus.yours')}
      tabIndex={0}
      aria-activedescendant={focusKey ? 'thes-row-' + encodeURIComponent(focusKey) : undefined}
      onKeyDown={onKey}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
    >
      <div className="thes-canvas" style={{ height: canvasHeight(rows.length, h) }}>
        <svg className="thes-lines" width="100%" height={canvasHeight(rows.length, h)} aria-hidden="true">
          <path d={path} fill="none" />
        </svg>
        {rows.slice(first, last + 1).map((r, k) => {
          const i = first + k;
          const n = index.nodes.get(r.key)!;
          const leaf = n.leaf !== null ? leaves[n.leaf] : null;
          const parent = n.children.length > 0;
          const expanded = expandedOf(r.key);
          const tip = leaf
            ? hint(leaf)
            : [t('thesaurus.below', { count: n.all }), n.unresolved > 0 ? t('thesaurus.unresolvedCount', { count: n.unresolved }) : null, t(expanded ? 'thesaurus.collapse' : 'thesaurus.expand')]
                .filter(Boolean)
                .join(' · ');
          return (
            <div
              key={r.key}
              id={'thes-row-' + encodeURIComponent(r.key)}
              role="treeitem"
              aria-level={r.depth + 1}
              aria-selected={selected === r.key}
              aria-expanded={parent ? expanded : undefined}
              className={'thes-row' + (selected === r.key ? ' selected' : '') + (focusKey === r.key ? ' focused' : '')}
              data-status={leaf?.status}
              title={tip}
              style={{ top: rowTop(i, h), left: rowX(r.depth), height: h }}
              onClick={() => (setFocus(r.key), activate(r.key))}
            >
              <span className={'thes-medal' + (leaf ? ' ' + leaf.status : ' dot')} aria-hidden="true">
                {leaf && !parent ? STATUS_MARK[leaf.status] : '•'}
              </span>
              <span className="thes-name">{n.name}</span>
              {parent && (
                <>
                  <span className="thes-count">{n.all}</span>
                  {n.unresolved > 0 && <span className="thes-unresolved">? {n.unresolved}</span>}
                  <span className="thes-chevron" aria-hidden="true">
                    {expanded ? '▾' : '▸'}
                  </span>
                </>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
