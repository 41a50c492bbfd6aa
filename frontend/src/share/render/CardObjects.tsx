// Object editing over a drawn card: click to select (again to reach the object beneath), drag to
// move with snapping guides, corner handle to resize, keyboard for moving, hiding, stacking and
// duplicating. The selected object is named in a live region.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { CardDesign } from '../design';
import { cssFont } from './fonts';
import { canvasMeasure, type Rect } from './ops';
import type { RenderResult } from './renderCard';
import { arrowStep, cycleSelection, duplicateObject, hideObject, hitAreas, hitAt, moveObject, reframeObject, resizeObject, restack, snapMove, type HitArea } from './edit';
import type { PhotoOp } from './ops';

export interface CardObjectsProps {
  design: CardDesign;
  /** The display list last drawn (null before the first drawing). */
  result: RenderResult | null;
  /** A change; `live` while a drag runs (not an undo step yet). */
  onChange: (design: CardDesign, live: boolean) => void;
  /** Framing: dragging and arrow keys move the selected photo inside its frame. */
  framing?: boolean;
  children: ReactNode;
}

let measureCtx: CanvasRenderingContext2D | null = null;
const measure = () => canvasMeasure((measureCtx ??= document.createElement('canvas').getContext('2d')!), cssFont);

const TEXT_LIKE = new Set(['title', 'kicker', 'bubble', 'made', 'signature', 'subtitle', 'name', 'scientific', 'altNames', 'place', 'date', 'num', 'shotOn', 'camera', 'focal', 'details', 'classLine', 'fact', 'serial', 'series', 'footer', 'iucn', 'bigNum', 'pts', 'ladder']);

interface Drag {
  obj: string;
  mode: 'move' | 'resize' | 'frame';
  x0: number;
  y0: number;
  start: CardDesign;
  box: Rect;
}

