// Long page-side operations; the most recent one shows in the operation pill.
import { create } from 'zustand';

export interface Operation {
  id: number;
  labelKey: string;
  done: number;
  total?: number;
}

export const useOperations = create<{ stack: Operation[] }>(() => ({ stack: [] }));
let counter = 0;

export function beginOperation(labelKey: string, total?: number): number {
  const op: Operation = { id: ++counter, labelKey, done: 0, total };
  useOperations.setState((s) => ({ stack: [...s.stack, op] }));
  return op.id;
}

export function updateOperation(id: number, fields: { done?: number; total?: number }): void {
  useOperations.setState((s) => ({ stack: s.stack.map((o) => (o.id === id ? { ...o, ...fields } : o)) }));
}

export function endOperation(id: number): void {
  useOperations.setState((s) => ({ stack: s.stack.filter((o) => o.id !== id) }));
}

export function currentOperation(): Operation | undefined {
  const s = useOperations.getState().stack;
  return s[s.length - 1];
}

/** Nothing unless the total is known and above 1. */
export function visibleProgress(op: Operation): { done: number; total: number; fraction: number; pct: number } | null {
  if (op.total === undefined || op.total <= 1) return null;
  const done = Math.min(op.total, Math.max(0, op.done));
  const fraction = done / op.total;
  return { done, total: op.total, fraction, pct: Math.floor(fraction * 100) };
}
