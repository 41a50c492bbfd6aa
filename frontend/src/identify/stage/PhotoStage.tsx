// The photo stage: the open photo fitted into the middle column, zoom and pan, one box per
// detection with its label, and the gestures that move, resize, draw and delete boxes.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as RPointerEvent, type WheelEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useApiImage } from '../../api/ApiImage';
import { labelFallback, useLabelNames } from '../../names/nameLanguages';
import { GROUP_COLOURS, groupOfClass } from '../../tables/groups';
import { isConfirmed, type DetectionRow } from '../queue';
import {
  boxLayer,
  boxOf,
  BUTTON_STEP,
  clampPan,
  clampZoom,
  clipBox,
  dragBox,
  drawnBox,
  easeOutCubic,
  fitImage,
  HANDLES,
  movedBox,
  panToward,
  sameBox,
  WHEEL_STEP,
  type Box,
  type Handle,
} from './boxes';

const CLASS_KEYS: Record<string, string> = {
  bird: 'species.cls.bird',
  mammal: 'species.cls.mammal',
  reptiles: 'species.cls.reptiles',
  amphibian: 'species.cls.amphibian',
  insect: 'species.cls.insect',
  marine: 'species.cls.marine',
};
export const MANUAL_COLOUR = 'var(--warm, #e8a33d)';

/** The name a box's label shows. */
export function detectionName(d: DetectionRow, t: (k: string) => string): string {
  if (isConfirmed(d.state) && d.validatedSpecies) return labelFallback(d.validatedSpecies);
  const c = d.candidates?.[0];
  if (c) return labelFallback(c.label, c.commonName ?? null);
  if (d.manual) return t('identify.manual');
  const cls = (d.animalClass ?? '').toLowerCase();
  return t(CLASS_KEYS[cls] ?? 'species.cls.unknown');
}

/** The labels the box names come from (see `detectionName`), for their common names. */
export function detectionLabels(dets: DetectionRow[]): string[] {
  return dets.flatMap((d) => (isConfirmed(d.state) && d.validatedSpecies ? [d.validatedSpecies] : d.candidates?.[0] && !d.candidates[0].commonName ? [d.candidates[0].label] : []));
}

export interface EyeMark {
  x: number;
  y: number;
  best: boolean;
  confidence: number;
}

interface EyeInfo {
  eyes?: { x?: number; y?: number; confidence?: number }[];
  thresholdUsed?: number;
}

/** The eyes marked on the stage: those above 0.4; a detection's first eye is the best one once it reaches the threshold used. */
export function eyeMarks(dets: DetectionRow[]): EyeMark[] {
  const out: EyeMark[] = [];
  for (const d of dets) {
    const info = d.eyeInfo as EyeInfo | null | undefined;
    const eyes = Array.isArray(info?.eyes) ? info.eyes : [];
    eyes.forEach((e, i) => {
      const c = Number(e?.confidence);
      if (!(c > 0.4) || !Number.isFinite(e?.x) || !Number.isFinite(e?.y)) return;
      out.push({ x: e.x!, y: e.y!, confidence: c, best: i === 0 && typeof info?.thresholdUsed === 'number' && c >= info.thresholdUsed });
    });
  }
  return out;
}

const FOCUS_LABELS = new Set(['sharp', 'soft', 'blurry']);
/** The sharpness badge's key for a detection, or null. */
export const focusBadgeKey = (d: DetectionRow): string | null =>
  typeof d.focusLabelAdvanced === 'string' && FOCUS_LABELS.has(d.focusLabelAdvanced) ? 'explorer.focus.' + d.focusLabelAdvanced : null;