export function CardObjects({ design, result, onChange, framing = false, children }: CardObjectsProps) {
  const { t } = useTranslation();
  const host = useRef<HTMLDivElement | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [guides, setGuides] = useState<{ x: number[]; y: number[] }>({ x: [], y: [] });
  const drag = useRef<Drag | null>(null);
  const areas = useMemo<HitArea[]>(() => (result ? hitAreas(result.ops, measure(), design) : []), [result, design]);
  const order = areas.map((a) => a.obj);
  const W = result?.W ?? 1;
  const H = result?.H ?? 1;
  const sel = areas.find((a) => a.obj === selected) ?? null;
  // Named like the layers list; added objects by their kind.
  const nameOf = (obj: string) => {
    const added = design.objects.added.find((a) => a.id === obj);
    const key = 'share.object.' + (added ? added.kind : obj.replace(/^slot\d+$/, 'slot'));
    return t(key, { n: obj.replace(/\D/g, ''), defaultValue: obj });
  };

  useEffect(() => {
    if (selected && result && !areas.some((a) => a.obj === selected)) setSelected(null);
  }, [areas, selected, result]);

  const toCard = (e: { clientX: number; clientY: number }) => {
    const r = host.current!.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / r.width) * W, y: ((e.clientY - r.top) / r.height) * H, k: W / r.width };
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (!result) return;
    const p = toCard(e);
    const handle = (e.target as HTMLElement).dataset.handle === 'resize';
    const obj = handle ? selected : hitAt(areas, p.x, p.y, drag.current ? null : selected && sel && p.x >= sel.box.x && p.x <= sel.box.x + sel.box.w ? selected : null);
    setSelected(obj);
    if (!obj) return;
    const box = areas.find((a) => a.obj === obj)!.box;
    drag.current = { obj, mode: handle ? 'resize' : framing && photoOf(obj) ? 'frame' : 'move', x0: p.x, y0: p.y, start: design, box };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };

  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const p = toCard(e);
    let dx = p.x - d.x0;
    let dy = p.y - d.y0;
    if (d.mode === 'frame') {
      const moved = reframeBy(d.start, d.obj, dx, dy);
      if (moved) onChange(moved, true);
      return;
    }
    if (d.mode === 'resize') {
      onChange(resizeObject(d.start, d.obj, d.box, { x: d.box.x, y: d.box.y, w: d.box.w + dx, h: d.box.h + dy }, W, H, TEXT_LIKE.has(d.obj) || design.objects.added.some((a) => a.id === d.obj && a.kind !== 'image' && a.kind !== 'map' && a.kind !== 'shape')), true);
      return;
    }
    const moved = { ...d.box, x: d.box.x + dx, y: d.box.y + dy };
    const snap = snapMove(moved, areas.filter((a) => a.obj !== d.obj).map((a) => a.box), W, H, 6 * p.k);
    dx += snap.dx;
    dy += snap.dy;
    setGuides(snap.guides);
    onChange(moveObject(d.start, d.obj, dx / W, dy / H), true);
  };

  /** The photo operation of an object and its picture's size, when it has one. */
  function photoOf(obj: string): { op: PhotoOp; pic: { w: number; h: number } } | null {
    const op = result?.ops.find((o): o is PhotoOp => o.kind === 'photo' && o.obj === obj && o.pic.kind === 'photo');
    const pic = op && op.pic.kind === 'photo' ? result?.pictures[op.pic.index] : null;
    return op && pic ? { op, pic } : null;
  }

  function reframeBy(base: CardDesign, obj: string, dx: number, dy: number): CardDesign | null {
    const p = photoOf(obj);
    if (!p) return null;
    const start = base.objects.overrides[obj]?.frame ?? { fx: p.op.fx ?? 0.5, fy: p.op.fy ?? 0.5, zoom: p.op.zoom ?? 1 };
    return reframeObject(base, obj, p.pic, p.op, start, dx / p.op.w, dy / p.op.h);
  }

  const onPointerUp = () => {
    if (drag.current && drag.current.start !== design) onChange(design, false);
    drag.current = null;
    setGuides({ x: [], y: [] });
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Tab') {
      const next = cycleSelection(areas, selected, e.shiftKey);
      if (next) {
        e.preventDefault();
        setSelected(next);
      }
      return;
    }
    if (!selected) return;
    const step = arrowStep(e.key, e.shiftKey, W, H);
    if (step && !mod) {
      e.preventDefault();
      const framed = framing ? reframeBy(design, selected, step[0] * W, step[1] * H) : null;
      onChange(framed ?? moveObject(design, selected, step[0], step[1]), false);
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      onChange(hideObject(design, selected), false);
      setSelected(null);
    } else if (mod && (e.key === 'd' || e.key === 'D')) {
      e.preventDefault();
      const copy = duplicateObject(design, selected, order);
      if (copy) onChange(copy, false);
    } else if (mod && (e.key === ']' || e.key === '[' || e.key === '}' || e.key === '{')) {
      e.preventDefault();
      const up = e.key === ']' || e.key === '}';
      onChange(restack(design, order, selected, e.shiftKey ? (up ? 'front' : 'back') : up ? 'up' : 'down'), false);
    } else if (e.key === 'Escape') setSelected(null);
  };

  const pct = (v: number, of: number) => (v / of) * 100 + '%';
  return (
    <div
      ref={host}
      className="share-objects"
      tabIndex={0}
      role="application"
      aria-label={t('share.stage.label')}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown}
      style={{ position: 'relative', touchAction: 'none' }}
    >
      {children}
      {sel && (
        <div className="share-object-box" style={{ position: 'absolute', left: pct(sel.box.x, W), top: pct(sel.box.y, H), width: pct(sel.box.w, W), height: pct(sel.box.h, H), outline: '2px solid var(--accent, #E8B04B)', pointerEvents: 'none' }}>
          <span data-handle="resize" className="share-object-handle" style={{ position: 'absolute', right: -6, bottom: -6, width: 12, height: 12, background: 'var(--accent, #E8B04B)', pointerEvents: 'auto', cursor: 'nwse-resize' }} />
        </div>
      )}
      {guides.x.map((x) => <div key={'x' + x} className="share-guide" style={{ position: 'absolute', left: pct(x, W), top: 0, bottom: 0, width: 1, background: '#3DDC97', pointerEvents: 'none' }} />)}
      {guides.y.map((y) => <div key={'y' + y} className="share-guide" style={{ position: 'absolute', top: pct(y, H), left: 0, right: 0, height: 1, background: '#3DDC97', pointerEvents: 'none' }} />)}
      <div aria-live="polite" className="sr-only" style={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clipPath: 'inset(50%)' }}>
        {selected ? t('share.stage.selected', { name: nameOf(selected) }) : ''}
      </div>
    </div>
  );
}
