// The Escape key: the most recently opened overlay closes first, else the base handler.
import { useEffect, useRef } from 'react';
type Handler = () => void;

const stack: Handler[] = [];
let base: Handler | null = null;

export function pushEscape(handler: Handler): () => void {
  stack.push(handler);
  return () => {
    const i = stack.lastIndexOf(handler);
    if (i >= 0) stack.splice(i, 1);
  };
}

export function setBaseEscape(handler: Handler | null): void {
  base = handler;
}

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable;
}

// Forms where the person typed something; an untouched one closes on the first Escape. A search
// field keeps its Escape (it clears the search).
const typedIn = new WeakSet<Element>();
const formOf = (el: HTMLElement): Element | null => (el instanceof HTMLInputElement && el.type === 'search' ? null : (el.closest?.('form') ?? null));

function onInput(ev: Event): void {
  const form = formOf(ev.target as HTMLElement);
  if (form) typedIn.add(form);
}

/** Escape typed into a field is the field's, unless the field's form is still untouched. */
function keptByField(target: EventTarget | null): boolean {
  if (!typing(target)) return false;
  const form = formOf(target as HTMLElement);
  return !form || typedIn.has(form);
}

function onKey(ev: KeyboardEvent): void {
  if (ev.key !== 'Escape' || ev.defaultPrevented || keptByField(ev.target)) return;
  const handler = stack[stack.length - 1] ?? base;
  if (handler) {
    ev.preventDefault();
    handler();
  }
}

export function installEscapeKey(): () => void {
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('input', onInput, true);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('input', onInput, true);
  };
}

/**
 * While mounted (and `handler` is given) the component is an overlay of the Escape stack; the
 * latest handler runs, so callers may pass a new function at each render.
 */
export function useEscape(handler: Handler | null): void {
  const latest = useRef(handler);
  latest.current = handler;
  const active = handler !== null;
  useEffect(() => (active ? pushEscape(() => latest.current?.()) : undefined), [active]);
}
