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

function onKey(ev: KeyboardEvent): void {
  if (ev.key !== 'Escape' || ev.defaultPrevented || typing(ev.target)) return;
  const handler = stack[stack.length - 1] ?? base;
  if (handler) {
    ev.preventDefault();
    handler();
  }
}

export function installEscapeKey(): () => void {
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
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
