// The catalogue that slides up over the home: the wheel and its snap, the pull back down, the
// shell's handle on it, and the idle mark of its button.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { setHomeCatalogueHandler, useShellState } from '../app/shellState';
import type { HomeView } from './prefs';
import type { Selection } from './selection';
import { catalogueOpen, easeInOutCubic, OPEN_MS, pull, pullReleases, rubberBand, snapTarget, SNAP_AFTER_MS, wheelProgress, type PullGesture } from './slide';

export function useCatalogueSlide(setSelState: Dispatch<SetStateAction<Selection>>, view: HomeView) {
  // --- catalogue slide ---------------------------------------------------------------------------
  const [progress, setProgress] = useState(0);
  const progressRef = useRef(0);
  progressRef.current = progress;
  const snapTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const animation = useRef(0);
  const animateTo = (target: number, ms = 280) => {
    cancelAnimationFrame(animation.current);
    const from = progressRef.current;
    const t0 = performance.now();
    const step = () => {
      const f = Math.min(1, (performance.now() - t0) / ms);
      setProgress(from + (target - from) * easeInOutCubic(f));
      if (f < 1) animation.current = requestAnimationFrame(step);
    };
    animation.current = requestAnimationFrame(step);
  };
  const scheduleSnap = () => {
    if (snapTimer.current) clearTimeout(snapTimer.current);
    snapTimer.current = setTimeout(() => {
      const target = snapTarget(progressRef.current);
      if (target !== progressRef.current) animateTo(target);
    }, SNAP_AFTER_MS);
  };
  const onDashboardWheel = (e: React.WheelEvent) => {
    if (progressRef.current >= 1 || e.deltaY === 0) return;
    if ((e.target as HTMLElement).closest?.('.home-search, .home-band, .home-families, .timeline')) return;
    setProgress(wheelProgress(progressRef.current, e.deltaY));
    scheduleSnap();
  };
  const catalogueBox = useRef<HTMLDivElement>(null);
  const pullState = useRef<PullGesture | null>(null);
  const [rubber, setRubber] = useState(0);
  const onCatalogueWheel = (e: React.WheelEvent) => {
    const box = catalogueBox.current?.querySelector('.catalogue-scroll, [data-scroll]') ?? catalogueBox.current;
    if (progressRef.current < 1 || e.deltaY >= 0 || (box && box.scrollTop > 0)) {
      if (progressRef.current < 1 && progressRef.current > 0) {
        setProgress(wheelProgress(progressRef.current, e.deltaY));
        scheduleSnap();
      }
      return;
    }
    const now = performance.now();
    pullState.current = pull(pullState.current, e.deltaY, now);
    if (pullReleases(pullState.current)) {
      setProgress(wheelProgress(progressRef.current, e.deltaY));
      scheduleSnap();
    } else setRubber(rubberBand(pullState.current.pulled));
    if (snapTimer.current) clearTimeout(snapTimer.current);
    snapTimer.current = setTimeout(() => {
      setRubber(0);
      const target = snapTarget(progressRef.current);
      if (target !== progressRef.current) animateTo(target);
    }, SNAP_AFTER_MS);
  };
  const openCatalogue = (v: 'species' | 'photos', family?: string) => {
    if (family) setSelState((s) => (s.fams.includes(family) ? s : { ...s, fams: [...s.fams, family] }));
    setCatalogueMode(v);
    animateTo(1, OPEN_MS);
  };
  const [catalogueMode, setCatalogueMode] = useState<'species' | 'photos'>('photos');
  const catalogueShown = catalogueOpen(progress);
  // The shell knows whether the catalogue is open and the grid view shown, and can open or close the catalogue.
  useEffect(() => useShellState.setState({ homeCatalogueOpen: catalogueShown }), [catalogueShown]);
  useEffect(() => useShellState.setState({ homeGridView: view === 'grid' }), [view]);
  const catalogueHandler = useRef<(open: boolean) => void>(() => undefined);
  catalogueHandler.current = (open) => (open ? openCatalogue(catalogueMode) : animateTo(0, OPEN_MS));
  useEffect(() => {
    setHomeCatalogueHandler((open) => catalogueHandler.current(open));
    return () => (setHomeCatalogueHandler(null), useShellState.setState({ homeCatalogueOpen: false, homeGridView: false }));
  }, []);
  useEffect(() => () => (cancelAnimationFrame(animation.current), snapTimer.current && clearTimeout(snapTimer.current), undefined), []);

  // Five seconds without input mark the catalogue button idle.
  const [idle, setIdle] = useState(false);
  useEffect(() => {
    let timer = setTimeout(() => setIdle(true), 5000);
    const wake = () => {
      setIdle(false);
      clearTimeout(timer);
      timer = setTimeout(() => setIdle(true), 5000);
    };
    const events = ['pointermove', 'wheel', 'keydown'] as const;
    events.forEach((n) => window.addEventListener(n, wake, { passive: true }));
    return () => (clearTimeout(timer), events.forEach((n) => window.removeEventListener(n, wake)));
  }, []);
  return { progress, onDashboardWheel, catalogueBox, rubber, onCatalogueWheel, openCatalogue, catalogueMode, catalogueShown, idle };
}
