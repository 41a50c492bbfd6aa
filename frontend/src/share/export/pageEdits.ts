// The user's changes to a web page, by block id: replaced texts, replaced pictures and hidden
// blocks. A change back to the original (or to nothing) removes the entry.

export interface PageEdits {
  text: Record<string, string>;
  img: Record<string, string>;
  hide: Record<string, true>;
}

export const noEdits = (): PageEdits => ({ text: {}, img: {}, hide: {} });

const without = <T>(map: Record<string, T>, id: string): Record<string, T> => {
  const next = { ...map };
  delete next[id];
  return next;
};

/** Reads kept edits: strings only, hidden flags only when true. */
export function readEdits(raw: unknown): PageEdits {
  const o = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const strings = (v: unknown) => Object.fromEntries(Object.entries(v && typeof v === 'object' ? v : {}).filter((e): e is [string, string] => typeof e[1] === 'string'));
  const hide = Object.fromEntries(Object.entries(o.hide && typeof o.hide === 'object' ? o.hide : {}).filter(([, v]) => v === true)) as Record<string, true>;
  return { text: strings(o.text), img: strings(o.img), hide };
}

export function withText(e: PageEdits, id: string, value: string, original: string): PageEdits {
  return { ...e, text: value === original || value === '' ? without(e.text, id) : { ...e.text, [id]: value } };
}

export function withImage(e: PageEdits, id: string, address: string, original: string): PageEdits {
  return { ...e, img: address === original || address === '' ? without(e.img, id) : { ...e.img, [id]: address } };
}

export const withHidden = (e: PageEdits, id: string): PageEdits => ({ ...e, hide: e.hide[id] ? without(e.hide, id) : { ...e.hide, [id]: true } });

export const withReset = (e: PageEdits, id: string): PageEdits => ({ text: without(e.text, id), img: without(e.img, id), hide: without(e.hide, id) });
