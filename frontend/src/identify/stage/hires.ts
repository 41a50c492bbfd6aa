// Preparing high-resolution renderings ahead of navigation: which photos to ask, how many at
// once, when to give one up, and the plug-in's request when the local rendering falls short.
import { apiCommand, apiFetch } from '../../api/http';

export const HIRES_AHEAD = 8;
export const HIRES_MAX_TRIES = 4;
export const HIRES_GIVE_UP_MS = 90_000;
export const HIRES_RETRY_MS = 20_000;
export const HIRES_TIMEOUT_MS = 20_000;

interface Attempts {
  last: number;
  count: number;
  first: number;
}

export interface HiresPhoto {
  lrId: string;
  displayVersion?: number;
  lightroom: boolean;
}

export interface HiresDeps {
  now: () => number;
  post: (lrId: string, signal: AbortSignal) => Promise<{ ok?: boolean; lowRes?: boolean } | null>;
  requestFromPlugin: (lrId: string) => void;
  lightroomConnected: () => boolean;
  /** Called when a request ends or a give-up deadline passes: run `tick` again. */
  wake: (afterMs: number) => void;
  changed: () => void;
}

export const defaultHiresDeps = (wake: HiresDeps['wake'], changed: () => void, connected: () => boolean): HiresDeps => ({
  now: () => Date.now(),
  post: async (lrId, signal) => {
    const res = await apiFetch('/thumbnail/' + encodeURIComponent(lrId) + '/local-hires', { method: 'POST', body: {}, signal });
    return res.ok ? ((await res.json()) as { ok?: boolean; lowRes?: boolean }) : null;
  },
  requestFromPlugin: (lrId) => void apiCommand('/pending-action', { type: 'request_hires', lr_id: lrId }).catch(() => undefined),
  lightroomConnected: connected,
  wake,
  changed,
});

export class HiresScheduler {
  private attempts = new Map<string, Attempts>();
  private inflight = new Set<string>();
  // Answered with a full rendering: done, though the list still holds the old display version.
  private ready = new Set<string>();
  // Given up and already published, so that a deadline passing redraws the count once.
  private published = new Set<string>();
  constructor(private readonly deps: HiresDeps) {}

  givenUp(lrId: string): boolean {
    const a = this.attempts.get(lrId);
    if (!a) return false;
    return a.count >= HIRES_MAX_TRIES || this.deps.now() - a.first >= HIRES_GIVE_UP_MS;
  }

  /** A rendering came back: the best this photo has, whatever the list still says. */
  rendered(lrId: string): boolean {
    return this.ready.has(lrId);
  }

  loading(lrId: string): boolean {
    return this.inflight.has(lrId);
  }

  private stillWaiting(p: HiresPhoto): boolean {
    return !p.displayVersion && !this.ready.has(p.lrId) && !this.givenUp(p.lrId);
  }

  /** The photos still waiting for a rendering among the candidates. */
  waiting(photos: HiresPhoto[]): number {
    return photos.filter((p) => this.stillWaiting(p)).length;
  }

  /** Sends what may be sent now: `order` is the navigation order from the open photo on. */
  tick(order: HiresPhoto[], openId: string | null, batchRunning: boolean): void {
    const now = this.deps.now();
    const ahead = order.slice(0, batchRunning ? 1 : HIRES_AHEAD);
    const candidates = ahead.filter((p) => this.stillWaiting(p));
    const lapsed = ahead.filter((p) => this.givenUp(p.lrId) && !this.published.has(p.lrId));
    lapsed.forEach((p) => this.published.add(p.lrId));
    const openWaiting = candidates.some((p) => p.lrId === openId);
    const cap = openWaiting && !this.inflight.has(openId!) ? 1 : 2;
    const sorted = [...candidates].sort((a, b) => Number(b.lrId === openId) - Number(a.lrId === openId));
    let nearest = Infinity;
    let sent = false;
    for (const p of sorted) {
      const a = this.attempts.get(p.lrId);
      if (a) nearest = Math.min(nearest, a.first + HIRES_GIVE_UP_MS - now);
      // The next try is due by itself; one due now but held back by the cap follows an answer.
      if (a && !this.inflight.has(p.lrId) && now - a.last < HIRES_RETRY_MS) nearest = Math.min(nearest, a.last + HIRES_RETRY_MS - now);
      if (this.inflight.size >= cap) break;
      if (this.inflight.has(p.lrId)) continue;
      if (a && now - a.last < HIRES_RETRY_MS) continue;
      this.send(p);
      sent = true;
    }
    if (Number.isFinite(nearest)) this.deps.wake(Math.max(0, nearest) + 50);
    if (sent || lapsed.length) this.deps.changed();
  }

  private send(p: HiresPhoto): void {
    const now = this.deps.now();
    const a = this.attempts.get(p.lrId) ?? { last: now, count: 0, first: now };
    this.attempts.set(p.lrId, { ...a, last: now, count: a.count + 1 });
    this.inflight.add(p.lrId);
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), HIRES_TIMEOUT_MS);
    void this.deps
      .post(p.lrId, ctl.signal)
      .then(
        // A file's own original smaller than the size asked is as good as it gets: asking again
        // builds the same. A Lightroom photo may still get a larger preview from the plug-in.
        (answer) => answer?.ok === true && (!answer.lowRes || !p.lightroom),
        () => false,
      )
      .then((good) => {
        clearTimeout(timer);
        this.inflight.delete(p.lrId);
        if (good) this.ready.add(p.lrId);
        this.deps.changed();
        if (!good && p.lightroom && this.deps.lightroomConnected()) this.deps.requestFromPlugin(p.lrId);
        this.deps.wake(0);
      });
  }
}
