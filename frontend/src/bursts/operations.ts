// The burst operations: set the cover, pull a frame out, apply the cover's identification to
// every frame; cover and pull-out change every cached copy at once and can be undone.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';
import { apiCommand } from '../api/http';
import { beginOperation, endOperation } from '../data/operations';
import { optimisticDetectionPatch } from '../data/detectionQueue';
import { keyIs, refreshAfterDetectionChange } from '../data/invalidate';
import { followProgress } from '../identify/confirm';
import { indexOf, readStacks, STACKS_KEY, withCover, withoutMember, type BurstIndex, type StacksAnswer } from './stacks';

export type BurstOp = { op: 'cover'; key: string; previous: string; next: string } | { op: 'exclude'; photo: string };

export const stacksQuery = {
  queryKey: [STACKS_KEY],
  queryFn: ({ signal }: { signal?: AbortSignal }) => readStacks(signal),
  staleTime: 15_000,
  gcTime: 15_000,
};

/** The burst index the grids fold with; empty until "/stacks" answered. */
export function useBurstIndex(): BurstIndex {
  const q = useQuery(stacksQuery);
  return useMemo(() => indexOf(q.data), [q.data]);
}

function patchStacks(client: QueryClient, edit: (a: StacksAnswer) => StacksAnswer): void {
  for (const q of client.getQueryCache().findAll(keyIs(STACKS_KEY))) {
    const data = q.state.data as StacksAnswer | undefined;
    if (!data || data.failed !== null) continue;
    const next = edit(data);
    if (next !== data) client.setQueryData(q.queryKey, next);
  }
}

const invalidate = (client: QueryClient) => client.invalidateQueries(keyIs(STACKS_KEY));

/** Makes `next` the cover at once, then tells the back-end; answers the operation to record. */
export async function setCover(client: QueryClient, key: string, previous: string, next: string): Promise<BurstOp> {
  patchStacks(client, (a) => withCover(a, next));
  await apiCommand('/stacks/cover', { lr_id: next });
  await invalidate(client);
  return { op: 'cover', key, previous, next };
}

/** Takes a frame out of its burst at once, then tells the back-end. */
export async function pullOut(client: QueryClient, photo: string): Promise<BurstOp> {
  patchStacks(client, (a) => withoutMember(a, photo));
  await apiCommand('/stacks/exclude', { lr_ids: [photo], excluded: true });
  await invalidate(client);
  return { op: 'exclude', photo };
}

/** Undoes (or redoes) a burst operation: the message key of the change, or null when the back end refused it (the grouping is read again either way). */
export async function undoBurstOp(client: QueryClient, op: BurstOp, redo: boolean): Promise<string | null> {
  let answer;
  if (op.op === 'cover') {
    const cover = redo ? op.next : op.previous;
    patchStacks(client, (a) => withCover(a, cover));
    answer = await apiCommand('/stacks/cover', { lr_id: cover });
  } else {
    // Putting a frame back waits for the back-end's grouping; taking it out again is immediate.
    if (redo) patchStacks(client, (a) => withoutMember(a, op.photo));
    answer = await apiCommand('/stacks/exclude', { lr_ids: [op.photo], excluded: redo });
  }
  await invalidate(client);
  if (!answer.ok) return null;
  if (op.op === 'cover') return redo ? 'stacks.redoCover' : 'stacks.undoCover';
  return redo ? 'stacks.redoExclude' : 'stacks.undoExclude';
}

export interface ApplyAnswer {
  frames: number;
  validated: number;
  skipped: number;
  affected: number[];
  applied: { ids: number[]; species: string; taxonomy: string | null }[];
  /** Boxes of the other frames whose write failed. */
  notSaved: number;
  error: string | null;
}

export interface ApplyOutcome {
  answer: ApplyAnswer;
  /** The text key and its values. */
  key: string;
  values: Record<string, number>;
}

/** The message of an apply: not identified, failed, applied with or without skipped frames. */
export function applyMessage(a: ApplyAnswer): { key: string; values: Record<string, number> } {
  if (a.error === 'not_identified') return { key: 'stacks.notIdentified', values: {} };
  if (a.error) return { key: 'stacks.applyFailed', values: {} };
  if (a.notSaved > 0) return { key: 'stacks.appliedNotSaved', values: { count: a.notSaved, n: a.validated } };
  if (a.skipped > 0) return { key: 'stacks.appliedSkipped', values: { count: a.validated, k: a.skipped } };
  return { key: 'stacks.applied', values: { count: a.validated } };
}

function readApply(raw: Record<string, unknown> & { ok?: boolean; status: number }): ApplyAnswer {
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const error = typeof raw.error === 'string' && raw.error ? (raw.error === 'unreachable' ? 'network' : raw.error) : raw.ok === false ? 'HTTP ' + raw.status : null;
  const applied = Array.isArray(raw.applied)
    ? (raw.applied as { ids?: unknown; species?: unknown; taxonomy?: unknown }[])
        .filter((e) => e && Array.isArray(e.ids) && typeof e.species === 'string')
        .map((e) => ({ ids: (e.ids as unknown[]).filter((i): i is number => typeof i === 'number'), species: e.species as string, taxonomy: typeof e.taxonomy === 'string' ? e.taxonomy : null }))
    : [];
  return {
    frames: num(raw.frames),
    validated: num(raw.validated),
    skipped: num(raw.skipped),
    affected: Array.isArray(raw.affected) ? (raw.affected as unknown[]).filter((i): i is number => typeof i === 'number') : [],
    applied,
    notSaved: Array.isArray(raw.notSaved) ? raw.notSaved.length : 0,
    error,
  };
}

/**
 * Confirms every frame with the cover's identification. A cover known to carry no species is
 * answered "not_identified" without a request. `pending` marks the other frames meanwhile.
 */
export async function applyCover(
  client: QueryClient,
  burst: { members: string[]; cover: string },
  opts: { coverSpecies?: string | null; pending?: (keys: string[] | null) => void; withProgress?: boolean } = {},
): Promise<ApplyOutcome> {
  const others = burst.members.filter((m) => m !== burst.cover);
  if (opts.coverSpecies === null) {
    const answer: ApplyAnswer = { frames: 0, validated: 0, skipped: 0, affected: [], applied: [], notSaved: 0, error: 'not_identified' };
    return { answer, ...applyMessage(answer) };
  }
  opts.pending?.(others);
  const op = opts.withProgress ? beginOperation('stacks.applying', Math.max(1, burst.members.length - 1)) : 0;
  const stop = opts.withProgress ? followProgress(op) : () => undefined;
  try {
    const answer = readApply(await apiCommand('/stacks/apply', { lr_id: burst.cover }));
    if (!answer.error) {
      const changes = new Map<number, { state: string; validatedSpecies: string; validatedTaxonomy: string | null }>();
      for (const e of answer.applied) for (const id of e.ids) changes.set(id, { state: 'validated', validatedSpecies: e.species, validatedTaxonomy: e.taxonomy });
      if (changes.size) optimisticDetectionPatch(client, changes as never);
      await refreshAfterDetectionChange(client, { lrIds: others.length ? others : [burst.cover] });
      await invalidate(client);
    }
    return { answer, ...applyMessage(answer) };
  } finally {
    stop();
    if (op) endOperation(op);
    opts.pending?.(null);
  }
}
