// Which photos a set card shows, and in which order: by default the set's first photos; the user
// picks and unpicks photos, drops one onto a slot of the card, or brings one in from the library.
// On the trip card the photos come from the trip's stages: a dropped photo becomes a stage's hero
// or the rarest species' picture, and photos can be left out of the trip altogether.
import type { Shot } from '../collection/shots';
import type { DrawOp } from './render/ops';
import type { Track } from '../trips/tripFacts';
import { tripFacts, tripStages } from './stories/trip';

export interface SetChoice {
  /** The photos picked, in their order; empty: the set's first photos. */
  chosen: string[];
  /** Photos brought in from outside the target (the library picker). */
  extra: string[];
  /** Trip card: stage number → its hero photo. */
  heroes: Record<string, string>;
  /** Trip card: the rarest species' picture (the inset). */
  rarest: string | null;
  /** Trip card: photos left out of the trip (the trip story leaves them out too). */
  tripOut: string[];
}

export const MAX_CHOSEN = 200;
export const MAX_TRIP_OUT = 2000;
/** The trip card shows at most this many stages. */
export const TRIP_CARD_STAGES = 6;

export const emptyChoice = (): SetChoice => ({ chosen: [], extra: [], heroes: {}, rarest: null, tripOut: [] });

const keys = (v: unknown, max: number): string[] => (Array.isArray(v) ? [...new Set(v.filter((k): k is string => typeof k === 'string' && k.length > 0))].slice(0, max) : []);

/** The choice kept with a share project (its `set` member), read back. */
export function readChoice(v: unknown): SetChoice {
  if (typeof v !== 'object' || v === null) return emptyChoice();
  const o = v as Record<string, unknown>;
  const heroes: Record<string, string> = {};
  if (typeof o.heroes === 'object' && o.heroes !== null) for (const [n, k] of Object.entries(o.heroes)) if (typeof k === 'string' && k) heroes[n] = k;
  return { chosen: keys(o.chosen, MAX_CHOSEN), extra: keys(o.extra, MAX_CHOSEN), heroes, rarest: typeof o.rarest === 'string' && o.rarest ? o.rarest : null, tripOut: keys(o.tripOut, MAX_TRIP_OUT) };
}

/** The photos shown, as keys: the picked ones that still exist, else the first `count` of the pool. */
export function shownKeys(pool: string[], c: SetChoice, count: number): string[] {
  const out = new Set(c.tripOut);
  const known = new Set(pool);
  const list = c.chosen.length ? c.chosen.filter((k) => known.has(k)) : pool;
  return list.filter((k) => !out.has(k)).slice(0, count);
}

/** A click: unpicks a shown photo (never the last one), picks another while there is room. */
export function togglePick(c: SetChoice, pool: string[], key: string, count: number): SetChoice {
  const shown = shownKeys(pool, c, count);
  if (shown.includes(key)) return shown.length > 1 ? { ...c, chosen: shown.filter((k) => k !== key) } : c;
  if (shown.length >= count || !pool.includes(key)) return c;
  return { ...c, chosen: [...shown, key], tripOut: c.tripOut.filter((k) => k !== key) };
}

/**
 * A photo dropped onto slot `slot`: it takes that place in the order. A photo already shown
 * changes places with the slot's; another one replaces it (or joins the end past the last slot).
 */
export function dropOnSlot(c: SetChoice, pool: string[], key: string, slot: number, count: number): SetChoice {
  const list = shownKeys(pool, c, count);
  const from = list.indexOf(key);
  if (from === slot) return c;
  if (slot >= list.length) {
    if (from >= 0) list.splice(from, 1);
    else if (list.length >= count) return c;
    list.push(key);
  } else if (from >= 0) [list[from], list[slot]] = [list[slot]!, list[from]!];
  else list[slot] = key;
  return { ...withPhoto(c, pool, key), chosen: list };
}

/** Keyboard reordering: the shown photo moves `by` places (the photo there takes its place). */
export function moveBy(c: SetChoice, pool: string[], key: string, by: number, count: number): SetChoice {
  const at = shownKeys(pool, c, count).indexOf(key);
  const to = at + by;
  if (at < 0 || to < 0 || to >= shownKeys(pool, c, count).length) return c;
  return dropOnSlot(c, pool, key, to, count);
}

/** A photo from outside the pool is kept among the extras; a photo left out of the trip comes back. */
function withPhoto(c: SetChoice, pool: string[], key: string): SetChoice {
  const extra = pool.includes(key) || c.extra.includes(key) ? c.extra : [...c.extra, key].slice(-MAX_CHOSEN);
  return { ...c, extra, tripOut: c.tripOut.filter((k) => k !== key) };
}

