// Opening the share-card designer from any screen. The designer registers itself here once it is
// part of the build; until then a request is refused and the caller says it is not available.

export interface ShareRequest {
  kind: 'scope';
  title: string;
  /** Photo-list addresses whose photos the cards are made of. */
  lists: string[];
}

/** One photo, with a design to open directly when the caller has one in mind. */
export interface PhotoShareRequest {
  kind: 'photo';
  lrId: string;
  template?: string;
}

/** A trip, with what the trips list already knows of it (the studio reads its photos and track). */
export interface TripShareRequest {
  kind: 'trip';
  trip: { id: number; name?: string | null; place?: string | null; start?: string | null; end?: string | null };
}

export type AnyShareRequest = ShareRequest | PhotoShareRequest | TripShareRequest;

type Opener = (r: AnyShareRequest) => void;
let designer: Opener | null = null;

export function registerShareDesigner(fn: Opener): () => void {
  designer = fn;
  return () => {
    if (designer === fn) designer = null;
  };
}

/** False when this build carries no designer. */
export function openShareDesigner(r: AnyShareRequest): boolean {
  if (!designer) return false;
  designer(r);
  return true;
}

/** The studio's request for a listed trip. */
export function tripShareRequest(trip: { id: number; name: string; place: string; start: string; end: string }): TripShareRequest {
  return { kind: 'trip', trip: { id: trip.id, name: trip.name, place: trip.place, start: trip.start, end: trip.end } };
}
