// The grid view's totals: photos with animals, to confirm, sessions (a menu of them) and the
// confirmed share, for the dashboard's scope or, without one, for the source against all sources.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery, notInBuild, queryString } from '../../api/http';
import { shotKeys } from '../../app/photoSets';
import { useActivity } from '../../data/activity';
import { beginOperation, endOperation } from '../../data/operations';
import { adaptivePolling } from '../../data/queryClient';
import { Icon } from '../../lib/Icon';
import { useCatalogs, useSessions, type Session } from '../../sources/api';
import { sessionTime } from '../../sources/Sessions';
import { useQuickLookTile } from '../../quicklook/registry';
import { AnimatedNumber } from './AnimatedNumber';
import { Popup } from './Popup';
import type { BlockOps, StatsAnswer } from './types';

/** The confirmed share: round(validated / photos × 100), at most 100, 0 without figures. */
export function confirmedPct(validated: number | undefined, photos: number | undefined): number {
  if (!(validated! > 0) || !(photos! > 0)) return 0;
  return Math.min(100, Math.round((validated! / photos!) * 100));
}

export interface ScopeTotals {
  photos: number;
  validated: number;
}

export interface TotalsStripProps {
  /** The dashboard scope (without "?"); null without one. */
  scope: string | null;
  /** The scope's totals (from the scoped species cards). */
  scopeTotals?: ScopeTotals | null;
  totalsPending?: boolean;
  /** The context source; null for all sources. */
  catalog: string | null;
  ops: BlockOps;
  /** Threat cards placed after the tiles. */
  threats?: React.ReactNode;
}

interface Tile {
  key: string;
  label: string;
  value: number;
  all?: number;
  pct?: boolean;
  caption?: string;
  open: () => void;
}

