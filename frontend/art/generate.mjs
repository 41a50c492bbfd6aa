// Writes the SVG sources of the family pictures, badges, mascot and the program's icon into art/svg/
// (node art/generate.mjs), and the page's favicon.
// Colours come from the theme tokens, so the pictures follow the group colours of the page.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ANIMALS, BOX, WREN } from './animals.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const OUT = join(here, 'svg');

// Family name → the token of its colour and the badge's name.
export const FAMILIES = {
  birds: { token: '--c-birds', badge: 'bird' },
  mammals: { token: '--c-mammals', badge: 'mammal' },
  reptiles: { token: '--c-reptiles', badge: 'reptile' },
  insects: { token: '--c-insects', badge: 'insect' },
  sea: { token: '--c-aquatic', badge: 'aquatic' },
};

// Colours stay CSS texts (the tokens' own oklch values, mixed by color-mix): the browser that
// renders the pictures works them out.
const mix = (a, b, t) => `color-mix(in srgb, ${a}, ${b} ${Math.round(t * 100)}%)`;
const WHITE = '#ffffff';
const BLACK = '#000000';

function tokenColours() {
  const css = readFileSync(join(here, '../src/theme/tokens.css'), 'utf8');
  const out = {};
  for (const [name, f] of Object.entries(FAMILIES)) {
    const m = css.match(new RegExp(`${f.token}:\\s*([^;]+);`));
    if (!m) throw new Error(`the theme has no ${f.token}`);
    out[name] = m[1].trim();
  }
  return out;
}

const PAPER = '#f4efe4';
const NIGHT = '#101113';
const INK = '#221f1b';
const LIGHT_INK = '#ece6d9';

/** The four picture styles: ground, ink, and what fills the animal under its hatching. */
function styles(colour) {
  return {
    bw: { ground: [PAPER, mix(PAPER, '#d1c7b3', 0.5)], ink: INK, fill: PAPER },
    gradient: { ground: [mix(colour, WHITE, 0.62), mix(colour, WHITE, 0.08)], ink: INK, fill: mix(colour, WHITE, 0.8) },
    'dark-bw': { ground: [mix(NIGHT, WHITE, 0.07), NIGHT], ink: LIGHT_INK, fill: mix(NIGHT, WHITE, 0.05) },
    'dark-gradient': { ground: [mix(NIGHT, colour, 0.55), mix(NIGHT, colour, 0.12)], ink: LIGHT_INK, fill: mix(NIGHT, colour, 0.22) },
  };
}

/** Hatching patterns in the drawing's own units; `k` widens them where the picture is drawn small. */
function patterns(ink, k) {
  const p = (id, gap, w, angle) =>
    `<pattern id="${id}" patternUnits="userSpaceOnUse" width="${gap * k}" height="${gap * k}" patternTransform="rotate(${angle})">` +
    `<line x1="0" y1="${(gap * k) / 2}" x2="${gap * k}" y2="${(gap * k) / 2}" stroke="${ink}" stroke-width="${w * k}"/></pattern>`;
  return p('hatch', 5.5, 0.9, -35) + p('cross', 4, 1.1, 40) + p('ground-hatch', 4.5, 1, 0) + p('scale-hatch', 3.2, 0.9, -35);
}

/** The animal drawn in ink: filled outline, body hatching, shadow cross-hatching, details. */
function animal(a, ink, fill, k, prefix, w = BOX.w, h = BOX.h) {
  const shapeEl = (d) => (d.startsWith('<') ? d : `<path d="${d}"/>`);
  const shapes = a.shapes.map(shapeEl).join('');
  const stroke = `stroke="${ink}" stroke-linejoin="round" stroke-linecap="round"`;
  const mirrored = (ds) => (a.mirrorDetails ? ds.map((d) => `<path d="${d}" transform="translate(400 0) scale(-1 1)"/>`).join('') : '');
  let out = `<clipPath id="${prefix}body">${shapes}</clipPath><clipPath id="${prefix}shade">${shapeEl(a.shade)}</clipPath>`;
  if (a.ground) {
    out += `<path d="${a.ground}" fill="url(#ground-hatch)"/><path d="${a.ground}" fill="none" ${stroke} stroke-width="${1.6 * k}"/>`;
  }
  if (a.groundLines.length) out += `<g fill="none" ${stroke} stroke-width="${1.1 * k}">${a.groundLines.map((d) => `<path d="${d}"/>`).join('')}</g>`;
  out += `<g fill="${fill}">${shapes}</g>`;
  out += `<g clip-path="url(#${prefix}body)"><rect x="0" y="0" width="${w}" height="${h}" fill="url(#hatch)" opacity="0.8"/>`;
  out += `<g clip-path="url(#${prefix}shade)"><rect x="0" y="0" width="${w}" height="${h}" fill="url(#cross)"/></g>`;
  if (a.scales) out += scales(ink, k);
  out += '</g>';
  out += `<g fill="none" ${stroke} stroke-width="${1.3 * k}">${a.details.map((d) => `<path d="${d}"/>`).join('')}${mirrored(a.details)}</g>`;
  out += `<g fill="none" ${stroke} stroke-width="${2.4 * k}">${shapes}</g>`;
  out += (a.dots ?? []).map(([x, y, r]) => `<circle cx="${x}" cy="${y}" r="${r}" fill="${ink}"/>`).join('');
  out += (a.rings ?? []).map(([x, y, r]) => `<circle cx="${x}" cy="${y}" r="${r}" fill="none" ${stroke} stroke-width="${1.2 * k}"/>`).join('');
  return out;
}

