// Where the band of blocks sits beside the chosen places: the family column's width, the globe's
// free part, the band's side and gap, its shyness near other points and the blocks it folds.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { GlobeAnchors } from '../globe/Globe';
import { facing, viewProjection } from '../globe/globeModel';
import { bandEnd, crossOffset, foldStep, lineMeetsBlock, narrowLatch, neighbourGap, placeBand, pointsNearBox, stripsShown, type FoldKind, type Pt, type Side } from './bandPlacement';
import { bandNarrow, familyNarrow, familySize, familyWidth } from './layout';
import type { Selection } from './selection';
import type { PlaceRow } from './textSearch';

/** The timeline's height at the foot of the home until measured; 0 while it shows no date. */
const TIMELINE_H = 150;
/** The globe's height: the home's, less the timeline's. */
export const globeHeight = (h: number, timelineH = TIMELINE_H) => Math.max(200, h - timelineH);

export interface BandLayoutInput {
  size: { w: number; h: number };
  g: number;
  compact: boolean;
  poseRef: RefObject<{ rotate: [number, number]; k: number; open: number }>;
  poseShown: number;
  chosen: string[];
  sel: Selection;
  allPlaces: PlaceRow[];
  band: PlaceRow[];
  spinning: boolean;
  flat: boolean;
  catalogueShown: boolean;
  globeView: boolean;
}

