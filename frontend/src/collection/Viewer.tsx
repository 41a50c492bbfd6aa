// The full-size viewer of the collection browser: the photo with its chips and boxes, the
// filmstrip, the quick confirmation and the identification palette beside it.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ApiImage } from '../api/ApiImage';
import { apiCommand, apiQuery } from '../api/http';
import { useNotice } from '../app/NoticeProvider';
import { showGridToast } from '../actions/gridToast';
import { RefButton } from '../actions/RefButton';
import { useActivity } from '../data/activity';
import { CandidatesPanel } from '../identify/candidates/CandidatesPanel';
import { confirmFromGrid } from '../identify/confirm';
import { withFileLine } from '../identify/FileLineNote';
import { gridHistory } from '../identify/history';
import { isConfirmed, type DetectionRow } from '../identify/queue';
import { useWorkspaceSettings } from '../identify/useQueueData';
import { readLocal, writeLocal } from '../lib/storage';
import { useEscape } from '../nav/escape';
import { followReferenceSpecies } from '../shell/reference';
import { ambiguityChoices, viewerFollowUp } from './setActions';
import { shownShotName, useShotNames } from './shotNames';
import { displayedConfidence, type Shot } from './shots';
import { lowResState, requestHires, switchCatalog } from './viewerHires';
import { shownPlace } from '../tables/countries';

const INFO_KEY = 'wrenlo-lb-info-open';

export interface ViewerProps {
  list: Shot[];
  at: number;
  onMove: (i: number) => void;
  onClose: () => void;
  onIdentify?: (s: Shot) => void;
  /** The list must be read again (a new rendering, a confirmation). */
  onReread: () => void;
}

