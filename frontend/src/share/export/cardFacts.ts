// The facts that give collector cards their points, asked for the photos the studio shows and
// kept for a minute per set of photos. Any failure (a 501 included) gives no facts.
import { apiFetch } from '../../api/http';
import type { Shot } from '../../collection/shots';

export const FACTORS = ['iucn', 'library', 'country', 'quality', 'size', 'first'] as const;
export type Factor = (typeof FACTORS)[number];
export const FACTS_TTL_MS = 60_000;

export interface CardFacts {
  points: number;
  factors: Partial<Record<Factor, number>>;
  /** Points per factor. */
  parts: Partial<Record<Factor, number>>;
  /** The factors in display order. */
  why: Factor[];
  /** Factors that could not be computed. */
  missing: Factor[];
}

/** A scientific name as the back-end reads it: capitalised genus, one or two lower-case epithets; else empty. */
export const binomial = (sci: string | null | undefined) => (sci && /^[A-Z][a-z]+(?: [a-z][a-z-]*){1,2}$/.test(sci.trim()) ? sci.trim() : '');

const isFactor = (v: unknown): v is Factor => (FACTORS as readonly unknown[]).includes(v);

function numbers(v: unknown): Partial<Record<Factor, number>> {
  const out: Partial<Record<Factor, number>> = {};
  if (!v || typeof v !== 'object') return out;
  for (const [k, n] of Object.entries(v)) if (isFactor(k) && typeof n === 'number' && Number.isFinite(n)) out[k] = n;
  return out;
}

/** One entry; null without positive points or without factors. */
export function factsOf(raw: unknown): CardFacts | null {
  if (!raw || typeof raw !== 'object') return null;
  const o = raw as Record<string, unknown>;
  const points = typeof o.points === 'number' && Number.isFinite(o.points) ? o.points : 0;
  const factors = numbers(o.factors);
  if (points <= 0 || !Object.keys(factors).length) return null;
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isFactor) : []);
  return { points, factors, parts: numbers(o.parts), why: list(o.why), missing: list(o.missing) };
}

export interface FactsPhoto {
  lrId: string;
  sci?: string | null;
}

/** A list entry as the request names it: its key and its species' scientific name. */
export const factsPhotoOf = (s: Shot): FactsPhoto => ({ lrId: s.lrId, sci: s.sci ?? s.speciesAll?.[0]?.sci ?? null });

/** The request's address: the keys, and the names in the same order when any is known. */
export function factsPath(photos: FactsPhoto[]): string {
  const ids = photos.map((p) => p.lrId).join(',');
  const sci = photos.map((p) => binomial(p.sci));
  let path = '/share/card-facts?ids=' + encodeURIComponent(ids);
  if (sci.some(Boolean)) path += '&sci=' + encodeURIComponent(sci.join('|'));
  return path;
}

const cache = new Map<string, { at: number; facts: Promise<Map<string, CardFacts>> }>();

export function readCardFacts(photos: FactsPhoto[], now: number = Date.now()): Promise<Map<string, CardFacts>> {
  if (!photos.length) return Promise.resolve(new Map());
  const key = photos.map((p) => p.lrId).join(',');
  const known = cache.get(key);
  if (known && now - known.at < FACTS_TTL_MS) return known.facts;
  const facts = (async () => {
    const out = new Map<string, CardFacts>();
    try {
      const res = await apiFetch(factsPath(photos));
      if (!res.ok) return out;
      const body = (await res.json()) as { facts?: unknown };
      if (body.facts && typeof body.facts === 'object') {
        for (const [id, raw] of Object.entries(body.facts)) {
          const f = factsOf(raw);
          if (f) out.set(id, f);
        }
      }
    } catch {
      /* no facts */
    }
    return out;
  })();
  cache.set(key, { at: now, facts });
  return facts;
}

export function resetCardFactsForTests(): void {
  cache.clear();
}