function SessionsMenu({ anchor, current, onOpen, onClose }: { anchor: React.RefObject<HTMLElement | null>; current: string | null; onOpen: (s: Session) => void; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const sessions = useSessions(null);
  const [confirming, setConfirming] = useState<number | null>(null);
  const remove = async (s: Session) => {
    setConfirming(null);
    const op = beginOperation('home.session.label');
    try {
      await apiCommand('/session/remove', { id: s.id });
    } finally {
      endOperation(op);
      await client.invalidateQueries();
    }
  };
  return (
    <Popup anchor={anchor} width={340} label={t('home.tiles.sessions')} onClose={onClose}>
      <ul className="home-sessions">
        {(sessions.data ?? []).map((s) => {
          const foreign = !!current && !!s.catalog && s.catalog !== current;
          return (
            <li key={s.id} className="home-session">
              <button type="button" className="home-session-open" title={foreign ? t('home.session.loadAndSwitch', { catalog: s.catalog }) : undefined} onClick={() => onOpen(s)}>
                <span>{sessionTime(s.startedAt, i18n.language) ?? t('home.session.label', { id: s.id })}</span>
                {foreign && <span className="home-session-catalog">{s.catalog}</span>}
                <span className="home-session-sub">
                  {t('home.session.photos', { count: s.analyzed ?? 0 })} · {t('home.session.withAnimals', { count: s.photos ?? 0 })}
                </span>
              </button>
              {confirming === s.id ? (
                <span className="home-session-confirm">
                  <button type="button" className="btn danger" onClick={() => void remove(s)}>{t('home.remove')}</button>
                  <button type="button" className="btn" onClick={() => setConfirming(null)}>{t('home.cancel')}</button>
                </span>
              ) : (
                <button type="button" className="home-session-remove" aria-label={t('home.session.remove')} title={t('home.session.remove')} onClick={() => setConfirming(s.id)}><Icon name="trash" /></button>
              )}
            </li>
          );
        })}
      </ul>
      {notInBuild(sessions.error) && <p className="not-in-build" role="status">{t('app.notInBuild')}</p>}
    </Popup>
  );
}

export function TotalsStrip({ scope, scopeTotals, totalsPending = false, catalog, ops, threats }: TotalsStripProps) {
  const { t } = useTranslation();
  const running = useActivity((a) => a.processing?.active === true || a.batch?.status === 'running');
  const current = useActivity((a) => a.catalog);
  const stats = useQuery({ queryKey: ['stats'], queryFn: ({ signal }) => apiQuery<StatsAnswer>('stats', '/stats', signal), staleTime: 30_000 });
  const source = useQuery({
    queryKey: ['catalog-stats', catalog],
    queryFn: ({ signal }) => apiQuery<StatsAnswer>('catalog stats', '/catalog-stats' + queryString({ catalog: catalog ?? undefined }), signal),
    enabled: !!catalog,
    staleTime: 30_000,
    refetchInterval: (q) => adaptivePolling(2000, false, running)(q as never),
  });
  const catalogs = useCatalogs();
  const [menu, setMenu] = useState(false);
  const sessionsAnchor = useRef<HTMLButtonElement>(null);

  const scopeIds = async (unconfirmedOnly: boolean): Promise<string[]> => {
    const answer = await apiQuery<{ shots?: { lrId?: string; confirmed?: boolean }[] }>('browse-shots', '/browse-shots?' + scope + '&lean=1&stats=0&limit=1000000').catch(() => null);
    if (!answer) return [];
    return shotKeys(unconfirmedOnly ? { shots: (answer.shots ?? []).filter((s) => s.confirmed !== true) } : answer);
  };
  const openScope = (label: string, unconfirmedOnly: boolean) =>
    void scopeIds(unconfirmedOnly).then((ids) => ids.length > 0 && ops.openPhotos(label, ids));

  const all = stats.data;
  const own = source.data;
  const paired = !scope && !!catalog && !!own && (catalogs.data?.length ?? 0) > 1;
  const photos = scope ? scopeTotals?.photos ?? 0 : (paired ? own?.images : all?.images) ?? 0;
  const validated = scope ? scopeTotals?.validated ?? 0 : (paired ? own?.validatedPhotos : all?.validatedPhotos) ?? 0;
  const sessions = (paired ? own?.sessions : all?.sessions) ?? 0;
  const allPhotos = all?.images ?? 0;
  const allValidated = all?.validatedPhotos ?? 0;
  const pair = paired ? t('home.tiles.pairCaption', { catalog }) : undefined;

  const openSession = async (s: Session) => {
    setMenu(false);
    if (current && s.catalog && s.catalog !== current) await apiCommand('/catalog/open', { name: s.catalog });
    ops.openSession?.(s.id);
  };

  const tiles: Tile[] = [
    {
      key: 'withAnimals', label: t('home.tiles.withAnimals'), value: photos, all: paired ? allPhotos : undefined, caption: pair,
      open: () => (scope ? openScope(t('home.tiles.withAnimals'), false) : ops.openAll?.()),
    },
    {
      key: 'toReview', label: t('home.tiles.toReview'), value: Math.max(0, photos - validated), all: paired ? Math.max(0, allPhotos - allValidated) : undefined, caption: pair,
      open: () => (scope ? openScope(t('home.tiles.toReview'), true) : ops.openReview?.()),
    },
    {
      key: 'validated', label: t('home.tiles.validated'), value: confirmedPct(validated, photos), pct: true,
      caption: paired ? t('home.tiles.validatedPairCaption', { catalog, pct: confirmedPct(allValidated, allPhotos) + ' %' }) : undefined,
      open: () => (scope ? openScope(t('home.tiles.validated'), false) : ops.openAll?.()),
    },
  ];
  const animalsCard = useQuickLookTile('home-tiles', { kind: 'scope', title: t('home.tiles.withAnimals'), query: scope ? Object.fromEntries(new URLSearchParams(scope)) : catalog ? { catalog } : { order: 'best' }, photos: photos });
  const tile = (x: Tile) => (
    <button key={x.key} {...(x.key === 'withAnimals' ? animalsCard : {})} type="button" className={'home-tile home-tile--' + x.key} aria-busy={scope && totalsPending ? true : undefined} onClick={x.open}>
      <span className="home-tile-label">{x.label}</span>
      <span className="home-tile-value">
        <AnimatedNumber value={x.value} />
        {x.pct ? ' %' : ''}
        {x.all !== undefined && <span className="home-tile-all"> / {x.all.toLocaleString()}</span>}
      </span>
      {x.caption && <span className="home-tile-caption">{x.caption}</span>}
    </button>
  );
  return (
    <div className="home-tiles" role="group" aria-label={t('home.tiles.title')}>
      {tile(tiles[0])}
      {tile(tiles[1])}
      <button ref={sessionsAnchor} type="button" className="home-tile home-tile--sessions" aria-haspopup="dialog" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
        <span className="home-tile-label">{t('home.tiles.sessions')}</span>
        <span className="home-tile-value">
          <AnimatedNumber value={sessions} />
        </span>
      </button>
      {tile(tiles[2])}
      {threats}
      {menu && <SessionsMenu anchor={sessionsAnchor} current={current} onOpen={(s) => void openSession(s)} onClose={() => setMenu(false)} />}
    </div>
  );
}
