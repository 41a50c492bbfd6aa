// The quick identify card of a photo, opened by a right-click on a trip's cover or species: what
// the photo shows, and the workspace's quick actions (confirm as proposed, set the location, open).
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiQuery, queryString } from '../api/http';
import { refreshAfterDetectionChange } from '../data/invalidate';
import { openLocationPicker } from '../geo/LocationPicker';
import { resultRule, runBatch } from '../identify/confirm';
import { useEscape } from '../nav/escape';
import { openPhotoSet } from '../sources/openPhotos';
import { flagClass } from '../tables/flags';
import { shownShotName, useShotNames } from '../collection/shotNames';
import { shownPlace } from '../tables/countries';

export const MESSAGE_MS = 2600;
// The card's size, to keep it inside the window.
const CARD_W = 280;
const CARD_H = 380;

interface Shot {
  lrId: string;
  species?: string | null;
  sci?: string | null;
  filename?: string | null;
  location?: string | null;
  country?: string | null;
  countryCode?: string | null;
  capturedAt?: string | null;
}

export function QuickIdentifyCard({ lrId, at, onClose }: { lrId: string; at: { x: number; y: number }; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  const shot = useQuery({
    queryKey: ['quick-identify', lrId],
    queryFn: ({ signal }) => apiQuery<{ shots?: Shot[] }>('shot', '/browse-shots' + queryString({ ids: lrId, animals: 'all', limit: 1 }), signal).then((a) => a.shots?.[0] ?? null),
    retry: false,
  });
  useEffect(() => {
    const away = (e: PointerEvent) => {
      const target = e.target as Element | null;
      // The location picker opened from the card sits over it: its clicks keep the card.
      if (!box.current?.contains(target) && !target?.closest?.('[aria-modal="true"]')) onClose();
    };
    window.addEventListener('pointerdown', away);
    return () => window.removeEventListener('pointerdown', away);
  }, [onClose]);
  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => setMessage(null), MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [message]);
  const s = shot.data;
  const names = useShotNames(useMemo(() => (s ? [s] : []), [s]));
  const title = (s && (s.species || s.sci) ? shownShotName(s, names, t) : null) || s?.filename || t('quickIdentify.noSpecies');
  const place = shownPlace(s?.location, s?.country, i18n.language);
  const date = s?.capturedAt ? new Date(s.capturedAt.replace(' ', 'T')) : null;
  const confirm = async () => {
    setBusy(true);
    const a = await runBatch({ lr_ids: [lrId], detection_ids: [], species: null, state: 'validated', top_candidate: true, all_boxes: false, expand_stacks: true }, 1);
    setBusy(false);
    if (!a.ok) return setMessage(t('identify.validateFailed'));
    const outcome = resultRule(a, null);
    setMessage(t(outcome.key, outcome.values));
    await refreshAfterDetectionChange(client, { lrId });
    void client.invalidateQueries({ queryKey: ['quick-identify', lrId] });
  };
  return (
    <div className="quick-identify" role="dialog" aria-label={title} ref={box} style={{ left: Math.max(0, Math.min(at.x, window.innerWidth - CARD_W - 8)), top: Math.max(0, Math.min(at.y, window.innerHeight - CARD_H - 8)) }}>
      <h4>{title}</h4>
      {s?.sci && s.sci !== title && <i>{s.sci}</i>}
      <ApiImage path={'/thumbnail/' + encodeURIComponent(lrId) + '?s=1'} className="quick-identify-thumb" />
      {shot.isSuccess && (
        <dl>
          <dt>{t('quickIdentify.place')}</dt>
          <dd>{place ? <>{s?.countryCode && <span className={flagClass(s.countryCode)} />} {place}</> : t('quickIdentify.noPlace')}</dd>
          <dt>{t('quickIdentify.date')}</dt>
          <dd>{date && !Number.isNaN(date.getTime()) ? date.toLocaleString(i18n.language, { dateStyle: 'long', timeStyle: 'short' }) : t('quickIdentify.dateUnknown')}</dd>
        </dl>
      )}
      {shot.isError && <p className="error">{t('trips.error.generic')}</p>}
      <footer>
        <button type="button" onClick={() => (openPhotoSet(title, [lrId]), onClose())}>
          {t('quickIdentify.open')}
        </button>
        <button type="button" title={t('quickIdentify.confirmHint')} disabled={!s || busy} onClick={() => void confirm()}>
          {t('quickIdentify.confirm')}
        </button>
        <button
          type="button"
          disabled={!s || busy}
          onClick={() => openLocationPicker({ lrIds: [lrId], onDone: (label, _undo, written) => written && setMessage(t('quickIdentify.locationSet') + ' ' + label) })}
        >
          {t('quickIdentify.setLocation')}
        </button>
      </footer>
      {message && <p role="status">{message}</p>}
    </div>
  );
}
