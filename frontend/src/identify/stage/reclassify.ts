// The candidates of boxes shown by a lowered threshold: asked once per photo and threshold,
// half a second after the threshold settles.
import { needsReclassify } from './boxes';
import type { DetectionRow } from '../queue';

export const RECLASSIFY_DELAY_MS = 500;

export function reclassifyTrigger(send: (lrId: string, minConf: number) => void) {
  const sent = new Set<string>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    update(lrId: string | null, dets: DetectionRow[], threshold: number): void {
      if (timer) clearTimeout(timer);
      timer = null;
      if (!lrId || !needsReclassify(dets, threshold)) return;
      const key = lrId + '|' + threshold;
      if (sent.has(key)) return;
      timer = setTimeout(() => {
        timer = null;
        sent.add(key);
        send(lrId, threshold / 100);
      }, RECLASSIFY_DELAY_MS);
    },
    stop(): void {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}