export function useBandLayout({ size, g, compact, poseRef, poseShown, chosen, sel, allPlaces, band, spinning, flat, catalogueShown, globeView }: BandLayoutInput) {
  // --- layout and band -----------------------------------------------------------------------------
  const [famNarrowState, setFamNarrowState] = useState(false);
  const famNarrow = familyNarrow(size.w, g, famNarrowState);
  useEffect(() => setFamNarrowState(famNarrow), [famNarrow]);
  const famW = familyWidth(famNarrow, g);
  const [timelineH, setTimelineH] = useState(TIMELINE_H);
  const headerH = compact ? 70 : 114;
  const famLevel = familySize(size.h - headerH - timelineH);
  const X = bandEnd(size.w, compact, famW);
  // In the flat view the band also turns narrow once its gear row runs past its end (see the latch below).
  const [narrowSince, setNarrowSince] = useState<number | null>(null);
  const narrowBand = bandNarrow(X) || narrowSince !== null;
  const globeH = globeHeight(size.h, timelineH);
  // The globe frames and opens its flat view in the part the family column leaves free.
  const globeSafe = useMemo(() => ({ x: 0, y: 0, w: Math.max(300, size.w - famW - 32), h: Math.max(300, globeH) }), [size.w, famW, globeH]);

  // The globe tells where the chosen and other points sit after each draw; until it has, they are projected here from its pose.
  const [anchors, setAnchors] = useState<GlobeAnchors | null>(null);
  const chosenPoints: Pt[] = useMemo(() => {
    if (anchors) return anchors.chosen;
    const p = poseRef.current;
    const proj = viewProjection(p.rotate, p.k, size.w, globeH);
    const names = chosen.length ? chosen : sel.place ? [sel.place] : [];
    return names
      .map((n) => allPlaces.find((x) => x.place === n))
      .filter((x): x is PlaceRow => !!x && facing(p.rotate, x.lon, x.lat))
      .map((x) => proj([x.lon, x.lat]))
      .filter((xy): xy is [number, number] => !!xy)
      .map(([x, y]) => ({ x, y }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anchors, poseShown, chosen, sel.place, allPlaces, size.w, globeH]);
  const otherPoints: Pt[] = useMemo(() => {
    if (anchors) return anchors.onScreen;
    const p = poseRef.current;
    const proj = viewProjection(p.rotate, p.k, size.w, globeH);
    const skip = new Set(chosen.length ? chosen : sel.place ? [sel.place] : []);
    return band
      .filter((x) => !skip.has(x.place) && facing(p.rotate, x.lon, x.lat))
      .map((x) => proj([x.lon, x.lat]))
      .filter((xy): xy is [number, number] => !!xy && xy[0] >= 0 && xy[1] >= 0 && xy[0] <= size.w && xy[1] <= globeH)
      .map(([x, y]) => ({ x, y }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [anchors, poseShown, chosen, sel.place, band, size.w, globeH]);

  const bandBox = useRef<HTMLDivElement>(null);
  const [bandHeight, setBandHeight] = useState<number | null>(null);
  const [cross, setCross] = useState(10);
  const [bandBlocks, setBandBlocks] = useState<{ top: number; height: number }[]>([]);
  const [shy, setShy] = useState(false);
  useLayoutEffect(() => {
    const el = bandBox.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      if (!el.classList.contains('is-shy')) setBandHeight(el.offsetHeight);
      const blocks = [...el.querySelectorAll<HTMLElement>(':scope > .home-band-block:not(.is-strips)')].map((b) => ({ top: b.offsetTop, height: b.offsetHeight }));
      setCross(crossOffset(blocks));
      setBandBlocks((was) => (JSON.stringify(was) === JSON.stringify(blocks) ? was : blocks));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [globeView]);
  const previousSide = useRef<Side | null>(null);
  const [gap, setGap] = useState(34);
  const placed = placeBand({
    W: size.w,
    H: size.h,
    g,
    compact,
    flat,
    narrow: narrowBand,
    familyWidth: famW,
    timelineHeight: timelineH,
    headerBottom: headerH,
    chosen: chosenPoints,
    home: anchors?.home ?? null,
    first: anchors?.first ?? null,
    flatBottom: anchors?.flatBottom ?? null,
    bandPlaces: band.length,
    chosenCount: chosen.length,
    countriesOnly: sel.ctrys.length > 0 && sel.place === null,
    measuredHeight: bandHeight,
    cross,
    gap,
    previous: previousSide.current,
    blocks: bandBlocks,
  });
  previousSide.current = placed.side;
  const anchorName = chosen[0] ?? sel.place ?? '';
  useEffect(() => setGap(34), [anchorName]);
  // Settled 280 ms after the last relayout: clear the neighbours, grow shy near other points.
  useEffect(() => {
    const timer = setTimeout(() => {
      if (spinning) return;
      if (placed.side === 'left' || placed.side === 'right') {
        const anchorX = placed.side === 'left' ? Math.min(...chosenPoints.map((p) => p.x), Infinity) : Math.max(...chosenPoints.map((p) => p.x), -Infinity);
        if (Number.isFinite(anchorX)) {
          // On the right the room ends before the family column, as the band does.
          const room = placed.side === 'left' ? anchorX - 36 - placed.width : Math.min(X, size.w - famW - 70) - anchorX - placed.width;
          setGap((gp) => neighbourGap({ previous: gp, anchorX, side: placed.side as 'left' | 'right', span: [placed.y, placed.y + (bandHeight ?? 160)], others: otherPoints, room, W: size.w }));
        }
      }
    }, 280);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [placed.x, placed.y, placed.side, otherPoints, spinning]);
  const near = !placed.shyEnds && !spinning && pointsNearBox(otherPoints, { x: placed.x, y: placed.y, w: placed.width, h: bandHeight ?? 160 });
  useEffect(() => {
    if (placed.shyEnds) return setShy(false);
    if (near === shy) return;
    const timer = setTimeout(() => setShy(near), 400);
    return () => clearTimeout(timer);
  }, [near, shy, placed.shyEnds]);

  // Compact layout: blocks fold one per placement while the band runs into the family column, and
  // unfold, the last folded first, once there is room again.
  const folded = useRef<string[]>([]);
  const foldHeights = useRef(new Map<string, number>());
  // Blocks folded because the band ran over its anchor line come back only once the line is gone.
  const foldedForLine = useRef(new Set<string>());
  const famBox = useRef<HTMLElement>(null);
  const timelineBox = useRef<HTMLDivElement>(null);
  // Without a date the timeline draws nothing and gives its band back to the globe.
  useLayoutEffect(() => {
    const el = timelineBox.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setTimelineH(el.offsetHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const stripsHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = bandBox.current;
    if (!el) return;
    // A folded block keeps the height it had, so that unfolding asks for that room.
    const blocks = [...el.querySelectorAll<HTMLElement>('[data-fold]')].map((b) => {
      const id = b.dataset.foldId ?? '';
      return { id, kind: b.dataset.fold as FoldKind, height: folded.current.includes(id) ? (foldHeights.current.get(id) ?? 0) : b.offsetHeight, el: b };
    });
    const famTop = famBox.current?.offsetTop ?? Infinity;
    const bottom = placed.y + (bandHeight ?? 160);
    const overLine = placed.crossY !== null && lineMeetsBlock(placed.crossY, placed.y, bandBlocks, 7);
    const lastFolded = folded.current[folded.current.length - 1];
    const held = placed.crossY !== null && lastFolded !== undefined && foldedForLine.current.has(lastFolded);
    const room = held ? -Infinity : famTop - 8 - bottom;
    const next = foldStep(blocks, folded.current, bottom > famTop - 8 || overLine, room, compact && !spinning);
    if (next !== folded.current) {
      blocks.forEach((b) => {
        if (folded.current.includes(b.id) || !next.includes(b.id)) return;
        foldHeights.current.set(b.id, b.height);
        if (overLine) foldedForLine.current.add(b.id);
      });
      for (const id of foldedForLine.current) if (!next.includes(id)) foldedForLine.current.delete(id);
      folded.current = next;
      blocks.forEach((b) => b.el.classList.toggle('is-folded', next.includes(b.id)));
    }

    // Species strips near the floor (the family column in the compact layout, the timeline in the flat view).
    const strips = el.querySelector<HTMLElement>(':scope > .is-strips');
    if (strips) {
      const floor = compact ? famTop : flat ? (timelineBox.current?.offsetTop ?? Infinity) : Infinity;
      const wasShown = !strips.classList.contains('is-strips-hidden');
      if (wasShown) stripsHeight.current = strips.offsetHeight;
      const containerBottom = placed.y + Math.max(0, ...bandBlocks.map((b) => b.top + b.height));
      const show = floor === Infinity || stripsShown(wasShown, { stripsBottom: placed.y + strips.offsetTop + strips.offsetHeight, containerBottom, lastHeight: stripsHeight.current, floor });
      if (show !== wasShown) strips.classList.toggle('is-strips-hidden', !show);
    }

    // Flat view: the band goes narrow while its gear row reaches past its end.
    const gear = el.querySelector<HTMLElement>(':scope > [data-fold=gear]');
    const gearRight = gear ? placed.x + gear.offsetLeft + gear.offsetWidth : null;
    const since = narrowLatch(narrowSince, { flat, catalogueOpen: catalogueShown, gearRight, X, W: size.w });
    if (since !== narrowSince) setNarrowSince(since);
  });
  return { famNarrow, famW, famLevel, narrowBand, globeH, globeSafe, setAnchors, bandBox, placed, shy, famBox, timelineBox };
}
