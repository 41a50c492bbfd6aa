// "Import from Apple Photos": albums by tree or by search, or a period, then the whole choice goes
// to the caller, which adds the source.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { appleSourceBody, checkState, chosenCount, searchAlbums, toggleNode, periodReady, type AlbumNode } from './albums';

export interface AlbumPickerProps {
  albums: AlbumNode[];
  libraryTotal: number | null;
  libraryToDownload: number;
  onCancel: () => void;
  /** Receives the body for POST "/source/add". */
  onAnalyse: (body: Record<string, unknown>) => void;
}

const shown = (n: number | null) => (n === null ? '…' : String(n));

function Row(p: { node: AlbumNode; chosen: Set<string>; setChosen: (s: Set<string>) => void; depth: number }) {
  const [open, setOpen] = useState(false);
  const state = checkState(p.node, p.chosen);
  return (
    <li style={{ paddingLeft: p.depth * 16 }}>
      {p.node.isFolder && (
        <button type="button" className="onb-link" aria-expanded={open} aria-label={p.node.title} onClick={() => setOpen(!open)}>
          {open ? '▾' : '▸'}
        </button>
      )}
      <label>
        <input
          type="checkbox"
          checked={state === 'checked'}
          ref={(el) => {
            if (el) el.indeterminate = state === 'mixed';
          }}
          onChange={() => p.setChosen(toggleNode(p.node, p.chosen))}
        />
        {p.node.title} {!p.node.isFolder && <span className="onb-step-sub">{shown(p.node.count)}</span>}
      </label>
      {p.node.isFolder && open && (
        <ul>
          {p.node.children.map((c) => (
            <Row key={c.id} node={c} chosen={p.chosen} setChosen={p.setChosen} depth={p.depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function AlbumPicker(p: AlbumPickerProps) {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [query, setQuery] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  useEscape(p.onCancel);
  const found = useMemo(() => searchAlbums(p.albums, query), [p.albums, query]);
  const count = chosenCount(p.albums, chosen);

  return (
    <div className="notice onb-albums" role="dialog" aria-modal="true" aria-label={t('apple.album.title')}>
      <h2>{t('apple.album.title')}</h2>
      <p>{p.albums.length > 0 ? t('apple.album.found') : t('apple.album.none')}</p>
      {p.libraryToDownload > 0 && p.libraryTotal !== null && (
        <p>{t('apple.icloud.toDownload', { count: p.libraryToDownload, total: p.libraryTotal })}</p>
      )}
      <div className="onb-actions">
        <span>{t('apple.period.or')}</span>
        <span aria-hidden="true"> — </span>
        <label>
          {t('apple.period.from')} <input type="date" value={from} onChange={(e) => setFrom(e.target.value)} />
        </label>
        <label>
          {t('apple.period.to')} <input type="date" value={to} onChange={(e) => setTo(e.target.value)} />
        </label>
        <button type="button" disabled={!periodReady(from, to)} onClick={() => p.onAnalyse(appleSourceBody(null, { from, to }))}>
          {t('apple.period.analyse')}
        </button>
      </div>
      <input type="search" placeholder={t('apple.album.search')} aria-label={t('apple.album.search')} value={query} onChange={(e) => setQuery(e.target.value)} />
      {query.trim() ? (
        found.length === 0 ? (
          <p>{t('apple.album.noMatch', { q: query.trim() })}</p>
        ) : (
          <ul>
            {found.map((a) => (
              <Row key={a.id} node={a} chosen={chosen} setChosen={setChosen} depth={0} />
            ))}
          </ul>
        )
      ) : (
        <ul>
          {p.albums.map((a) => (
            <Row key={a.id} node={a} chosen={chosen} setChosen={setChosen} depth={0} />
          ))}
        </ul>
      )}
      <div className="onb-actions">
        <button type="button" onClick={p.onCancel}>
          {t('home.cancel')}
        </button>
        {chosen.size > 0 && (
          <button type="button" onClick={() => p.onAnalyse(appleSourceBody([...chosen], null))}>
            {t('apple.album.analyseSelected', { n: shown(count) })}
          </button>
        )}
        <button type="button" onClick={() => p.onAnalyse(appleSourceBody(null, null))}>
          {t('apple.album.analyseAll', { n: shown(p.libraryTotal) })}
        </button>
      </div>
    </div>
  );
}
