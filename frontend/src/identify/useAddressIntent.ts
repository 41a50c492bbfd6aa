// The workspace's intents from the address (a focus, a session, filters, a source, a context set):
// each new one re-applies to the workspace's store.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import type { NavEntry } from '../nav/entry';
import { lookupContextSet } from '../nav/contextSets';
import { DEFAULT_QUEUE_FILTERS, isConfirmed, type StateFilter } from './queue';
import { openPhoto, setQueueSort, useWorkspace } from './workspaceStore';

export function useAddressIntent(entry: NavEntry) {
  const client = useQueryClient();
  // Intents from the address: each new one re-applies.
  const intentKey = JSON.stringify([entry.identifyFocus, entry.identifySession, entry.identifyFilters, entry.identifyCatalog, entry.identifyReset, entry.classFilter, entry.ctx, entry.ctxSelect, entry.ctxFocusLrId]);
  useEffect(() => {
    const patch: Partial<ReturnType<typeof useWorkspace.getState>> = {};
    if (entry.identifyReset) Object.assign(patch, { filters: DEFAULT_QUEUE_FILTERS, scope: null, sessionId: null, catalog: null });
    if (entry.classFilter) patch.filters = { ...(patch.filters ?? useWorkspace.getState().filters), classes: entry.classFilter, taxon: '' };
    if (entry.identifySession) Object.assign(patch, { sessionId: entry.identifySession.id, filters: { ...DEFAULT_QUEUE_FILTERS, state: 'all' as StateFilter } });
    if (entry.identifyCatalog) patch.catalog = entry.identifyCatalog.name;
    const f = entry.identifyFilters;
    if (f) {
      const base = patch.filters ?? useWorkspace.getState().filters;
      patch.filters = {
        ...base,
        state: f.status === 'validated' || f.status === 'all' || f.status === 'to_review' ? (f.status as StateFilter) : base.state,
        minConf: f.minConf ?? base.minConf,
        maxConf: f.maxConf ?? base.maxConf,
      };
      if (f.sort === 'high') setQueueSort({ key: 'confidence', dir: 'desc' });
      else if (f.sort === 'low') setQueueSort({ key: 'confidence', dir: 'asc' });
    }
    if (entry.identifyFocus) {
      const st = entry.identifyFocus.state;
      patch.filters = { ...DEFAULT_QUEUE_FILTERS, state: st ? (isConfirmed(st) ? 'validated' : 'to_review') : 'all' };
    }
    // A context set (a taxon, a selection, a collection) scopes the queue to its photos.
    const set = entry.ctx ? lookupContextSet(entry.ctx) : undefined;
    if (set) {
      Object.assign(patch, { scope: set.lrIds, sessionId: null, filters: { ...DEFAULT_QUEUE_FILTERS, state: 'all' as StateFilter } });
      if (entry.ctxSelect && set.lrIds.length >= 2) patch.selection = { keys: new Set(set.lrIds), anchor: set.lrIds[0] };
    } else if (entry.identifyReset || entry.classFilter || entry.identifySession) patch.scope = null;
    useWorkspace.setState(patch);
    const focus = entry.identifyFocus?.lrId ?? f?.focusLrId ?? entry.ctxFocusLrId ?? (set && entry.ctxSelect ? set.lrIds[0] : undefined);
    if (focus) openPhoto(focus);
    void client.invalidateQueries({ queryKey: ['detections-all'] });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [intentKey]);
}