/** Back to the set's first photos (and the trip's own heroes); photos left out stay out. */
export const resetChoice = (c: SetChoice): SetChoice => ({ ...c, chosen: [], heroes: {}, rarest: null });

/** Leaves a photo out of the trip, or takes it back; a photo left out leads no stage and is no inset. */
export function toggleTripOut(c: SetChoice, key: string): SetChoice {
  if (c.tripOut.includes(key)) return { ...c, tripOut: c.tripOut.filter((k) => k !== key) };
  const heroes = Object.fromEntries(Object.entries(c.heroes).filter(([, k]) => k !== key));
  return { ...c, tripOut: [...c.tripOut, key].slice(-MAX_TRIP_OUT), chosen: c.chosen.filter((k) => k !== key), heroes, rarest: c.rarest === key ? null : c.rarest };
}

/** The photo index a slot object draws ("photo" is the first, "slot3" the fourth); null for others. */
export function slotIndex(obj: string): number | null {
  if (obj === 'photo') return 0;
  const m = /^slot(\d+)$/.exec(obj);
  return m ? Number(m[1]) : null;
}

export interface TripCard {
  /** The stage heroes in stage order, then the inset's picture. */
  photos: Shot[];
  stages: { index: number; place: string; photo: number; photos: number }[];
  rarest?: { name: string; photo: number };
}

/** The trip's photos without those the user left out of it. */
export function tripKept(shots: Shot[], c: SetChoice): Shot[] {
  const out = new Set(c.tripOut);
  return out.size ? shots.filter((s) => !out.has(s.lrId)) : shots;
}

/**
 * The trip card's photos: the trip's stages (photos left out of the trip removed), each led by
 * the hero the user dropped on it or the best photo of the stage; all stages when six or fewer,
 * else the six with the most photos, in stage order; then the rarest species' picture.
 */
export function tripCard(shots: Shot[], track: Track | null | undefined, c: SetChoice, extra: Shot[] = []): TripCard {
  const out = new Set(c.tripOut);
  const kept = tripKept(shots, c);
  const byKey = new Map([...kept, ...extra.filter((s) => !out.has(s.lrId))].map((s) => [s.lrId, s]));
  const stages = tripStages(kept, track ?? null)
    .map((st) => ({ st, hero: byKey.get(c.heroes[String(st.number)] ?? '') ?? st.hero }))
    .filter((x): x is { st: (typeof x)['st']; hero: Shot } => !!x.hero);
  // Photos without a date or a stop make no stages: the card then shows the trip's first photos.
  if (!stages.length) return { photos: kept.slice(0, TRIP_CARD_STAGES), stages: [] };
  const shown = stages.length <= TRIP_CARD_STAGES ? stages : [...stages].sort((a, b) => b.st.photos - a.st.photos || a.st.number - b.st.number).slice(0, TRIP_CARD_STAGES).sort((a, b) => a.st.number - b.st.number);
  const photos = shown.map((x) => x.hero);
  const card: TripCard = { photos, stages: shown.map((x, i) => ({ index: x.st.number, place: x.st.place, photo: i, photos: x.st.photos })) };
  const rare = tripFacts({}, kept, stages.map((x) => x.st)).rarest;
  if (rare) {
    photos.push(byKey.get(c.rarest ?? '') ?? rare.pic);
    card.rarest = { name: rare.name, photo: photos.length - 1 };
  }
  return card;
}

/** Where a photo lands on the card: a photo slot (by the index of the photo it draws) or the trip card's inset. */
export type DropPlace = number | 'inset';

/** A photo dropped on the trip card: on a stage's picture it leads that stage, on the inset it is the rarest species' picture. */
export function dropOnTrip(c: SetChoice, card: TripCard, pool: string[], key: string, at: DropPlace): SetChoice {
  if (at === 'inset') return card.rarest ? { ...withPhoto(c, pool, key), rarest: key } : c;
  const stage = card.stages.find((st) => st.photo === at);
  if (!stage) return c;
  return { ...withPhoto(c, pool, key), heroes: { ...c.heroes, [String(stage.index)]: key } };
}

/** The topmost photo slot or inset under a point of the card; null elsewhere. */
export function slotAt(ops: DrawOp[], x: number, y: number): DropPlace | null {
  for (let i = ops.length - 1; i >= 0; i--) {
    const op = ops[i]!;
    if (op.kind !== 'photo' || op.pic.kind !== 'photo' || (op.obj !== 'inset' && slotIndex(op.obj) === null)) continue;
    if (x >= op.x && x <= op.x + op.w && y >= op.y && y <= op.y + op.h) return op.obj === 'inset' ? 'inset' : op.pic.index;
  }
  return null;
}
