// Opening the share-card designer from any screen. The designer registers itself here once it is
// part of the build; until then a request is refused and the caller says it is not available.

export interface ShareRequest {
  kind: 'scope';
  title: string;
  /** Photo-list addresses whose photos the cards are made of. */
  lists: string[];
}

type Opener = (r: ShareRequest) => void;
let designer: Opener | null = null;

export function registerShareDesigner(fn: Opener): () => void {
  designer = fn;
  return () => {
    if (designer === fn) designer = null;
  };
}

/** False when this build carries no designer. */
export function openShareDesigner(r: ShareRequest): boolean {
  if (!designer) return false;
  designer(r);
  return true;
}
