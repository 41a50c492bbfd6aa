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

export type AnyShareRequest = ShareRequest | PhotoShareRequest;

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
