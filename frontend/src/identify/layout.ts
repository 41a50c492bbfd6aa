// The workspace layout setting, shared by every view that reads it and written back at once.
import { create } from 'zustand';
import { readLocal, writeLocal } from '../lib/storage';

export interface PhotoPanels {
  queue: boolean;
  info: boolean;
  mode: 'identify' | 'explore';
  zones: boolean;
  layerEye: boolean;
  layerFocus: boolean;
  stripW: number;
  candW: number;
}

export const PANELS_KEY = 'wrenlo-photo-panels';
export const DEFAULT_PANELS: PhotoPanels = { queue: true, info: false, mode: 'identify', zones: true, layerEye: true, layerFocus: true, stripW: 220, candW: 290 };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function readPanels(text: string | null): PhotoPanels {
  let raw: Record<string, unknown> = {};
  try {
    const v = JSON.parse(text ?? '{}') as unknown;
    if (v && typeof v === 'object' && !Array.isArray(v)) raw = v as Record<string, unknown>;
  } catch {
    /* defaults */
  }
  const bool = (k: keyof PhotoPanels) => (typeof raw[k] === 'boolean' ? (raw[k] as boolean) : (DEFAULT_PANELS[k] as boolean));
  const num = (k: 'stripW' | 'candW', lo: number, hi: number) =>
    typeof raw[k] === 'number' && Number.isFinite(raw[k]) ? clamp(raw[k] as number, lo, hi) : DEFAULT_PANELS[k];
  return {
    queue: bool('queue'),
    info: bool('info'),
    mode: raw.mode === 'explore' || raw.mode === 'identify' ? raw.mode : DEFAULT_PANELS.mode,
    zones: bool('zones'),
    layerEye: bool('layerEye'),
    layerFocus: bool('layerFocus'),
    stripW: num('stripW', 140, 600),
    candW: num('candW', 200, 900),
  };
}

export const usePanels = create<PhotoPanels>(() => readPanels(readLocal(PANELS_KEY)));

export function setPanels(patch: Partial<PhotoPanels>): void {
  const next = readPanels(JSON.stringify({ ...usePanels.getState(), ...patch }));
  if (patch.mode === 'identify') next.zones = true;
  if (patch.mode === 'explore') next.zones = false;
  usePanels.setState(next);
  writeLocal(PANELS_KEY, JSON.stringify(next));
}

// Other windows and tabs announce their changes through the storage event.
if (typeof window !== 'undefined')
  window.addEventListener('storage', (e) => {
    if (e.key === PANELS_KEY) usePanels.setState(readPanels(e.newValue));
  });

/** The shown queue and candidates widths at a text scale. */
export function shownWidths(p: PhotoPanels, textScale: number): { queue: number; candidates: number } {
  const s = Math.max(1, textScale);
  return { queue: p.stripW * Math.min(1.4, s), candidates: p.candW * s };
}
