// The Lightroom count audit a bug report may run first: started once, then followed each second.
import { apiFetch } from '../api/http';

export type AuditState = { kind: 'idle' } | { kind: 'running' } | { kind: 'done'; checked: number; divergent: number } | { kind: 'noLightroom' } | { kind: 'failed' };

export const AUDIT_TRIES = 300;
export const AUDIT_EVERY_MS = 1000;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function runAudit(): Promise<AuditState> {
  try {
    const start = await apiFetch('/audit/counts/start', { method: 'POST', body: {} });
    if (start.status === 409) return { kind: 'noLightroom' };
    if (!start.ok) return { kind: 'failed' };
    for (let i = 0; i < AUDIT_TRIES; i++) {
      await pause(AUDIT_EVERY_MS);
      const res = await apiFetch('/audit/counts');
      if (!res.ok) continue;
      const a = (await res.json()) as { failed?: boolean; done?: boolean; speciesChecked?: number; speciesDivergent?: number };
      if (a?.failed) return { kind: 'failed' };
      if (a?.done) return { kind: 'done', checked: a.speciesChecked ?? 0, divergent: a.speciesDivergent ?? 0 };
    }
    return { kind: 'failed' };
  } catch {
    return { kind: 'failed' };
  }
}
