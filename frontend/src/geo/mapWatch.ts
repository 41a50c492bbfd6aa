// Watches the vector map come up and writes each step as a client trace line; when it has not
// loaded 8 s after the start the caller switches to the simple map.
export const MAP_LOAD_TIMEOUT_MS = 8000;
const TRACED_ERRORS = 6;

export interface MapEvents {
  on(event: string, listener: (e: MapErrorEvent) => void): unknown;
}

export interface MapErrorEvent {
  error?: { message?: string; status?: number } | null;
  sourceId?: string;
}

export function webglState(): string {
  try {
    const c = document.createElement('canvas');
    if (c.getContext('webgl2')) return 'webgl2';
    const gl = c.getContext('webgl') as WebGLRenderingContext | null;
    if (!gl) return 'AUCUN CONTEXTE WEBGL';
    return 'webgl1 (' + String(gl.getParameter(gl.RENDERER)).slice(0, 40) + ')';
  } catch (err) {
    return 'webgl a levé: ' + String(err);
  }
}

export function errorLine(n: number, e: MapErrorEvent): string {
  const message = String(e.error?.message ?? e.error ?? '').slice(0, 160);
  return 'erreur #' + n + ' source=' + (e.sourceId ?? '-') + ' status=' + (e.error?.status ?? '-') + ' : ' + message;
}

/** Traces the map's steps; `fallback` runs once when no load came in time. Returns the stop. */
export function watchMapLoad(map: MapEvents, trace: (line: string) => void, fallback: () => void, timeoutMs = MAP_LOAD_TIMEOUT_MS): () => void {
  let loaded = false;
  let styled = false;
  let errors = 0;
  map.on('styledata', () => {
    if (styled) return;
    styled = true;
    trace('map: styledata (le style est arrivé)');
  });
  map.on('load', () => {
    if (loaded) return;
    loaded = true;
    clearTimeout(timer);
    trace('map: load ✔ — le fond est en place');
  });
  map.on('error', (e) => {
    errors += 1;
    if (errors <= TRACED_ERRORS) trace('map: ' + errorLine(errors, e));
  });
  const timer = setTimeout(() => {
    if (loaded) return;
    trace('map: AUCUN load après ' + Math.round(timeoutMs / 1000) + ' s → repli (' + errors + ' erreur(s) vues)');
    fallback();
  }, timeoutMs);
  return () => clearTimeout(timer);
}
