// The frame trace, a diagnostic switch (local storage "wrenlo-trace-frames" = "1"): episodes of
// input with their frame gaps, render commits and class changes, sent as client traces.
import { readLocal } from '../lib/storage';
import { clientTrace } from './clientErrors';

const PREFIX = 'frames: ';
const WATCHED = ['is-compact', 'is-bandnarrow', 'is-flat', 'is-shy', 'is-spinning', 'is-gear-open', 'is-settled'];
const RECT_LINE = 420;

interface Episode {
  label: string;
  start: number;
  lastInput: number;
  frames: number;
  gaps: number[];
  commits: Map<string, { count: number; ms: number }>;
  classes: string[];
}

let on = false;
let episode: Episode | null = null;
let closeTimer: ReturnType<typeof setTimeout> | null = null;
let prevFrame: number | null = null;
let rectSeq = 0;
let send: (line: string) => void = clientTrace;

export function frameTraceOn(): boolean {
  return on;
}

/** Any part may add a short note while the trace is on. */
export function frameNote(text: string): void {
  if (on) send(PREFIX + 'note ' + text);
}

/** Render-commit probe: (id, phase, duration). */
export function recordCommit(id: string, _phase: string, ms: number): void {
  if (!on || !episode) return;
  const c = episode.commits.get(id) ?? { count: 0, ms: 0 };
  c.count += 1;
  c.ms += ms;
  episode.commits.set(id, c);
}

function targetLabel(target: EventTarget | null): string {
  let el = target as Element | null;
  const bench = el && 'closest' in el ? el.closest('[data-bench]') : null;
  if (bench) return bench.getAttribute('data-bench') ?? '?';
  while (el && !(el.classList && el.classList.length > 0)) el = el.parentElement;
  return el?.classList[0] ?? '?';
}

export function episodeLabel(ev: Event): string {
  if (ev.type === 'resize') return 'resize ' + window.innerWidth + 'x' + window.innerHeight;
  let label = ev.type + ' ' + targetLabel(ev.target);
  if (ev.type === 'keydown') {
    const key = (ev as KeyboardEvent).key;
    label += ' key=' + (key.length === 1 ? 'char' : key);
  }
  return label;
}

export function episodeLine(e: Episode): string {
  const late = e.gaps.filter((g) => g > 25);
  const max = e.gaps.length ? Math.round(Math.max(...e.gaps)) : 0;
  const lost = Math.round(late.reduce((s, g) => s + (g - 16.7), 0));
  const commits = [...e.commits].map(([id, c]) => id + '=' + c.count + '/' + Math.round(c.ms) + 'ms').join(' ') || '-';
  return (
    'episode ' + e.label + ' | dur=' + Math.round(e.lastInput - e.start) + ' frames=' + e.frames + ' late=' + late.length +
    ' max=' + max + ' lost=' + lost + 'ms | commits ' + commits + ' | classes ' + (e.classes.join(' ') || '-')
  );
}

function rectDump(): void {
  const selectors = '[data-trace-rect]';
  const entries: string[] = [];
  document.querySelectorAll(selectors).forEach((el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return;
    entries.push(el.getAttribute('data-trace-rect') + '@' + Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2));
  });
  const lines: string[] = [];
  let cur = '';
  for (const e of entries) {
    if (cur && cur.length + 1 + e.length > RECT_LINE) {
      lines.push(cur);
      cur = e;
    } else cur = cur ? cur + ' ' + e : e;
  }
  if (cur) lines.push(cur);
  rectSeq = Math.max(rectSeq + 1, Date.now());
  lines.forEach((l, i) => send(PREFIX + 'rect s=' + rectSeq + ' ' + (i + 1) + '/' + lines.length + ' ' + l));
}

function closeEpisode(): void {
  closeTimer = null;
  if (!episode) return;
  send(PREFIX + episodeLine(episode));
  episode = null;
  rectDump();
}

function onInput(ev: Event): void {
  const now = performance.now();
  if (!episode) {
    episode = { label: episodeLabel(ev), start: now, lastInput: now, frames: 0, gaps: [], commits: new Map(), classes: [] };
  }
  episode.lastInput = now;
  if (closeTimer) clearTimeout(closeTimer);
  closeTimer = setTimeout(closeEpisode, Math.max(900, episode.start + 3200 - now));
}

function onFrame(t: number): void {
  if (prevFrame !== null && episode) {
    episode.frames += 1;
    episode.gaps.push(t - prevFrame);
  }
  prevFrame = t;
  requestAnimationFrame(onFrame);
}

function watchDashClasses(): void {
  const dash = document.querySelector('.dash');
  if (!dash) {
    setTimeout(watchDashClasses, 500);
    return;
  }
  let before = new Set(WATCHED.filter((c) => dash.classList.contains(c)));
  new MutationObserver(() => {
    const now = new Set(WATCHED.filter((c) => dash.classList.contains(c)));
    const parts = [
      ...[...now].filter((c) => !before.has(c)).map((c) => '+' + c.slice(3)),
      ...[...before].filter((c) => !now.has(c)).map((c) => '-' + c.slice(3)),
    ];
    before = now;
    if (parts.length) {
      const at = episode ? Math.round(performance.now() - episode.start) : -1;
      episode?.classes.push(parts.join('') + '@' + at);
    }
  }).observe(dash, { attributes: true, attributeFilter: ['class'] });
}

/** Reads the switch once; installs the trace for the life of the page when it is "1". */
export function installFrameTrace(sender: (line: string) => void = clientTrace): void {
  if (on || readLocal('wrenlo-trace-frames') !== '1') return;
  on = true;
  send = sender;
  send(PREFIX + 'start ' + window.innerWidth + 'x' + window.innerHeight + ' dpr=' + window.devicePixelRatio);
  setTimeout(rectDump, 1500);
  for (const type of ['pointerdown', 'keydown', 'wheel']) window.addEventListener(type, onInput, { capture: true, passive: true });
  window.addEventListener('resize', onInput);
  requestAnimationFrame(onFrame);
  watchDashClasses();
}