/** Rows of scale arcs over the fish's flank. */
function scales(ink, k) {
  let d = '';
  for (let row = 0; row < 7; row++) {
    const y = 110 + row * 14;
    for (let x = 140 + (row % 2) * 9; x < 300; x += 18) d += `M${x} ${y} a9 9 0 0 0 18 0 `;
  }
  return `<path d="${d}" fill="none" stroke="${ink}" stroke-width="${0.9 * k}" opacity="0.85"/>`;
}

const svg = (w, h, body) => `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">${body}</svg>\n`;

/** A family picture of 474 × 336: a plate with a double rule round the animal. */
function familyPicture(a, st) {
  const W = 474, H = 336;
  const ground = `<linearGradient id="ground" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${st.ground[0]}"/><stop offset="1" stop-color="${st.ground[1]}"/></linearGradient>`;
  const rule = `<rect x="9" y="9" width="${W - 18}" height="${H - 18}" fill="none" stroke="${st.ink}" stroke-width="2"/><rect x="15" y="15" width="${W - 30}" height="${H - 30}" fill="none" stroke="${st.ink}" stroke-width="0.8"/>`;
  const s = 1.1;
  const tx = (W - BOX.w * s) / 2, ty = (H - BOX.h * s) / 2;
  return svg(W, H, `<defs>${ground}${patterns(st.ink, 1)}</defs><rect width="${W}" height="${H}" fill="url(#ground)"/>${rule}<g transform="translate(${tx} ${ty}) scale(${s})">${animal(a, st.ink, st.fill, 1, 'a-')}</g>`);
}

/** A round badge: a medal in the group's colour with a beaded rim and the animal in ink. */
function badge(a, colour, size) {
  const c = size / 2, R = size * 0.48;
  const k = size < 200 ? 1.8 : 1.15;
  const s = (size * 0.86) / BOX.w;
  const tx = c - BOX.cx * s, ty = c - BOX.cy * s + size * 0.02;
  const face = `<radialGradient id="face" cx="0.38" cy="0.32" r="0.75"><stop offset="0" stop-color="${mix(colour, WHITE, 0.7)}"/><stop offset="1" stop-color="${mix(colour, WHITE, 0.05)}"/></radialGradient>`;
  const rim = `<circle cx="${c}" cy="${c}" r="${R}" fill="${mix(colour, BLACK, 0.45)}"/><circle cx="${c}" cy="${c}" r="${R * 0.9}" fill="url(#face)" stroke="${INK}" stroke-width="${size / 120}"/><circle cx="${c}" cy="${c}" r="${R * 0.95}" fill="none" stroke="${mix(colour, WHITE, 0.55)}" stroke-width="${size / 160}" stroke-dasharray="${size / 80} ${size / 110}"/>`;
  return svg(size, size, `<defs>${face}${patterns(INK, k)}<clipPath id="disc"><circle cx="${c}" cy="${c}" r="${R * 0.9}"/></clipPath></defs>${rim}<g clip-path="url(#disc)"><g transform="translate(${tx} ${ty}) scale(${s})">${animal(a, INK, mix(colour, WHITE, 0.78), k, 'b-')}</g></g>`);
}

/** The eyeless mascot on a clear ground: a warm brown wren engraved in dark ink. */
function mascot() {
  const brown = '#b07a4a';
  const a = { ...WREN, ground: null, groundLines: [], dots: [] };
  const patternsWren = patterns('#2a1a10', 1.3);
  const body = animal(a, '#2a1a10', brown, 1.3, 'm-', 512, 512);
  // A pale chest and the wren's pale brow over where the eye goes.
  const chest = `<clipPath id="chest"><path d="${WREN.shapes[1]}"/></clipPath><radialGradient id="pale"><stop offset="0.5" stop-color="#f0dcbc" stop-opacity="0.6"/><stop offset="1" stop-color="#f0dcbc" stop-opacity="0"/></radialGradient><g clip-path="url(#chest)"><ellipse cx="150" cy="380" rx="130" ry="100" fill="url(#pale)"/></g>`;
  const brow = `<path d="M120 236 C170 200 300 196 392 228" fill="none" stroke="#f0dcbc" stroke-width="14" stroke-linecap="round"/><path d="M120 236 C170 200 300 196 392 228" fill="none" stroke="#2a1a10" stroke-width="1.6" stroke-dasharray="3 9"/>`;
  const eyeRing = `<circle cx="${WREN.eye.x}" cy="${WREN.eye.y}" r="${WREN.eye.r + 5}" fill="#2a1a10"/>`;
  return svg(512, 512, `<defs>${patternsWren}</defs>${body}${chest}${brow}${eyeRing}`);
}

