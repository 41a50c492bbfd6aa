// Settings ▸ Bursts: the stacks switch, the gap between two frames with its live preview, and the
// readiness line that offers a metadata sync to the sources read before sub-second times.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useActivity } from '../data/activity';
import { SETTINGS_KEY, type Settings } from '../data/settings';
import { Row, SwitchRow } from '../settings/controls';
import type { SectionProps } from '../settings/sections';
import { ReadinessDialog } from './ReadinessDialog';
import {
  DEFAULT_GAP_MS,
  followSyncRequest,
  GAP_POSITIONS,
  GAP_PREVIEW_MS,
  GAP_SAVE_MS,
  gapLabel,
  nearestGapIndex,
  previewQuery,
  READINESS_KEY,
  readinessLine,
  readinessQuery,
  readReadiness,
  regroupGrids,
  syncingSources,
  syncSources,
  useStacksSync,
  wantsAttention,
  type Readiness,
  type StacksPreview,
} from './readiness';

/** Keeps the page's sync requests in step with the heartbeat while mounted. */
export function useFollowSyncRequests(): void {
  useEffect(() => useActivity.subscribe((a) => followSyncRequest(a)), []);
}

function PreviewLine({ gapMs, lagging }: { gapMs: number; lagging: boolean }) {
  const { t, i18n } = useTranslation();
  const catalog = useActivity((a) => a.contextCatalog);
  const preview = useQuery(previewQuery(gapMs, catalog, true));
  // A failed or pending read keeps the last answer on the line.
  const last = useRef<StacksPreview | null>(null);
  if (preview.data) last.current = preview.data;
  const shown = last.current;
  const fmt = (n: number | undefined) => (n ?? 0).toLocaleString(i18n.language);
  return (
    <p className="stacks-preview" role="status">
      {shown
        ? t('settings.expStackPreview', { photos: t('home.catalog.images', { count: shown.photos ?? 0 }), cards: t('settings.expStackCards', { count: shown.cards ?? 0 }), stacks: t('settings.expStackBursts', { count: shown.stackCount ?? 0 }), natives: fmt(shown.natives) })
        : t('settings.expStackCounting')}
      {(preview.isFetching || lagging) && <span className="spinner" aria-label={t('settings.expStackCounting')} />}
    </p>
  );
}

function ReadinessRow({ readiness, onDetails }: { readiness: Readiness | undefined; onDetails: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const activity = useActivity();
  const request = useStacksSync((s) => s.request);
  const line = readinessLine(readiness, syncingSources(activity, request));
  if (!line) return null;
  return (
    <p className="stacks-readiness" data-row="stacks-readiness">
      {line.syncing > 0 && (
        <span className="stacks-syncing">
          <span className="spinner" aria-hidden="true" /> {t('stacksReady.lineSyncing', { count: line.syncing })}
        </span>
      )}
      {line.toSync.length > 0 && (
        <span>
          {t('stacksReady.lineToSync', { count: line.toSync.length })} ·{' '}
          <button type="button" className="link" onClick={() => void syncSources(client, line.toSync)}>
            {t('stacksReady.sync')}
          </button>
        </span>
      )}
      {line.unreachable > 0 && (
        <span>
          {t('stacksReady.lineNotFound', { count: line.unreachable })} ·{' '}
          <button type="button" className="link" onClick={onDetails}>
            {t('stacksReady.details')}
          </button>
        </span>
      )}
    </p>
  );
}

export function BurstsSection({ values }: SectionProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  useFollowSyncRequests();
  const enabled = values.bool('stacks_enabled', false);
  const storedGap = values.num('stack_gap_ms', DEFAULT_GAP_MS);
  const [moving, setMoving] = useState<number | null>(null);
  const index = moving ?? nearestGapIndex(storedGap);
  const [previewGap, setPreviewGap] = useState<number>(GAP_POSITIONS[index]);
  const [dialog, setDialog] = useState(false);

  const activity = useActivity();
  const request = useStacksSync((s) => s.request);
  const syncingCount = syncingSources(activity, request).size;
  const readiness = useQuery({ ...readinessQuery(syncingCount > 0), enabled });
  // One more read once the last sync ended.
  const wasSyncing = useRef(false);
  useEffect(() => {
    if (wasSyncing.current && syncingCount === 0 && enabled) void readiness.refetch();
    wasSyncing.current = syncingCount > 0;
  }, [syncingCount, enabled]); // eslint-disable-line react-hooks/exhaustive-deps

  // The preview follows the slider after it rests; the stored gap after a save.
  useEffect(() => {
    const timer = setTimeout(() => setPreviewGap(GAP_POSITIONS[index]), GAP_PREVIEW_MS);
    return () => clearTimeout(timer);
  }, [index]);
  useEffect(() => {
    if (moving === null) return;
    const timer = setTimeout(() => {
      const ms = GAP_POSITIONS[moving];
      if (ms === storedGap) return setMoving(null);
      void values.set('stack_gap_ms', ms).then((ok) => {
        setMoving(null);
        if (ok) void regroupGrids(client);
      });
    }, GAP_SAVE_MS);
    return () => clearTimeout(timer);
  }, [moving]); // eslint-disable-line react-hooks/exhaustive-deps

  const toggle = async (next: boolean) => {
    const ok = await values.set('stacks_enabled', next);
    if (!ok) return;
    void regroupGrids(client);
    if (!next) return setDialog(false);
    const fresh = await client.fetchQuery({ queryKey: READINESS_KEY, queryFn: ({ signal }) => readReadiness(signal), staleTime: 0, retry: false }).catch(() => undefined);
    const stillOn = client.getQueryData<Settings>(SETTINGS_KEY)?.stacks_enabled === true;
    if (stillOn && wantsAttention(fresh)) setDialog(true);
  };

  return (
    <>
      <SwitchRow title={t('settings.expStackTitle')} sub={t('settings.expStackSub')} checked={enabled} disabled={values.unavailable} onChange={(next) => void toggle(next)} />
      <Row title={t('settings.expStackGap')} sub={t('settings.expStackGapSub')}>
        <input
          type="range"
          className={enabled ? undefined : 'dimmed'}
          min={0}
          max={GAP_POSITIONS.length - 1}
          step={1}
          value={index}
          disabled={!enabled || values.unavailable}
          aria-label={t('settings.expStackGap')}
          aria-valuetext={gapLabel(GAP_POSITIONS[index])}
          onChange={(e) => setMoving(Number(e.target.value))}
        />
        <span className="settings-value">{gapLabel(GAP_POSITIONS[index])}</span>
      </Row>
      {enabled && <PreviewLine gapMs={previewGap} lagging={previewGap !== GAP_POSITIONS[index]} />}
      {enabled && !readiness.isError && <ReadinessRow readiness={readiness.data} onDetails={() => setDialog(true)} />}
      {enabled && dialog && readiness.data && <ReadinessDialog readiness={readiness.data} onClose={() => setDialog(false)} />}
    </>
  );
}
