// The Lightroom collections of the catalog in use, grouped by collection set, as cards to open,
// select and share; and the button that asks the plug-in to send the collection tree again.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiJson, apiQuery, queryString } from '../api/http';
import { openShareDesigner } from '../app/shareDesigner';
import { openCollectionBrowser } from '../collection/BrowserHost';
import { useActivity } from '../data/activity';
import { Icon } from '../lib/Icon';
import type { QuickLookItem } from '../quicklook/items';
import { useQuickLookTile } from '../quicklook/registry';
import { flagClass } from '../tables/flags';
import { figures, groupBySet, lightroomTotal, readCollections, shareRequest, type SyncedCollection } from './collections';
import './collections.css';

export const SYNC_REFRESH_MS = [3500, 7000] as const;

export function collectionsKey(catalog: string | null) {
  return ['collections', catalog] as const;
}

function Mosaic({ covers }: { covers: SyncedCollection['covers'] }) {
  const shown = covers.slice(0, 4);
  if (!shown.length) return <div className="collection-mosaic empty"><Icon name="photos" size={32} /></div>;
  return (
    <div className="collection-mosaic" data-count={shown.length}>
      {shown.map((c) => (
        <ApiImage key={c.lrId} path={'/thumbnail/' + encodeURIComponent(c.lrId) + '?v=' + (c.thumbVersion ?? 0)} />
      ))}
    </div>
  );
}

function Card({ c, selected, onToggle, onShare, onOpen }: { c: SyncedCollection; selected: boolean; onToggle: () => void; onShare: () => void; onOpen: () => void }) {
  const { t, i18n } = useTranslation();
  const nf = new Intl.NumberFormat(i18n.language);
  const total = lightroomTotal(c);
  const flag = flagClass(c.countryCode);
  const keyOpen = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && e.target === e.currentTarget) onOpen();
  };
  const preview = useMemo<QuickLookItem>(
    () => ({ kind: 'collection', collection: { ...c, covers: c.covers.map((v) => v.lrId) }, onOpen }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- onOpen only depends on the collection
    [c],
  );
  const tile = useQuickLookTile('collections', preview, selected);
  return (
    <div {...tile} className={'collection-card' + (selected ? ' selected' : '')} role="button" tabIndex={0} aria-label={c.name} onClick={onOpen} onKeyDown={keyOpen}>
      <div className="collection-cover">
        <Mosaic covers={c.covers} />
        {c.kind === 'smart' && <span className="collection-badge">{t('collection.card.smart')}</span>}
        <button type="button" className="collection-share" aria-label={t('share.open')} onClick={(e) => { e.stopPropagation(); onShare(); }} onKeyDown={(e) => e.stopPropagation()}>
          <Icon name="share" />
        </button>
        <button
          type="button"
          className="collection-check"
          aria-pressed={selected}
          title={t(selected ? 'collection.card.deselect' : 'collection.card.select')}
          aria-label={t(selected ? 'collection.card.deselect' : 'collection.card.select')}
          onClick={(e) => { e.stopPropagation(); onToggle(); }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          {selected ? '✓' : ''}
        </button>
      </div>
      <div className="collection-caption">
        <span className="collection-kicker">{t('collection.card.kicker', { photos: t('collections.photos', { count: c.photos ?? 0, n: nf.format(c.photos ?? 0) }), species: t('collections.species', { count: c.species ?? 0, n: nf.format(c.species ?? 0) }) })}</span>
        <strong>{c.name}</strong>
        <span className="collection-line">
          {flag && <span className={flag} aria-hidden="true" />}
          {t('collection.card.speciesCount', { count: c.species ?? 0, n: nf.format(c.species ?? 0) })}
          {total !== null && ' · ' + t('collection.card.inLightroom', { total: nf.format(total) })}
        </span>
      </div>
    </div>
  );
}

export function CollectionsScreen() {
  const { t, i18n } = useTranslation();
  const nf = new Intl.NumberFormat(i18n.language);
  const client = useQueryClient();
  const catalog = useActivity((a) => a.catalog);
  const connected = useActivity((a) => a.connected);
  const q = useQuery({
    queryKey: collectionsKey(catalog),
    queryFn: () => apiQuery<unknown>('collections', '/collections' + queryString({ catalog })).then(readCollections),
  });
  const list = q.data ?? [];
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [syncing, setSyncing] = useState(false);
  const [shareRefused, setShareRefused] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const share = (chosen: SyncedCollection[]) => {
    if (chosen.length) setShareRefused(!openShareDesigner(shareRequest(chosen)));
  };
  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const refresh = () => void client.invalidateQueries({ queryKey: collectionsKey(catalog) });
  const sync = async () => {
    setSyncing(true);
    try {
      await apiJson('/pending-action', 'POST', { type: 'sync_collections' });
      await apiJson('/pending-action', 'POST', { type: 'sync_metadata' });
    } catch {
      setSyncing(false);
      return;
    }
    timers.current.push(setTimeout(refresh, SYNC_REFRESH_MS[0]));
    timers.current.push(setTimeout(() => { refresh(); setSyncing(false); }, SYNC_REFRESH_MS[1]));
  };

  const chosen = list.filter((c) => selected.has(c.id));
  const f = figures(list);
  return (
    <div className="collections-screen" data-screen="collection">
      <header className="collections-head">
        <div>
          <h1>{t('collections.title')}</h1>
          <p>{t('collections.subtitle')}</p>
        </div>
        {chosen.length > 0 && (
          <button type="button" onClick={() => setSelected(new Set())}>
            {t('collections.clearSelection')}
          </button>
        )}
        <button type="button" disabled={!list.length} onClick={() => share(chosen.length ? chosen : list)}>
          {t('share.open')}
        </button>
      </header>
      {shareRefused && <p className="not-in-build" role="status">{t('app.notInBuild')}</p>}
      <div className="collections-figures">
        <span>{t('collections.count', { count: f.collections, n: nf.format(f.collections) })}</span>
        <span>{t('collections.species', { count: f.species, n: nf.format(f.species) })}</span>
        <span>{t('collections.photos', { count: f.photos, n: nf.format(f.photos) })}</span>
        {chosen.length > 0 ? (
          <span>{t('collections.selected', { count: chosen.length, n: nf.format(chosen.length) })}</span>
        ) : (
          <button type="button" className="collections-sync" disabled={!connected || syncing} title={t(connected ? 'collections.resync' : 'collections.connectToSync')} onClick={() => void sync()}>
            <Icon name="sync" /> {t(syncing ? 'collections.syncing' : 'collections.synced')}
          </button>
        )}
      </div>
      {!list.length ? (
        <div className="collections-empty">
          <h2>{t('collections.emptyTitle')}</h2>
          <p>{t(connected ? 'collections.emptyConnected' : 'collections.emptyDisconnected')}</p>
        </div>
      ) : (
        groupBySet(list).map((g) => (
          <section key={g.setPath} className="collections-group" aria-label={g.setPath || t('collections.title')}>
            {g.setPath && (
              <h2>
                <Icon name="folder" /> {g.setPath} <span className="collections-group-count">{nf.format(g.items.length)}</span>
              </h2>
            )}
            <div className="collections-grid">
              {g.items.map((c) => (
                <Card key={c.id} c={c} selected={selected.has(c.id)} onToggle={() => toggle(c.id)} onShare={() => share([c])} onOpen={() => openCollectionBrowser({ collection: c })} />
              ))}
            </div>
          </section>
        ))
      )}
    </div>
  );
}