/**
 * The program's icon: a wren on a twig seen through a lens, on a dark forest tile. Broad shapes
 * only, so that it still reads at 16 pixels.
 */
function icon(width, height) {
  const tile = `<linearGradient id="tile" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#24463c"/><stop offset="1" stop-color="#0f1f1b"/></linearGradient>`;
  const glass = `<radialGradient id="glass" cx="0.4" cy="0.34" r="0.8"><stop offset="0" stop-color="#f4ead8"/><stop offset="0.7" stop-color="#d8e6d5"/><stop offset="1" stop-color="#a9c7b4"/></radialGradient>`;
  const lens = `<clipPath id="lens"><circle cx="128" cy="128" r="84"/></clipPath>`;
  const bird =
    // Tail cocked up, round body, head and beak: one silhouette.
    `<path d="M106 130 Q84 104 66 72 Q74 58 90 64 Q106 92 124 118 Z" fill="#6b4326"/>` +
    `<path d="M76 80 L88 74 M84 94 L96 88" stroke="#3f2715" stroke-width="4" stroke-linecap="round"/>` +
    `<ellipse cx="130" cy="146" rx="48" ry="38" fill="#9a6236"/>` +
    `<circle cx="166" cy="114" r="26" fill="#9a6236"/>` +
    `<path d="M186 104 L214 114 L187 121 Z" fill="#3a2414"/>` +
    // Pale throat and breast, the darker wing finely barred, the pale brow over the eye.
    `<path d="M160 132 Q180 144 170 166 Q156 184 128 184 Q162 166 160 132 Z" fill="#e8c89a"/>` +
    `<path d="M94 140 Q108 116 146 126 Q150 152 122 168 Q98 166 94 140 Z" fill="#6b4326"/>` +
    `<path d="M108 132 Q114 142 110 152 M122 128 Q128 140 124 154 M136 130 Q141 142 136 156" fill="none" stroke="#3f2715" stroke-width="3.5" stroke-linecap="round"/>` +
    `<path d="M146 102 Q166 90 188 102" fill="none" stroke="#f1dfbf" stroke-width="5" stroke-linecap="round"/>` +
    `<circle cx="172" cy="112" r="5" fill="#1a110a"/>` +
    // Legs and the twig.
    `<path d="M122 180 L118 200 M140 180 L144 200" stroke="#3a2414" stroke-width="5" stroke-linecap="round"/>` +
    `<path d="M40 204 Q128 190 220 206" fill="none" stroke="#4a2f1b" stroke-width="10" stroke-linecap="round"/>`;
  const body =
    `<defs>${tile}${glass}${lens}</defs>` +
    `<rect x="8" y="8" width="240" height="240" rx="56" fill="url(#tile)"/>` +
    `<circle cx="128" cy="128" r="100" fill="#0a1512"/>` +
    `<circle cx="128" cy="128" r="96" fill="none" stroke="#5fc292" stroke-width="12"/>` +
    `<circle cx="128" cy="128" r="84" fill="url(#glass)"/>` +
    `<g clip-path="url(#lens)">${bird}</g>` +
    // The glint of the glass.
    `<path d="M72 96 A64 64 0 0 1 112 62" fill="none" stroke="#ffffff" stroke-width="7" stroke-linecap="round" opacity="0.55"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 256 256">${body}</svg>\n`;
}

export function pictures() {
  const colours = tokenColours();
  const out = {};
  for (const [name, f] of Object.entries(FAMILIES)) {
    const st = styles(colours[name]);
    for (const style of ['bw', 'gradient', 'dark-bw', 'dark-gradient']) out[`fam-${style}-${name}`] = familyPicture(ANIMALS[name], st[style]);
    for (const size of [120, 240]) out[`fam-badge-${f.badge}-${size}`] = badge(ANIMALS[name], colours[name], size);
  }
  out['wrenlo-mascot-eyeless'] = mascot();
  out['wrenlo-icon'] = icon(256, 256);
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  mkdirSync(OUT, { recursive: true });
  const all = pictures();
  for (const [name, text] of Object.entries(all)) writeFileSync(join(OUT, name + '.svg'), text);
  // The page's own icon, the same drawing as a vector the browser scales to its tab.
  writeFileSync(join(here, '../public/favicon.svg'), icon(32, 32));
  console.log(`wrote ${Object.keys(all).length} pictures to ${OUT}`);
}
