// Navigation entries and their page-address form "#/<path>?<params>".

export const SCREENS = ['home', 'catalogue', 'collection', 'fieldtrip', 'settings', 'trips', 'shares', 'testbench'] as const;
export type Screen = (typeof SCREENS)[number];
export const CATALOGUE_MODES = ['photos', 'species', 'tol', 'bulk'] as const;
export type CatalogueMode = (typeof CATALOGUE_MODES)[number];
export type SortKey = 'recent' | 'high' | 'low';

export interface IdentifyFilters {
  minConf?: number;
  maxConf?: number;
  sort?: SortKey;
  status?: string;
  focusLrId?: string;
}

export interface NavEntry {
  screen: Screen;
  identify: boolean;
  classFilter?: string[];
  ctx?: string;
  ctxSelect?: boolean;
  ctxFocusLrId?: string;
  identifyFocus?: { lrId: string; state?: string };
  identifySession?: { id: number };
  identifyFilters?: IdentifyFilters;
  identifyCatalog?: { name: string | null };
  identifyReset?: boolean;
  catalogueMode: CatalogueMode;
  speciesDrill?: { sci: string; label: string };
  homeSnap?: string;
  /** The trip whose route the home globe shows. */
  homeTrip?: number;
}

export function defaultEntry(): NavEntry {
  return { screen: 'home', identify: false, catalogueMode: 'photos' };
}

export function makeEntry(fields: Partial<NavEntry> = {}): NavEntry {
  return { ...defaultEntry(), ...fields };
}

const enc = encodeURIComponent;

export function formatAddress(e: NavEntry): string {
  const path: string[] = [e.screen];
  if (e.screen === 'catalogue') {
    path.push(e.catalogueMode);
    if (e.speciesDrill) path.push(enc(e.speciesDrill.sci));
  }
  const p: [string, string][] = [];
  if (e.identify) p.push(['idn', '1']);
  if (e.classFilter && e.classFilter.length) p.push(['cls', e.classFilter.join(',')]);
  if (e.ctx) {
    p.push(['ctx', e.ctx]);
    if (e.ctxSelect) p.push(['ctxsel', '1']);
    if (e.ctxFocusLrId) p.push(['ctxf', e.ctxFocusLrId]);
  }
  if (e.identifyFocus) {
    p.push(['focus', e.identifyFocus.lrId]);
    if (e.identifyFocus.state) p.push(['fst', e.identifyFocus.state]);
  }
  if (e.identifySession) p.push(['ses', String(e.identifySession.id)]);
  if (e.identifyCatalog) p.push(['cat', e.identifyCatalog.name ?? '*']);
  if (e.identifyReset) p.push(['rst', '1']);
  if (e.homeSnap) p.push(['hs', e.homeSnap]);
  if (e.homeTrip !== undefined) p.push(['trip', String(e.homeTrip)]);
  const f = e.identifyFilters;
  if (f) {
    let any = false;
    if (f.minConf !== undefined) (p.push(['minc', String(f.minConf)]), (any = true));
    if (f.maxConf !== undefined) (p.push(['maxc', String(f.maxConf)]), (any = true));
    if (f.sort !== undefined) (p.push(['sort', f.sort]), (any = true));
    if (f.status !== undefined) (p.push(['st', f.status]), (any = true));
    if (f.focusLrId !== undefined) (p.push(['ff', f.focusLrId]), (any = true));
    if (!any) p.push(['flt', '1']);
  }
  const query = p.map(([k, v]) => k + '=' + enc(v)).join('&');
  return '#/' + path.join('/') + (query ? '?' + query : '');
}

function num(v: string | null): number | undefined {
  if (v === null || v.trim() === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Reads an address fragment ("#/..." or "/...") back into an entry. */
export function parseAddress(hash: string): NavEntry {
  let body = hash.startsWith('#') ? hash.slice(1) : hash;
  if (body.startsWith('/')) body = body.slice(1);
  const qi = body.indexOf('?');
  const pathText = qi < 0 ? body : body.slice(0, qi);
  const q = new URLSearchParams(qi < 0 ? '' : body.slice(qi + 1));
  const segs = pathText.split('/').filter((s) => s !== '');
  const e = defaultEntry();
  const screen = decode(segs[0] ?? '');
  e.screen = (SCREENS as readonly string[]).includes(screen) ? (screen as Screen) : 'home';
  if (e.screen === 'catalogue') {
    const mode = decode(segs[1] ?? '');
    e.catalogueMode = (CATALOGUE_MODES as readonly string[]).includes(mode) ? (mode as CatalogueMode) : 'photos';
    if (segs[2]) {
      const sci = decode(segs[2]);
      e.speciesDrill = { sci, label: sci };
    }
  }
  if (q.get('idn') === '1') e.identify = true;
  const cls = q.get('cls');
  if (cls) e.classFilter = cls.split(',').filter((c) => c !== '');
  const ctx = q.get('ctx');
  if (ctx) {
    e.ctx = ctx;
    if (q.get('ctxsel') === '1') e.ctxSelect = true;
    const ctxf = q.get('ctxf');
    if (ctxf) e.ctxFocusLrId = ctxf;
  }
  const focus = q.get('focus');
  if (focus) e.identifyFocus = q.get('fst') ? { lrId: focus, state: q.get('fst')! } : { lrId: focus };
  const ses = q.get('ses');
  if (ses && /^[0-9]+$/.test(ses)) e.identifySession = { id: Number(ses) };
  const cat = q.get('cat');
  if (cat !== null && cat !== '') e.identifyCatalog = { name: cat === '*' ? null : cat };
  if (q.get('rst') === '1') e.identifyReset = true;
  const hs = q.get('hs');
  if (hs) e.homeSnap = hs;
  const trip = q.get('trip');
  if (trip && /^[0-9]+$/.test(trip)) e.homeTrip = Number(trip);
  const filterKeys = ['minc', 'maxc', 'sort', 'st', 'ff'];
  if (filterKeys.some((k) => q.has(k)) || q.get('flt') === '1') {
    const f: IdentifyFilters = {};
    const minc = num(q.get('minc'));
    if (minc !== undefined) f.minConf = minc;
    const maxc = num(q.get('maxc'));
    if (maxc !== undefined) f.maxConf = maxc;
    const sort = q.get('sort');
    if (sort === 'recent' || sort === 'high' || sort === 'low') f.sort = sort;
    const st = q.get('st');
    if (st) f.status = st;
    const ff = q.get('ff');
    if (ff) f.focusLrId = ff;
    e.identifyFilters = f;
  }
  return e;
}

/** Badge text: the count, or "99+" above 99. */
export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}
