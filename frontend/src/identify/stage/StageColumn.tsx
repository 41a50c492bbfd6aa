// The middle column of the workspace: the photo's header, the detection bar with the threshold
// and layers pop-overs, the stage itself and the canvas bar.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openCaptureDate } from '../../geo/CaptureDateDialog';
import { openLocationPicker } from '../../geo/LocationPicker';
import { useActivity } from '../../data/activity';
import { openInLr, type CatalogInfo } from '../../lr/openInLr';
import { photoKind } from '../../sources/model';
import { useCatalogs } from '../../sources/api';
import { pointBox, usePopoverPlacement } from '../../lib/popover';
import { useEscape } from '../../nav/escape';
import { flagClass } from '../../tables/flags';
import { ConfirmedStrip, ExploreSummary } from '../info/ExploreSummary';
import { useSidecars } from '../info/photoInfo';
import { setPanels, usePanels } from '../layout';
import { isConfirmed, type DetectionRow } from '../queue';
import { catalogHue, shotTypeText, type Box } from './boxes';
import { PhotoStage } from './PhotoStage';
import { revealInHavrel, revealItems, sourceReveal, useHavrelLink, type RevealItem } from './reveal';
import { RefButton } from '../../actions/RefButton';
import { followReferenceSpecies } from '../../shell/reference';
import { showToast } from '../toast';
import { openShareDesigner } from '../../app/shareDesigner';
import { Icon } from '../../lib/Icon';
import { HelpButton } from '../../guide/HelpButton';
import { helpHref } from '../../guide/guide';
import { shownPlace } from '../../tables/countries';

export interface StageColumnProps {
  lrId: string;
  /** The photo's facts: its first row, or the photo itself while it has no box. */
  photo: Partial<DetectionRow> | undefined;
  dets: DetectionRow[];
  allCount: number;
  index: number;
  threshold: number;
  onThreshold: (value: number) => void;
  onSelect: (index: number) => void;
  onDelete: (d: DetectionRow) => void;
  onBoxEdited: (d: DetectionRow, before: Box, after: Box) => void;
  onDrawn: (b: Box) => void;
  onCatalog: (name: string) => void;
  onScrollToPhoto: () => void;
  editSerial: number;
  pending: Box | null;
  busy: boolean;
  hires: 'loading' | 'unavailable' | null;
  /** The workspace's undo and redo, shown at the right of the header. */
  history?: { canUndo: boolean; canRedo: boolean; running: 'undo' | 'redo' | null; run: (redo: boolean) => void };
  onMenu?: (x: number, y: number) => void;
}

/** The stage's right-click menu: the mode switch, then where the photo can be shown. */
function StageMenu({ at, items, onClose }: { at: { x: number; y: number }; items: RevealItem[]; onClose: () => void }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLUListElement>(null);
  const mode = usePanels((s) => s.mode);
  usePopoverPlacement(ref, () => pointBox(at.x, at.y));
  useEffect(() => {
    const away = (e: Event) => !ref.current?.contains(e.target as Node) && onClose();
    window.addEventListener('pointerdown', away, true);
    window.addEventListener('scroll', onClose, true);
    return () => {
      window.removeEventListener('pointerdown', away, true);
      window.removeEventListener('scroll', onClose, true);
    };
  }, [onClose]);
  useEscape(onClose);
  const all: RevealItem[] = [
    mode === 'identify'
      ? { key: 'identify.switchToExploration', run: () => setPanels({ mode: 'explore' }) }
      : { key: 'identify.switchToIdentification', run: () => setPanels({ mode: 'identify' }) },
    ...items,
  ];
  return (
    <ul ref={ref} className="stage-menu" role="menu" aria-label={t('identify.stageMenu')}>
      {all.map((it, i) => (
        <li key={it.key}>
          <button type="button" role="menuitem" onClick={() => (it.run(), onClose())}>
            {t(it.key)}
          </button>
          {i === 0 && <HelpButton anchor="s7-7" topic />}
        </li>
      ))}
    </ul>
  );
}

