// Theme choice, text scale and accent mode, applied to the document element.
import { readLocal, writeLocal } from '../lib/storage';
import { accentSet } from './color';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type AccentMode = 'ink' | 'classic' | 'system';

export const THEME_KEY = 'wrenlo-theme';
export const ACCENT_KEY = 'wrenlo-exp-accent-mode';
export const TEXT_SCALE_KEY = 'wrenlo-text-scale';
export const TEXT_SCALE_STEPS = [0.85, 1, 1.15, 1.3, 1.5, 1.75, 2];

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
let invokeShell: Invoke = () => Promise.reject(new Error('no shell'));

export function setThemeShell(invoke: Invoke): void {
  invokeShell = invoke;
}

function subscribers() {
  const set = new Set<() => void>();
  return {
    subscribe(fn: () => void) {
      set.add(fn);
      return () => void set.delete(fn);
    },
    notify() {
      set.forEach((fn) => fn());
    },
  };
}

// --- theme ------------------------------------------------------------------------------------

export function storedTheme(): ThemeChoice {
  const v = readLocal(THEME_KEY);
  return v === 'light' || v === 'system' || v === 'dark' ? v : 'dark';
}

const themeSubs = subscribers();
let themeChoice: ThemeChoice = 'dark';

function prefersLight(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches;
  } catch {
    return false;
  }
}

export function resolveTheme(choice: ThemeChoice, systemLight: boolean): 'light' | 'dark' {
  return choice === 'system' ? (systemLight ? 'light' : 'dark') : choice;
}

function applyTheme(): void {
  const resolved = resolveTheme(themeChoice, prefersLight());
  document.documentElement.setAttribute('data-theme', resolved);
  // The shell refuses to set the window's theme in a browser; the page's colours still follow.
  invokeShell('plugin:window|set_theme', { value: resolved }).catch(() => undefined);
  reapplyAccent();
}

export function initTheme(): void {
  themeChoice = storedTheme();
  applyTheme();
  try {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
      if (themeChoice === 'system') {
        applyTheme();
        themeSubs.notify();
      }
    });
  } catch {
    /* no media queries */
  }
}

export const subscribeTheme = themeSubs.subscribe;
export const currentTheme = (): ThemeChoice => themeChoice;

export function setTheme(choice: ThemeChoice): void {
  themeChoice = choice;
  writeLocal(THEME_KEY, choice);
  applyTheme();
  themeSubs.notify();
}

// --- text scale -------------------------------------------------------------------------------

const scaleSubs = subscribers();
let systemScale = 1;
let userScale = 1;
let effectiveScale = 1;

const factor = (v: number): number => (Number.isFinite(v) && v > 0 ? v : 1);

export function effectiveTextScale(system: number, user: number): number {
  const v = Math.min(2.5, Math.max(0.8, factor(system) * factor(user)));
  return Math.round(v * 1000) / 1000;
}

export function storedUserScale(): number {
  const v = Number(readLocal(TEXT_SCALE_KEY));
  return Number.isFinite(v) && v > 0 ? v : 1;
}

function applyTextScale(): void {
  const next = effectiveTextScale(systemScale, userScale);
  document.documentElement.style.setProperty('--text-scale', String(next));
  if (next !== effectiveScale) {
    effectiveScale = next;
    window.dispatchEvent(new Event('wrenlo:text-scale'));
    scaleSubs.notify();
  }
}

async function askSystemScale(): Promise<void> {
  try {
    const v = await invokeShell('system_text_scale');
    if (typeof v === 'number' && Number.isFinite(v) && v > 0 && v !== systemScale) {
      systemScale = v;
      applyTextScale();
    }
  } catch {
    /* keeps the previous factor */
  }
}

export function initTextScale(): void {
  userScale = storedUserScale();
  systemScale = 1;
  document.documentElement.style.setProperty('--text-scale', String(effectiveTextScale(1, userScale)));
  applyTextScale();
  void askSystemScale();
  window.addEventListener('focus', () => void askSystemScale());
}

export const subscribeTextScale = scaleSubs.subscribe;
export const textScale = (): number => effectiveScale;
export const userTextScale = (): number => userScale;
export const textScaleAtLeastOne = (): number => Math.max(1, effectiveScale);

export function setUserTextScale(value: number): void {
  userScale = factor(value);
  writeLocal(TEXT_SCALE_KEY, String(userScale));
  applyTextScale();
  window.dispatchEvent(new Event('wrenlo:user-text-scale'));
  scaleSubs.notify();
}

/** The next step up (+1) or down (−1) from a scale; the same scale when there is none. */
export function stepScale(current: number, direction: 1 | -1): number {
  if (direction > 0) return TEXT_SCALE_STEPS.find((s) => s > current + 0.000001) ?? current;
  const lower = TEXT_SCALE_STEPS.filter((s) => s < current - 0.000001);
  return lower.length ? lower[lower.length - 1] : current;
}

export function stepUserTextScale(direction: 1 | -1): void {
  const next = stepScale(userScale, direction);
  if (next !== userScale) setUserTextScale(next);
}

// --- accent -----------------------------------------------------------------------------------

const ACCENT_VARS = ['--accent', '--accent-rgb', '--accent-on', '--accent-ink'];
let accentMode: AccentMode = 'classic';
let systemAccent: string | null = null;
const accentSubs = subscribers();

export function storedAccentMode(): AccentMode {
  const v = readLocal(ACCENT_KEY);
  return v === 'ink' || v === 'system' || v === 'classic' ? v : 'classic';
}

function clearSystemAccent(): void {
  const root = document.documentElement;
  root.classList.remove('system-accent');
  ACCENT_VARS.forEach((v) => root.style.removeProperty(v));
}

function reapplyAccent(): void {
  if (accentMode !== 'system' || !systemAccent) return;
  const root = document.documentElement;
  const bg = getComputedStyle(root).getPropertyValue('--bg').trim() || '#0f1113';
  let set;
  try {
    set = accentSet(systemAccent, bg);
  } catch {
    try {
      set = accentSet(systemAccent, '#0f1113');
    } catch {
      return;
    }
  }
  root.classList.add('system-accent');
  root.style.setProperty('--accent', set.accent);
  root.style.setProperty('--accent-rgb', set.rgb);
  root.style.setProperty('--accent-on', set.on);
  root.style.setProperty('--accent-ink', set.ink);
}

export function applyAccentMode(mode: AccentMode): void {
  accentMode = mode;
  const root = document.documentElement;
  root.classList.toggle('classic-accent', mode === 'classic');
  if (mode !== 'system') {
    clearSystemAccent();
    return;
  }
  invokeShell('system_accent_color')
    .then((value) => {
      if (accentMode !== 'system' || typeof value !== 'string') return;
      if (!/^#?[0-9a-fA-F]{6}$/.test(value)) return;
      systemAccent = value.startsWith('#') ? value : '#' + value;
      reapplyAccent();
    })
    .catch(() => undefined);
}

export function initAccent(): void {
  applyAccentMode(storedAccentMode());
}

export const subscribeAccentMode = accentSubs.subscribe;
export const currentAccentMode = (): AccentMode => accentMode;

export function setAccentMode(mode: AccentMode): void {
  writeLocal(ACCENT_KEY, mode);
  applyAccentMode(mode);
  accentSubs.notify();
}
