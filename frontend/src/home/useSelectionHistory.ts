// The home's steps in the app history: each settled selection is recorded, and an address naming
// a recorded one restores it.
import { useEffect, useRef, type Dispatch, type SetStateAction } from 'react';
import { useExplorer } from '../explorer/store';
import type { NavEntry } from '../nav/entry';
import { patch, pushFromCurrent } from '../nav/history';
import { useTimelinePeriod } from '../timeline/period';
import { identity, snapshot, storeSnapshot, type Snapshot } from './history';
import type { Selection } from './selection';

const pushHomeStep = (key: string) => pushFromCurrent((e) => ({ ...e, homeSnap: key }));

export function useSelectionHistory({ sel, months, filters, query, species, entry, setSelState }: Snapshot & { entry: NavEntry; setSelState: Dispatch<SetStateAction<Selection>> }) {
  // --- selection history ---------------------------------------------------------------------------
  const state: Snapshot = { sel, months, filters, query, species };
  const stateId = identity(state);
  const lastRecorded = useRef<string | null>(null);
  const ownSnap = useRef<string | null>(null);
  const graceUntil = useRef(0);
  const pointerDown = useRef(false);
  useEffect(() => {
    const down = () => (pointerDown.current = true);
    const up = () => (pointerDown.current = false);
    window.addEventListener('pointerdown', down);
    window.addEventListener('pointerup', up);
    return () => (window.removeEventListener('pointerdown', down), window.removeEventListener('pointerup', up));
  }, []);
  const restore = (s: Snapshot) => {
    setSelState(s.sel);
    useExplorer.setState({ filters: s.filters, query: s.query, species: s.species });
    if (s.months) useTimelinePeriod.setState({ months: s.months });
  };
  useEffect(() => {
    const snap = entry.homeSnap;
    // Our own record coming back through the address restores nothing.
    if (snap && snap === ownSnap.current) return;
    const known = snapshot(snap);
    if (!snap || !known) {
      const key = storeSnapshot(state);
      lastRecorded.current = stateId;
      ownSnap.current = key;
      patch({ homeSnap: key });
      return;
    }
    if (identity(known) !== stateId) {
      restore(known);
      lastRecorded.current = identity(known);
      graceUntil.current = Date.now() + 700;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry.homeSnap]);
  const typedChange = useRef(query);
  useEffect(() => {
    if (stateId === lastRecorded.current) return;
    const wait = typedChange.current !== query ? 500 : 120;
    typedChange.current = query;
    let timer: ReturnType<typeof setTimeout>;
    const record = () => {
      if (pointerDown.current) return void (timer = setTimeout(record, 120));
      if (stateId === lastRecorded.current) return;
      const key = storeSnapshot(state);
      lastRecorded.current = stateId;
      ownSnap.current = key;
      if (Date.now() < graceUntil.current) patch({ homeSnap: key });
      else pushHomeStep(key);
    };
    timer = setTimeout(record, wait);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stateId]);
}
