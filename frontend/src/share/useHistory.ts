// The share history as a screen sees it: the local copy at once, then the back-end's, and again
// after every change.
import { useEffect, useState } from 'react';
import { hasHistory, localHistory, onHistoryChange, readHistory, type HistoryDocument } from './history';

export function useShareHistory(): { doc: HistoryDocument; reload: () => Promise<void> } {
  const [doc, setDoc] = useState<HistoryDocument>(localHistory);
  const reload = async () => setDoc(await readHistory());
  useEffect(() => {
    let live = true;
    void readHistory().then((d) => live && setDoc(d));
    const off = onHistoryChange((d) => live && setDoc(d));
    return () => {
      live = false;
      off();
    };
  }, []);
  return { doc, reload };
}

/** Whether the sidebar offers the Shares screen: once anything was saved or shared. */
export function useHasShareHistory(): boolean {
  return hasHistory(useShareHistory().doc);
}