export function Viewer({ list, at, onMove, onClose, onIdentify, onReread }: ViewerProps) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const notice = useNotice();
  const shot = list[at];
  const connected = useActivity((a) => a.connected);
  const openCatalog = useActivity((a) => a.catalog);
  const lr = { connected, catalog: openCatalog };
  const [info, setInfo] = useState(() => readLocal(INFO_KEY) === '1');
  const [hover, setHover] = useState(false);
  const [pick, setPick] = useState<string | null>(null);
  const [since, setSince] = useState(() => Date.now());
  const [now, setNow] = useState(() => Date.now());
  const [blocked, setBlocked] = useState(false);
  const asked = useRef(new Set<string>());
  const settings = useWorkspaceSettings();
  const names = useShotNames(list);
  useEscape(onClose);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowRight' && at < list.length - 1) onMove(at + 1);
      else if (e.key === 'ArrowLeft' && at > 0) onMove(at - 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [at, list.length, onMove]);
  useEffect(() => followReferenceSpecies(shot?.species || shot?.sci), [shot?.species, shot?.sci]);
  const lrId = shot?.lrId ?? null;
  const display = shot?.displayVersion ?? 0;
  // Once per photo per browser: the local full-size rendering.
  useEffect(() => {
    if (!lrId || display > 0 || asked.current.has(lrId)) return;
    asked.current.add(lrId);
    setSince(Date.now());
    void requestHires(client, lrId, lr.connected).then((r) => r === 'reread' && onReread());
  }, [lrId, display, client, lr.connected, onReread]);
  // Lightroom may still deliver one: the list is read again every 2.5 s meanwhile.
  useEffect(() => {
    if (!lrId || display > 0 || !lr.connected) return;
    const timer = setInterval(() => (setNow(Date.now()), onReread()), 2500);
    return () => clearInterval(timer);
  }, [lrId, display, lr.connected, onReread]);

  const zones = useQuery({
    queryKey: ['lb-zones', lrId],
    queryFn: ({ signal }) =>
      apiQuery<{ detections?: DetectionRow[] } | DetectionRow[]>('photo detections', '/detections?lr_id=' + encodeURIComponent(lrId!), signal).then((a) =>
        Array.isArray(a) ? a : (a?.detections ?? []),
      ),
    enabled: !!lrId && (info || hover),
    staleTime: 2000,
  });
  if (!shot) return null;
  const dets = zones.data ?? [];
  const det = dets.find((d) => d.id === shot.detectionId) ?? dets.find((d) => !isConfirmed(d.state)) ?? dets[0];
  const first = Array.isArray(shot.candidates) ? (shot.candidates[0] as { label?: string; species?: string } | undefined) : undefined;
  const firstCandidate = first?.label ?? first?.species;
  const canConfirm = !shot.confirmed && typeof shot.detectionId === 'number' && !!firstCandidate;
  const low = lowResState(shot, lr, now - since);

  const confirm = async (species: string) => {
    const out = await confirmFromGrid(client, gridHistory, { lrIds: [shot.lrId], detectionIds: [], species });
    if (out.key === 'grid.confirmFailed') return notice(t(out.key));
    const next = viewerFollowUp(out);
    if (next.kind === 'ambiguous') {
      const boxes = await apiQuery<unknown>('detections', '/detections?lr_id=' + encodeURIComponent(shot.lrId))
        .then((a) => (Array.isArray(a) ? a.length : ((a as { detections?: unknown[] })?.detections?.length ?? 0)))
        .catch(() => 0);
      notice(
        t('collection.lightbox.ambiguous', { species }),
        ambiguityChoices(boxes, shot.detectionId).map((c) =>
          c.kind === 'only'
            ? { label: t('collection.lightbox.onlyThisAnimal'), run: () => void confirmFromGrid(client, gridHistory, { lrIds: [shot.lrId], detectionIds: [c.detectionId], species }).then(onReread) }
            : { label: t('collection.lightbox.allAnimalsAs', { count: c.count, species }), run: () => void confirmFromGrid(client, gridHistory, { lrIds: [shot.lrId], detectionIds: [], species, allBoxes: true }).then(onReread) },
        ),
      );
      return;
    }
    if (next.kind === 'left') notice(t('collection.lightbox.confirmedLeftToReview', { count: next.count, species }));
    else if ('acknowledge' in out && out.acknowledge) notice(t(out.key, out.values));
    else showGridToast(t(out.key, out.values));
    onReread();
  };
  const deleteBox = async (id: number) => {
    await apiCommand('/detections/' + id + '/delete', {});
    await client.invalidateQueries({ queryKey: ['lb-zones', shot.lrId] });
    onReread();
  };
  const onSwitch = async () => {
    const result = await switchCatalog(shot.catalog ?? '');
    setBlocked(result === 'blocked');
    if (result === 'done') onReread();
  };
  const askSwitch = () =>
    notice(t('collection.lightbox.switchTitle') + ' — ' + t('collection.lightbox.switchBody', { catalog: shot.catalog ?? '' }), [
      { label: t('collection.lightbox.switchToHighRes'), run: () => void onSwitch() },
    ]);
  const toggleInfo = () => {
    writeLocal(INFO_KEY, info ? '0' : '1');
    setInfo(!info);
  };
  const start = Math.max(0, at - 8);
  // Each frame of the strip is named as a person reads it: its species and its day.
  const filmName = (s: Shot) => [shownShotName(s, names, t), s.capturedAt?.slice(0, 10)].filter(Boolean).join(' · ');
  const strip = list.slice(start, Math.min(list.length, at + 9));
  const chips = [
    shownPlace(shot.location, shot.country, i18n.language),
    shot.capturedAt?.slice(0, 10),
    shot.cameraModel,
    shot.lens,
    shot.focalLength ? shot.focalLength + ' mm' : null,
    [shot.aperture, shot.shutterSpeed, shot.iso].filter(Boolean).join(' · ') || null,
  ].filter((c): c is string => !!c);

  return (
    <div className={'viewer' + (info ? ' with-palette' : '')} role="dialog" aria-label={shownShotName(shot, names, t)}>
      <button type="button" className="viewer-close" aria-label={t('app.close')} onClick={onClose}>
        ×
      </button>
      <div className="viewer-main">
        <div className="viewer-frame">
          <ApiImage key={shot.lrId + ':' + display} path={'/thumbnail/' + encodeURIComponent(shot.lrId) + (display > 0 ? '?v=' + display : '?s=1&v=' + (shot.thumbVersion ?? 0))} alt={shownShotName(shot, names, t)} />
          {(info || hover) &&
            dets.map((d) =>
              typeof d.bboxX === 'number' ? (
                <span
                  key={d.id}
                  className={'viewer-box' + (d.id === det?.id ? (isConfirmed(d.state) ? ' confirmed' : ' current') : ' dim')}
                  style={{ left: d.bboxX * 100 + '%', top: (d.bboxY ?? 0) * 100 + '%', width: (d.bboxW ?? 0) * 100 + '%', height: (d.bboxH ?? 0) * 100 + '%' }}
                >
                  <button type="button" className="box-delete" aria-label={t('identify.deleteDetectionKey')} onClick={() => void deleteBox(d.id)}>
                    ×
                  </button>
                </span>
              ) : null,
            )}
        </div>
        {info && det && (
          <aside className="viewer-palette">
            <CandidatesPanel lrId={shot.lrId} det={det} photoDets={dets} pick={pick} onPick={setPick} onConfirm={(species) => void confirm(species)} autoWrite={settings.data?.autoWrite === true} onNotice={(text, file) => notice(withFileLine(text, file))} />
            <button type="button" onClick={() => onIdentify?.(shot)}>
              {t('collection.lightbox.correct')}
            </button>
          </aside>
        )}
      </div>
      <div className="viewer-overlay">
        <strong>{shownShotName(shot, names, t)}</strong>
        {shot.confirmed ? <span className="chip">{t('collection.lightbox.validated')}</span> : typeof shot.conf === 'number' && <span className="chip">{displayedConfidence(shot.conf).pct} %</span>}
        {canConfirm && (
          <button type="button" onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)} onClick={() => void confirm(firstCandidate!)}>
            {t('collection.lightbox.validate')}
          </button>
        )}
        {typeof shot.detectionId === 'number' || shot.species ? (
          <button type="button" aria-pressed={info} onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)} onClick={toggleInfo}>
            {t('collection.lightbox.identify')}
          </button>
        ) : (
          onIdentify && (
            <button type="button" onClick={() => onIdentify(shot)}>
              {t('workspace.toIdentify')}
            </button>
          )
        )}
        {low && (
          <small role="status">
            {blocked ? t('collection.lightbox.switchBlocked') : t(low.key)}{' '}
            {low.canSwitch && (
              <button type="button" onClick={askSwitch}>
                {blocked ? t('app.retry') : t('collection.lightbox.switchToHighRes')}
              </button>
            )}
          </small>
        )}
        {chips.map((c) => (
          <span key={c} className="chip">
            {c}
          </span>
        ))}
        {(shot.species || shot.sci) && <RefButton name={shot.species || shot.sci!} />}
        {onIdentify && (
          <button type="button" onClick={() => onIdentify(shot)}>
            {t('workspace.toIdentify')}
          </button>
        )}
      </div>
      <div className="filmstrip">
        {strip.map((s, k) => (
          <button key={s.lrId} type="button" className={start + k === at ? 'current' : ''} aria-current={start + k === at ? 'true' : undefined} aria-label={filmName(s)} onClick={() => onMove(start + k)}>
            <ApiImage path={'/thumbnail/' + encodeURIComponent(s.lrId) + '?s=1&v=' + (s.thumbVersion ?? 0)} alt="" loading="lazy" />
          </button>
        ))}
      </div>
    </div>
  );
}
