// The confirm action a screen lends the quick look for the photos of its own list: confirmed from
// the preview, such a photo goes through that screen's own confirmation (its thresholds, its undo
// history) rather than the grid's.
import { useEffect, useRef } from 'react';

export interface LentOutcome {
  key: string;
  values: Record<string, unknown>;
  clearSelection: boolean;
}

export type LentConfirm = (lrId: string, species: string | null) => Promise<LentOutcome>;

interface Lender {
  owns: (lrId: string) => boolean;
  confirm: LentConfirm;
}

let lender: Lender | null = null;

/** The lent confirm action for the photo, or null when no open screen lists it. */
export function lentConfirmFor(lrId: string): LentConfirm | null {
  return lender?.owns(lrId) ? lender.confirm : null;
}

/** Lends the action while the caller is mounted; the latest `owns` and `confirm` are used. */
export function useLendConfirm(owns: (lrId: string) => boolean, confirm: LentConfirm): void {
  const latest = useRef({ owns, confirm });
  latest.current = { owns, confirm };
  useEffect(() => {
    const mine: Lender = { owns: (k) => latest.current.owns(k), confirm: (k, s) => latest.current.confirm(k, s) };
    lender = mine;
    return () => {
      if (lender === mine) lender = null;
    };
  }, []);
}
