// Keeps the home selection and the timeline's period in step with the catalogue's filters, both ways.
import { useEffect, useRef, type Dispatch, type SetStateAction } from 'react';
import { setFilters, useExplorer } from '../explorer/store';
import type { Filters } from '../explorer/filters';
import { setPeriod, useTimelinePeriod } from '../timeline/period';
import type { Selection } from './selection';

export function useFilterSync(sel: Selection, setSelState: Dispatch<SetStateAction<Selection>>, filters: Filters) {
  // The period lives in the catalogue's filters; the timeline tells its own and follows the others.
  const timelinePeriod = useTimelinePeriod();
  useEffect(() => {
    if (timelinePeriod.by !== 'timeline') return;
    const f = useExplorer.getState().filters;
    if (f.dateFrom !== timelinePeriod.dateFrom || f.dateTo !== timelinePeriod.dateTo) setFilters({ dateFrom: timelinePeriod.dateFrom, dateTo: timelinePeriod.dateTo });
  }, [timelinePeriod.dateFrom, timelinePeriod.dateTo, timelinePeriod.by]);
  useEffect(() => {
    const p = useTimelinePeriod.getState();
    if (p.dateFrom !== filters.dateFrom || p.dateTo !== filters.dateTo) setPeriod(filters.dateFrom, filters.dateTo);
  }, [filters.dateFrom, filters.dateTo]);

  // Families, places and gear are kept in step with the catalogue's filters, both ways.
  const lastSync = useRef('');
  useEffect(() => {
    const where = [...sel.ctrys, ...(sel.place !== null ? [sel.place] : [])];
    const lens = sel.gears.filter((x) => x.startsWith('lens:')).map((x) => x.slice(5));
    const camera = sel.gears.filter((x) => x.startsWith('cameraModel:')).map((x) => x.slice(12));
    const next: Partial<Filters> = { groupSel: [...sel.fams].sort(), placeSel: [...where].sort(), lensSel: [...lens].sort().join('|'), cameraSel: [...camera].sort().join('|') };
    const key = JSON.stringify(next);
    if (key === lastSync.current) return;
    const f = useExplorer.getState().filters;
    const now = JSON.stringify({ groupSel: [...f.groupSel].sort(), placeSel: [...f.placeSel].sort(), lensSel: f.lensSel.split('|').filter(Boolean).sort().join('|'), cameraSel: f.cameraSel.split('|').filter(Boolean).sort().join('|') });
    lastSync.current = key;
    if (now !== key) setFilters(next);
  }, [sel]);
  useEffect(() => {
    const f = filters;
    const fams = [...f.groupSel].sort();
    const gears = [...f.lensSel.split('|').filter(Boolean).map((l) => 'lens:' + l), ...f.cameraSel.split('|').filter(Boolean).map((c) => 'cameraModel:' + c)].sort();
    const key = JSON.stringify({ groupSel: fams, placeSel: [...f.placeSel].sort(), lensSel: f.lensSel.split('|').filter(Boolean).sort().join('|'), cameraSel: f.cameraSel.split('|').filter(Boolean).sort().join('|') });
    if (key === lastSync.current) return;
    lastSync.current = key;
    setSelState((s) => {
      const where = [...s.ctrys, ...(s.place !== null ? [s.place] : [])].sort();
      const places = [...f.placeSel].sort();
      const samePlaces = where.join('|') === places.join('|');
      return { fams, gears, ctrys: samePlaces ? s.ctrys : places.length === 1 ? [] : places, place: samePlaces ? s.place : places.length === 1 ? places[0]! : null };
    });
  }, [filters.groupSel, filters.placeSel, filters.lensSel, filters.cameraSel]);
}