export function StageColumn(p: StageColumnProps) {
  const { t, i18n } = useTranslation();
  const panels = usePanels();
  const connected = useActivity((a) => a.connected);
  const currentCatalog = useActivity((a) => a.catalog);
  const catalogs = useCatalogs();
  const [drawing, setDrawing] = useState(false);
  const [copied, setCopied] = useState(false);
  const [popover, setPopover] = useState<'threshold' | 'layers' | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const havrel = useHavrelLink(p.lrId);
  const sidecars = useSidecars(menu ? p.lrId : null);
  const identify = panels.mode === 'identify';
  const d = p.photo;
  const kind = photoKind(p.lrId);
  const current = p.dets[Math.min(p.index, p.dets.length - 1)];
  const place = shownPlace(d?.location, d?.country, i18n.language) || null;
  const catalog = d?.catalog ?? null;
  const listed = catalog ? catalogs.data?.find((c) => (c as { name?: string }).name === catalog) : undefined;
  const reachable = !listed || (listed as { reachable?: boolean }).reachable !== false;
  const date = d?.capturedAt ? new Date(d.capturedAt) : null;

  const ownReveal = sourceReveal(p.lrId);
  const showInLr = () => void openInLr([{ lrId: p.lrId, catalog }], { currentCatalog, connected, catalogs: (catalogs.data ?? []) as unknown as CatalogInfo[] });
  const allConfirmed = p.dets.length > 0 && p.dets.every((x) => isConfirmed(x.state));
  useEffect(() => setMenu(null), [p.lrId]);
  useEscape(fullscreen ? () => setFullscreen(false) : null);
  // The reference window follows the species on the stage.
  const shownSpecies = current?.validatedSpecies || current?.candidates?.[0]?.commonName || current?.candidates?.[0]?.label || null;
  useEffect(() => followReferenceSpecies(shownSpecies), [shownSpecies]);
  const copyName = async () => {
    await navigator.clipboard?.writeText?.(d?.filename ?? '').catch(() => undefined);
    setCopied(true);
    setTimeout(() => setCopied(false), 1100);
  };

  return (
    <div className={'stage-wrap' + (fullscreen ? ' fullscreen' : '')} data-current={p.lrId} data-detection={current?.id ?? ''} data-detection-state={current?.state ?? ''}>
      <header className="stage-header">
        <div className="stage-line">
          {place ? (
            <button type="button" className={'place' + (d?.locationManual ? ' manual' : '')} onClick={() => openLocationPicker({ lrIds: [p.lrId] })}>
              <span className={flagClass(d?.countryCode, d?.country)} aria-hidden="true" /> {place}
            </button>
          ) : (
            <button type="button" onClick={() => openLocationPicker({ lrIds: [p.lrId] })}>
              {t('identify.addLocationCta')}
            </button>
          )}
        </div>
        <div className="stage-line">
          <button type="button" onClick={() => openCaptureDate({ lrIds: [p.lrId] })}>
            {date && !Number.isNaN(date.getTime()) ? date.toLocaleDateString(i18n.language, { year: 'numeric', month: 'short', day: 'numeric' }) : t('captureDate.add')}
          </button>
          <span>{t('identify.detectionCount', { count: p.allCount })}</span>
          {!!d?.rating && <span aria-label={t('identify.rating')}>{'★'.repeat(Math.min(5, d.rating))}</span>}
          {catalog && (
            <button type="button" className="chip catalog-chip" style={{ background: `oklch(0.70 0.15 ${catalogHue(catalog)})` }} onClick={() => p.onCatalog(catalog)}>
              {catalog}
            </button>
          )}
          {d?.shotType && <span className="chip">{shotTypeText(d.shotType)}</span>}
          {p.history && (
            <span className="stage-history">
              <button type="button" aria-label={t('identify.undo')} disabled={!p.history.canUndo || !!p.history.running} onClick={() => p.history!.run(false)}>
                {p.history.running === 'undo' ? <span className="spinner" aria-hidden="true" /> : '↶'}
              </button>
              <button type="button" aria-label={t('identify.redo')} disabled={!p.history.canRedo || !!p.history.running} onClick={() => p.history!.run(true)}>
                {p.history.running === 'redo' ? <span className="spinner" aria-hidden="true" /> : '↷'}
              </button>
            </span>
          )}
        </div>
      </header>
      {!identify && current && allConfirmed && isConfirmed(current.state) && current.validatedSpecies && (
        <ConfirmedStrip det={current} onEdit={() => setPanels({ mode: 'identify' })} />
      )}
      {!identify && <ExploreSummary lrId={p.lrId} dets={p.dets} current={current} infoOpen={panels.info} />}
      {identify && (
        <div className="detection-bar">
          <span>
            {t('identify.detection')} {p.dets.length ? Math.min(p.index, p.dets.length - 1) + 1 : 0} / {p.dets.length}
          </span>
          {!p.dets.length && <small>{t('identify.noDetectionsDraw')}</small>}
          {current?.manual && <span className="chip">{t('identify.manual')}</span>}
          {d?.filename && (
            <span className="file-name">
              {d.filename}{' '}
              <button type="button" aria-label={t('identify.copyFileName')} onClick={() => void copyName()}>
                {copied ? '✓' : <Icon name="copy" />}
              </button>
            </span>
          )}
          {p.hires === 'loading' && <small role="status">{t('identify.hiresLoading')}</small>}
          {p.hires === 'unavailable' && <small role="status">{t('identify.hiresUnavailable')}</small>}
          <button type="button" aria-expanded={popover === 'threshold'} onClick={() => setPopover(popover === 'threshold' ? null : 'threshold')}>
            {t('identify.detectionThreshold')}
          </button>
          <button type="button" aria-expanded={popover === 'layers'} onClick={() => setPopover(popover === 'layers' ? null : 'layers')}>
            {t('identify.layers')}
          </button>
          <button type="button" aria-label={t('identify.previousDetection')} disabled={!panels.zones || p.dets.length < 2} onClick={() => p.onSelect(Math.max(0, p.index - 1))}>
            ‹
          </button>
          <button type="button" aria-label={t('identify.nextDetection')} disabled={!panels.zones || p.dets.length < 2} onClick={() => p.onSelect(Math.min(p.dets.length - 1, p.index + 1))}>
            ›
          </button>
          {popover === 'threshold' && (
            <div className="stage-popover" role="dialog" aria-label={t('identify.detectionThreshold')}>
              <HelpButton anchor="s7-5" className="stage-popover-help" />
              <label>
                {t('settings.animalDetectionThreshold')}
                <input type="range" min={0} max={95} step={5} value={95 - p.threshold} onChange={(e) => p.onThreshold(95 - Number(e.target.value))} />
                <output>{p.threshold === 0 ? t('settings.off') : p.threshold + ' %'}</output>
              </label>
              <small>{t('identify.detectionThresholdHint')}</small>
            </div>
          )}
          {popover === 'layers' && (
            <div className="stage-popover" role="dialog" aria-label={t('identify.layers')}>
              <label>
                <input type="checkbox" checked={panels.layerEye} onChange={(e) => setPanels({ layerEye: e.target.checked })} /> {t('identify.layerEye')}
              </label>
              <label>
                <input type="checkbox" checked={panels.layerFocus} onChange={(e) => setPanels({ layerFocus: e.target.checked })} /> {t('identify.layerFocus')}
              </label>
            </div>
          )}
        </div>
      )}
      <PhotoStage
        lrId={p.lrId}
        displayVersion={Number(d?.displayVersion ?? 0)}
        dets={p.dets}
        index={p.index}
        zones={panels.zones}
        layerEye={panels.layerEye}
        layerFocus={panels.layerFocus}
        fromLightroom={kind === 'lightroom'}
        identifyMode={identify}
        onMenu={(x, y) => setMenu({ x, y })}
        drawing={drawing}
        onDrawingChange={setDrawing}
        onSelect={p.onSelect}
        onDelete={p.onDelete}
        onBoxEdited={p.onBoxEdited}
        onDrawn={p.onDrawn}
        editSerial={p.editSerial}
        pending={p.pending}
        busy={p.busy}
      />
      <div className="canvas-bar" role="toolbar" aria-label={t('identify.canvasBar')}>
        {identify && (
          <button type="button" aria-pressed={drawing} onClick={() => setDrawing((v) => !v)}>
            {t('identify.drawSelection')}
          </button>
        )}
        {ownReveal && (
          <button type="button" onClick={ownReveal.run}>
            {t(ownReveal.key)}
          </button>
        )}
        {kind === 'lightroom' && (
          <button type="button" disabled={!reachable} title={reachable ? undefined : t('identify.catalogUnreachable')} onClick={showInLr}>
            {t('identify.openInLightroom')}
          </button>
        )}
        {havrel.data && (
          <button type="button" onClick={() => revealInHavrel(p.lrId)}>
            {t('identify.openInHavrel')}
          </button>
        )}
        {shownSpecies && <RefButton name={shownSpecies} onNote={(text) => showToast(text)} />}
        <button type="button" onClick={() => setFullscreen((f) => !f)}>
          {t(fullscreen ? 'identify.exitFullscreenEsc' : 'identify.fullscreen')}
        </button>
        <button type="button" onClick={p.onScrollToPhoto}>
          {t('identify.scrollToPhoto')}
        </button>
        <button type="button" aria-pressed={panels.zones} onClick={() => setPanels({ zones: !panels.zones })}>
          {t(panels.zones ? 'identify.hideZones' : 'identify.showZones')}
        </button>
        <a className="help-link" href={helpHref('s7-6')} aria-label={t('settings.help')}>
          ?
        </a>
        {identify && current && (
          <button type="button" onClick={() => p.onDelete(current)}>
            {t('identify.deleteDetectionKey')}
          </button>
        )}
        <button type="button" onClick={() => openShareDesigner({ kind: 'photo', lrId: p.lrId }) || showToast(t('app.notInBuild'))}>
          {t('identify.share')}
        </button>
      </div>
      {menu && <StageMenu at={menu} items={revealItems(p.lrId, { dop: sidecars.data?.dop === true, openInLr: showInLr })} onClose={closeMenu} />}
    </div>
  );
}