/** Whether nothing that takes text has focus, so Space may pan. */
function noTextFocus(): boolean {
  const el = document.activeElement as HTMLElement | null;
  return !el || !(['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable);
}

export interface StageProps {
  lrId: string;
  displayVersion: number;
  /** The shown detections (threshold applied, deleted ones hidden). */
  dets: DetectionRow[];
  index: number;
  zones: boolean;
  layerEye?: boolean;
  layerFocus?: boolean;
  /** Lightroom photos are rendered by the plug-in: the loading hint says so. */
  fromLightroom?: boolean;
  identifyMode: boolean;
  drawing: boolean;
  onDrawingChange: (on: boolean) => void;
  onSelect: (index: number) => void;
  onDelete: (d: DetectionRow) => void;
  onBoxEdited: (d: DetectionRow, before: Box, after: Box) => void;
  onDrawn: (b: Box) => void;
  onMenu?: (x: number, y: number) => void;
  /** A box set by undo or redo drops the edited one. */
  editSerial: number;
  pending: Box | null;
  busy: boolean;
}

interface Edit {
  id: number;
  start: Box;
  box: Box;
  handle: Handle;
  px: number;
  py: number;
}

export function PhotoStage(p: StageProps) {
  const { t } = useTranslation();
  useLabelNames(detectionLabels(p.dets));
  const stageRef = useRef<HTMLDivElement>(null);
  const [stage, setStage] = useState({ w: 800, h: 600 });
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const [failed, setFailed] = useState(false);
  const [view, setView] = useState({ zoom: 1, x: 0, y: 0 });
  const [edit, setEdit] = useState<Edit | null>(null);
  const [kept, setKept] = useState<{ id: number; box: Box } | null>(null);
  const [draw, setDraw] = useState<{ a: { x: number; y: number }; b: { x: number; y: number } } | null>(null);
  const panDrag = useRef<{ x: number; y: number; px: number; py: number } | null>(null);
  const space = useRef(false);
  const [spacePan, setSpacePan] = useState(false);
  const anim = useRef<number | null>(null);
  const path = '/thumbnail/' + encodeURIComponent(p.lrId) + '?v=' + p.displayVersion;
  const url = useApiImage(path);

  // A new photo starts fitted, unzoomed and with nothing being edited.
  useEffect(() => {
    setNatural(null);
    setFailed(false);
    setView({ zoom: 1, x: 0, y: 0 });
    setEdit(null);
    setKept(null);
    setDraw(null);
  }, [p.lrId]);
  useEffect(() => setKept(null), [p.index, p.editSerial]);

  // Holding Space lets a drag pan from anywhere on the stage; releasing it or leaving the window ends it.
  useEffect(() => {
    const end = () => {
      space.current = false;
      setSpacePan(false);
      panDrag.current = null;
    };
    const down = (e: KeyboardEvent) => {
      if (e.key !== ' ' || !noTextFocus()) return;
      // A focused control keeps its own Space; elsewhere the page must not scroll.
      const el = document.activeElement;
      if (!el || el === document.body) e.preventDefault();
      if (!space.current) {
        space.current = true;
        setSpacePan(true);
      }
    };
    const up = (e: KeyboardEvent) => e.key === ' ' && end();
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', end);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', end);
    };
  }, []);

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return undefined;
    const measure = () => el.clientWidth > 0 && setStage({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const fitted = natural ? fitImage(natural, stage) : null;
  const current = p.dets[Math.min(p.index, p.dets.length - 1)];

  // The kept box goes once the stored one caught up with it.
  useEffect(() => {
    if (!kept) return;
    const d = p.dets.find((x) => x.id === kept.id);
    if (!d || sameBox(boxOf(d), kept.box)) setKept(null);
  }, [p.dets, kept]);

  const animateTo = (zoom: number, centre?: { x: number; y: number }) => {
    if (!fitted) return;
    const z = clampZoom(zoom);
    const focus = centre ?? (edit ? mid(edit.box) : current ? mid(boxOf(current)) : { x: 0.5, y: 0.5 });
    const target = z <= 1 ? { zoom: 1, x: 0, y: 0 } : { zoom: z, ...panToward(focus, z, fitted, stage) };
    if (anim.current !== null) cancelAnimationFrame(anim.current);
    const from = view;
    const t0 = performance.now();
    const step = (now: number) => {
      const k = easeOutCubic(Math.min(1, (now - t0) / 200));
      setView({ zoom: from.zoom + (target.zoom - from.zoom) * k, x: from.x + (target.x - from.x) * k, y: from.y + (target.y - from.y) * k });
      anim.current = k < 1 ? requestAnimationFrame(step) : null;
    };
    if (typeof requestAnimationFrame === 'undefined') setView(target);
    else anim.current = requestAnimationFrame(step);
  };

  const toFraction = (dxPx: number, dyPx: number) => (fitted ? { dx: dxPx / (fitted.w * view.zoom), dy: dyPx / (fitted.h * view.zoom) } : { dx: 0, dy: 0 });

  const startEdit = (e: RPointerEvent, d: DetectionRow, handle: Handle) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const start = edit?.id === d.id ? edit.box : kept?.id === d.id ? kept.box : boxOf(d);
    setEdit({ id: d.id, start, box: start, handle, px: e.clientX, py: e.clientY });
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
  };
  const moveEdit = (e: RPointerEvent) => {
    if (!edit) return;
    const { dx, dy } = toFraction(e.clientX - edit.px, e.clientY - edit.py);
    setEdit({ ...edit, box: dragBox(edit.start, edit.handle, dx, dy) });
  };
  const endEdit = () => {
    if (!edit) return;
    const d = p.dets.find((x) => x.id === edit.id);
    setEdit(null);
    if (!d || !movedBox(edit.start, edit.box)) return;
    setKept({ id: d.id, box: edit.box });
    p.onBoxEdited(d, boxOf(d), edit.box);
  };

  const imagePoint = (e: RPointerEvent) => {
    const img = stageRef.current?.querySelector('.stage-image-frame')?.getBoundingClientRect();
    if (!img || !fitted) return { x: 0, y: 0 };
    return { x: (e.clientX - img.left) / view.zoom, y: (e.clientY - img.top) / view.zoom };
  };

  // With Space held the press pans wherever it lands, boxes included.
  const onStageDownCapture = (e: RPointerEvent) => {
    if (!space.current || e.button !== 0 || view.zoom <= 1) return;
    e.stopPropagation();
    panDrag.current = { x: view.x, y: view.y, px: e.clientX, py: e.clientY };
  };
  const onStageDown = (e: RPointerEvent) => {
    if (e.button !== 0 || (e.ctrlKey && /Mac/.test(navigator.platform))) return;
    if (panDrag.current) return;
    if (p.drawing && fitted) {
      const a = imagePoint(e);
      setDraw({ a, b: a });
      (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
      return;
    }
    if (view.zoom > 1) panDrag.current = { x: view.x, y: view.y, px: e.clientX, py: e.clientY };
  };
  const onStageMove = (e: RPointerEvent) => {
    if (edit) return moveEdit(e);
    if (draw) return setDraw({ ...draw, b: imagePoint(e) });
    const d = panDrag.current;
    if (d && fitted) setView({ zoom: view.zoom, ...clampPan({ x: d.x + e.clientX - d.px, y: d.y + e.clientY - d.py }, view.zoom, fitted, stage) });
  };
  const onStageUp = () => {
    panDrag.current = null;
    if (edit) return endEdit();
    if (draw && fitted) {
      const b = drawnBox(draw.a, draw.b, fitted);
      setDraw(null);
      if (b) {
        p.onDrawingChange(false);
        p.onDrawn(b);
      }
    }
  };
  const onWheel = (e: WheelEvent) => {
    if (!fitted) return;
    animateTo(e.deltaY < 0 ? view.zoom * WHEEL_STEP : view.zoom / WHEEL_STEP);
  };

  const labelFor = (d: DetectionRow, i: number) =>
    t('identify.boxLabel', { number: i + 1, name: detectionName(d, t), state: t(isConfirmed(d.state) ? 'identify.stateValidated' : 'identify.stateToReview') });

  return (
    <div
      ref={stageRef}
      className={'photo-stage' + (p.drawing ? ' drawing' : '') + (spacePan && view.zoom > 1 ? ' space-pan' : '')}
      data-zoom={view.zoom.toFixed(2)}
      onPointerDownCapture={onStageDownCapture}
      onPointerDown={onStageDown}
      onPointerMove={onStageMove}
      onPointerUp={onStageUp}
      onWheel={onWheel}
      onContextMenu={(e) => {
        if (!p.onMenu) return;
        e.preventDefault();
        p.onMenu(e.clientX, e.clientY);
      }}
    >
      {!natural && !failed && (
        <p className="stage-loading" role="status">
          {t('identify.loadingImage')} <small>{t(p.fromLightroom ? 'identify.loadingImageHint' : 'identify.loadingImageHintLocal')}</small>
        </p>
      )}
      {failed && (
        <p className="stage-unavailable" role="status">
          {t('identify.imageUnavailable')} <small>{t('identify.imageUnavailableHint')}</small>
        </p>
      )}
      {url && (
        <div
          className="stage-image-frame"
          style={fitted ? { width: fitted.w, height: fitted.h, transform: `translate(${view.x}px, ${view.y}px) scale(${view.zoom})` } : { visibility: 'hidden' }}
        >
          <img
            className="stage-image"
            alt=""
            draggable={false}
            src={url}
            onLoad={(e) => {
              const img = e.currentTarget;
              setNatural({ w: img.naturalWidth || 1, h: img.naturalHeight || 1 });
            }}
            onError={() => setFailed(true)}
          />
          {fitted && p.zones &&
            p.dets.map((d, i) => {
              const editing = edit?.id === d.id ? edit.box : kept?.id === d.id ? kept.box : null;
              const box = clipBox(editing ?? boxOf(d), d.outOfFrame === true);
              if (!box) return null;
              const isCurrent = d === current;
              const editable = p.identifyMode && isCurrent && !isConfirmed(d.state) && !p.drawing;
              const colour = d.manual ? MANUAL_COLOUR : GROUP_COLOURS[groupOfClass(d.animalClass)];
              const focusKey = p.layerFocus ? focusBadgeKey(d) : null;
              const labelBelow = box.y * fitted.h < (focusKey ? 49 : 24);
              const alignRight = (box.x + box.w) * fitted.w > (1 - box.x) * fitted.w;
              const labelRoom = Math.max((box.x + box.w) * fitted.w, (1 - box.x) * fitted.w);
              return (
                <div
                  key={d.id}
                  className={'det-box' + (isCurrent ? ' current' : '') + (d.manual ? ' manual' : '')}
                  data-detection={d.id}
                  style={{ left: box.x * 100 + '%', top: box.y * 100 + '%', width: box.w * 100 + '%', height: box.h * 100 + '%', zIndex: boxLayer(box, isCurrent), borderColor: colour }}
                  onContextMenu={() => p.onSelect(i)}
                >
                  <div className={'det-label' + (labelBelow ? ' below' : '') + (alignRight ? ' right' : '')} style={{ background: colour, maxWidth: labelRoom }}>
                    <button type="button" className="det-select" aria-label={labelFor(d, i)} aria-pressed={isCurrent} onPointerDown={(e) => e.stopPropagation()} onClick={() => p.onSelect(i)}>
                      {isConfirmed(d.state) ? <span title={t('identify.validatedLocked')}>✓</span> : <span>{i + 1}</span>} {detectionName(d, t)}
                    </button>
                    {focusKey && <span className={'focus-badge ' + d.focusLabelAdvanced}>{t(focusKey)}</span>}
                    {p.identifyMode && (
                      <button type="button" className="det-delete" aria-label={t('identify.deleteDetectionKey')} onPointerDown={(e) => e.stopPropagation()} onClick={() => p.onDelete(d)}>
                        ×
                      </button>
                    )}
                  </div>
                  {editable && (
                    <>
                      <div className="det-move" onPointerDown={(e) => startEdit(e, d, 'move')} onPointerMove={moveEdit} onPointerUp={endEdit} />
                      {HANDLES.map((h) => (
                        <div key={h} className={'det-handle h-' + h} data-handle={h} onPointerDown={(e) => startEdit(e, d, h)} onPointerMove={moveEdit} onPointerUp={endEdit} />
                      ))}
                    </>
                  )}
                </div>
              );
            })}
          {fitted && p.zones && p.layerEye &&
            eyeMarks(p.dets).map((m, k) => (
              <span
                key={k}
                className={'eye-mark' + (m.best ? ' best' : '')}
                style={{ left: m.x * 100 + '%', top: m.y * 100 + '%' }}
                title={t('identify.focusEyeMarker') + ' — ' + Math.round(m.confidence * 100) + ' %'}
              />
            ))}
          {fitted && p.pending && <div className="det-box pending" style={boxStyle(p.pending)} />}
          {fitted && draw && <div className="det-box drawing-rect" style={boxStyle(drawnBox(draw.a, draw.b, fitted) ?? { x: 0, y: 0, w: 0, h: 0 })} />}
        </div>
      )}
      {p.drawing && (
        <p className="stage-draw-hint" role="status">
          <b>{t('identify.draw')}</b> {t('identify.dragToAdd')}
        </p>
      )}
      {p.busy && (
        <p className="stage-busy" role="status">
          {t('identify.identifying')}
        </p>
      )}
      {p.zones && p.dets.some((d) => d.outOfFrame === true) && (
        <div className="out-of-frame-chips">
          {p.dets.map((d, i) =>
            d.outOfFrame === true ? (
              <button key={d.id} type="button" className="chip" onClick={() => p.onSelect(i)}>
                {detectionName(d, t)} · {t('identify.outOfFrameTag')}
              </button>
            ) : null,
          )}
        </div>
      )}
      <div className="zoom-control" onPointerDown={(e) => e.stopPropagation()}>
        <button type="button" aria-label={t('identify.zoomOut')} onClick={() => animateTo(view.zoom / BUTTON_STEP)}>
          −
        </button>
        {/* The name starts with the figure shown, then says what a click does. */}
        <button type="button" aria-label={Math.round(view.zoom * 100) + ' % · ' + t('identify.zoomReset')} title={t('identify.zoomReset')} onClick={() => animateTo(1)}>
          {Math.round(view.zoom * 100)} %
        </button>
        <button type="button" aria-label={t('identify.zoomIn')} onClick={() => animateTo(view.zoom * BUTTON_STEP)}>
          +
        </button>
      </div>
    </div>
  );
}

const mid = (b: Box) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });
const boxStyle = (b: Box) => ({ left: b.x * 100 + '%', top: b.y * 100 + '%', width: b.w * 100 + '%', height: b.h * 100 + '%' });
