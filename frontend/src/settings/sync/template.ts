// Field templates: literal text with tokens written "{id}". The editor works on parts (text or
// token); two text parts never touch and empty ones are dropped.
export type Part = { kind: 'text'; text: string } | { kind: 'token'; id: string };

export const partLength = (p: Part): number => (p.kind === 'text' ? p.text.length : p.id.length + 2);

/** Merges neighbouring texts and drops empty ones. */
export function normalise(parts: Part[]): Part[] {
  const out: Part[] = [];
  for (const p of parts) {
    if (p.kind === 'text') {
      if (!p.text) continue;
      const last = out[out.length - 1];
      if (last?.kind === 'text') out[out.length - 1] = { kind: 'text', text: last.text + p.text };
      else out.push(p);
    } else out.push(p);
  }
  return out;
}

/**
 * A word in braces is a token only when it is a known id; any other braced word and any stray
 * brace stay literal text ("{{genus}" is a brace, then the genus token).
 */
export function parseTemplate(text: string, known: ReadonlySet<string>): Part[] {
  const parts: Part[] = [];
  let rest = text;
  while (rest) {
    const open = rest.indexOf('{');
    const close = open < 0 ? -1 : rest.indexOf('}', open);
    if (close < 0) {
      parts.push({ kind: 'text', text: rest });
      break;
    }
    const start = rest.lastIndexOf('{', close);
    const word = rest.slice(start + 1, close);
    if (known.has(word)) {
      parts.push({ kind: 'text', text: rest.slice(0, start) }, { kind: 'token', id: word });
    } else {
      parts.push({ kind: 'text', text: rest.slice(0, close + 1) });
    }
    rest = rest.slice(close + 1);
  }
  return normalise(parts);
}

export const serialise = (parts: Part[]): string => parts.map((p) => (p.kind === 'text' ? p.text : '{' + p.id + '}')).join('');

/** Where each part begins, in template characters. */
export function partOffsets(parts: Part[]): number[] {
  const out: number[] = [];
  let at = 0;
  for (const p of parts) {
    out.push(at);
    at += partLength(p);
  }
  return out;
}

/** What goes between the template's end and an appended token. */
export function appendSeparator(parts: Part[], keywords: boolean): string {
  const last = parts[parts.length - 1];
  if (!last) return '';
  if (last.kind === 'token') return keywords ? ', ' : ' ';
  if (/\s$/.test(last.text)) return '';
  if (keywords && !last.text.trimEnd().endsWith(',')) return ', ';
  return ' ';
}

export function appendToken(parts: Part[], id: string, keywords: boolean): Part[] {
  return normalise([...parts, { kind: 'text', text: appendSeparator(parts, keywords) }, { kind: 'token', id }]);
}

export function insertAt(text: string, offset: number, snippet: string): string {
  const at = Math.max(0, Math.min(text.length, offset));
  return text.slice(0, at) + snippet + text.slice(at);
}

/** Moves the span [from, from + length) to `to` (an offset of the text before the cut). */
export function moveSpan(text: string, from: number, length: number, to: number): string {
  if (to >= from && to <= from + length) return text;
  const span = text.slice(from, from + length);
  const cut = text.slice(0, from) + text.slice(from + length);
  return insertAt(cut, to > from ? to - length : to, span);
}

// --- drop position ------------------------------------------------------------------------------

export interface PartBox {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** What the drop rule needs of the drawn parts; text boundaries are measured only when asked. */
export interface DropGeometry {
  box: PartBox;
  parts: PartBox[];
  /** x of the boundary before character `i` of text part `index` (0 … its length). */
  boundaryX: (index: number, i: number) => number;
}

/**
 * The template offset a pointer points at, or null outside the box: before the first part that
 * starts below the pointer; on the pointer's line, the nearest character boundary of a text part
 * or a token chip's nearer side; the end when nothing is found.
 */
export function dropOffset(parts: Part[], g: DropGeometry, x: number, y: number): number | null {
  if (x < g.box.left || x > g.box.right || y < g.box.top || y > g.box.bottom) return null;
  const offsets = partOffsets(parts);
  for (let i = 0; i < parts.length; i++) {
    const r = g.parts[i];
    if (!r) continue;
    if (r.top > y) return offsets[i];
    if (r.bottom < y) continue;
    if (x > r.right) continue;
    const p = parts[i];
    if (p.kind === 'token') return x < (r.left + r.right) / 2 ? offsets[i] : offsets[i] + partLength(p);
    let best = 0;
    let bestDist = Infinity;
    for (let c = 0; c <= p.text.length; c++) {
      const d = Math.abs(g.boundaryX(i, c) - x);
      if (d < bestDist) [best, bestDist] = [c, d];
    }
    return offsets[i] + best;
  }
  return serialise(parts).length;
}

/** A pointer that moved this far from its press point is dragging. */
export const DRAG_THRESHOLD = 4;
export const movedEnough = (dx: number, dy: number): boolean => Math.hypot(dx, dy) > DRAG_THRESHOLD;
