// The typefaces of the share cards: 19 faces shipped with the page, each in a Latin and a Latin
// Extended file, registered once per page before the first card is drawn. A face that fails to
// load is skipped and the canvas falls back along the family's stack.

export type TitleFace = 'montserrat' | 'anton' | 'playfair' | 'caveat';
export type TextFace = TitleFace | 'inter' | 'serif';

interface Face {
  family: string;
  pkg: string;
  weight: number;
  style: 'normal' | 'italic';
}

const face = (family: string, pkg: string, weight: number, style: 'normal' | 'italic' = 'normal'): Face => ({ family, pkg, weight, style });

/** The embedded faces (each shipped as two files, latin and latin-ext). */
export const CARD_FACES: Face[] = [
  ...[300, 400, 500].flatMap((w) => [face('Inter Tight', 'inter-tight', w), face('Inter Tight', 'inter-tight', w, 'italic')]),
  face('Inter Tight', 'inter-tight', 600, 'italic'),
  face('Inter Tight', 'inter-tight', 700),
  face('Inter Tight', 'inter-tight', 800),
  face('Montserrat', 'montserrat', 800),
  face('Montserrat', 'montserrat', 800, 'italic'),
  face('Instrument Serif', 'instrument-serif', 400),
  face('Instrument Serif', 'instrument-serif', 400, 'italic'),
  face('Caveat', 'caveat', 700),
  face('Playfair Display', 'playfair-display', 800),
  face('Playfair Display', 'playfair-display', 800, 'italic'),
  face('Cormorant Garamond', 'cormorant-garamond', 500),
  face('Cormorant Garamond', 'cormorant-garamond', 500, 'italic'),
  face('Anton', 'anton', 400),
];

export const SUBSETS = {
  latin:
    'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
  'latin-ext':
    'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
} as const;

// Exactly the shipped faces: a broader pattern would ship every weight of the packages.
const FILES = import.meta.glob(
  [
    '/node_modules/@fontsource/inter-tight/files/inter-tight-latin{,-ext}-{300,400,500}-{normal,italic}.woff2',
    '/node_modules/@fontsource/inter-tight/files/inter-tight-latin{,-ext}-600-italic.woff2',
    '/node_modules/@fontsource/inter-tight/files/inter-tight-latin{,-ext}-{700,800}-normal.woff2',
    '/node_modules/@fontsource/montserrat/files/montserrat-latin{,-ext}-800-{normal,italic}.woff2',
    '/node_modules/@fontsource/instrument-serif/files/instrument-serif-latin{,-ext}-400-{normal,italic}.woff2',
    '/node_modules/@fontsource/caveat/files/caveat-latin{,-ext}-700-normal.woff2',
    '/node_modules/@fontsource/playfair-display/files/playfair-display-latin{,-ext}-800-{normal,italic}.woff2',
    '/node_modules/@fontsource/cormorant-garamond/files/cormorant-garamond-latin{,-ext}-500-{normal,italic}.woff2',
    '/node_modules/@fontsource/anton/files/anton-latin{,-ext}-400-normal.woff2',
  ],
  {
    query: '?url',
    import: 'default',
    eager: true,
  },
) as Record<string, string>;

export interface FontFile {
  family: string;
  weight: number;
  style: 'normal' | 'italic';
  subset: keyof typeof SUBSETS;
  url: string;
}

/** The 38 files to register; `files` maps a file name to its address (tests and the bench pass their own). */
export function cardFontFiles(files: Record<string, string> = FILES): FontFile[] {
  const byName = new Map(Object.entries(files).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), url]));
  const out: FontFile[] = [];
  for (const f of CARD_FACES)
    for (const subset of Object.keys(SUBSETS) as (keyof typeof SUBSETS)[]) {
      const url = byName.get(`${f.pkg}-${subset}-${f.weight}-${f.style}.woff2`);
      if (url) out.push({ family: f.family, weight: f.weight, style: f.style, subset, url });
    }
  return out;
}

let ready: Promise<void> | null = null;

/** Registers the card faces once per page and waits for all of them; failures are skipped. */
export function loadCardFonts(files?: Record<string, string>): Promise<void> {
  if (typeof FontFace === 'undefined' || typeof document === 'undefined') return Promise.resolve();
  ready ??= Promise.all(
    cardFontFiles(files).map(async (f) => {
      try {
        const ff = new FontFace(f.family, `url(${f.url})`, { weight: String(f.weight), style: f.style, unicodeRange: SUBSETS[f.subset] });
        document.fonts.add(await ff.load());
      } catch {
        // A missing face draws in the family's fallback.
      }
    }),
  ).then(() => undefined);
  return ready;
}

/** Family stacks with their fallbacks. */
export const STACKS = {
  inter: '"Inter Tight", system-ui, sans-serif',
  montserrat: 'Montserrat, "Inter Tight", system-ui, sans-serif',
  anton: 'Anton, "Inter Tight", system-ui, sans-serif',
  playfair: '"Playfair Display", Georgia, serif',
  caveat: 'Caveat, "Inter Tight", cursive',
  serif: '"Instrument Serif", Georgia, serif',
  cormorant: '"Cormorant Garamond", Georgia, serif',
  mono: 'ui-monospace, "DejaVu Sans Mono", monospace',
} as const;
export type Stack = keyof typeof STACKS;

/** A title face at its own weight, with the cap height the layouts centre it by. */
export const TITLE_FACES: Record<TitleFace, { stack: Stack; weight: number; cap: number }> = {
  montserrat: { stack: 'montserrat', weight: 800, cap: 0.7 },
  anton: { stack: 'anton', weight: 400, cap: 0.86 },
  playfair: { stack: 'playfair', weight: 800, cap: 0.75 },
  caveat: { stack: 'caveat', weight: 700, cap: 0.72 },
};

/** A font as the display list keeps it. */
export interface CardFont {
  stack: Stack;
  weight: number;
  size: number;
  italic?: boolean;
}

/** The face a user's font choice names ("inter": Inter Tight 500, "serif": Instrument Serif 400, title faces at their weights). */
export function chosenFont(name: string, size: number): CardFont {
  if (name === 'serif') return { stack: 'serif', weight: 400, size };
  const title = TITLE_FACES[name as TitleFace];
  return title ? { stack: title.stack, weight: title.weight, size } : { stack: 'inter', weight: 500, size };
}

/** The italic form: the same font in italic, except Anton and Caveat, which turn to Instrument Serif italic 400. */
export function italicOf(font: CardFont): CardFont {
  if (font.stack === 'anton' || font.stack === 'caveat') return { stack: 'serif', weight: 400, size: font.size, italic: true };
  return { ...font, italic: true };
}

export const cssFont = (f: CardFont) => `${f.italic ? 'italic ' : ''}${f.weight} ${Math.max(1, Math.round(f.size * 100) / 100)}px ${STACKS[f.stack]}`;
