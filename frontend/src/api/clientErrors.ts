// Sends the page's own script failures to the back-end log, at most one a second and fifty
// per page load.
import { apiSend } from './http';

export const MAX_LINES = 50;
const MIN_GAP_MS = 1000;
const MAX_TEXT = 450;

export function clientTrace(line: string): void {
  try {
    apiSend('/debug/client-trace', { line });
  } catch {
    /* traces never fail on their own */
  }
}

/** An error object as "Name: message — stack line 2 | 3 | 4"; texts as they are; others as JSON. */
export function describeError(value: unknown): string {
  if (value instanceof Error) {
    let text = value.name + ': ' + value.message;
    const lines = (value.stack ?? '').split('\n').slice(1, 4).map((l) => l.trim()).filter((l) => l !== '');
    if (lines.length > 0) text += ' — ' + lines.join(' | ');
    return text;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

export function describeErrorEvent(event: { filename?: string; lineno?: number; colno?: number; error?: unknown; message?: string }): string {
  let prefix = '';
  if (event.filename) {
    const file = event.filename.split(/[/\\]/).pop() ?? event.filename;
    prefix = file + ':' + (event.lineno ?? 0) + ':' + (event.colno ?? 0) + ' ';
  }
  return prefix + (event.error !== undefined && event.error !== null ? describeError(event.error) : event.message ?? '');
}

export interface ErrorReporter {
  report(text: string): void;
}

/** The rate limit and cut, apart from the window so that it can be driven by a fake clock. */
export function createErrorReporter(send: (line: string) => void, now: () => number = Date.now): ErrorReporter {
  let sent = 0;
  let lastSent = -Infinity;
  return {
    report(text: string) {
      const t = now();
      if (sent >= MAX_LINES || t - lastSent < MIN_GAP_MS) return;
      sent += 1;
      lastSent = t;
      let line = '[client-error] ' + text.slice(0, MAX_TEXT);
      if (sent === MAX_LINES) line += ' (last one reported this session)';
      send(line);
    },
  };
}

let installed = false;

export function installClientErrorReporter(): void {
  if (installed) return;
  installed = true;
  const reporter = createErrorReporter(clientTrace);
  window.addEventListener('error', (e) => reporter.report(describeErrorEvent(e)));
  window.addEventListener('unhandledrejection', (e) => reporter.report('unhandled rejection: ' + describeError(e.reason)));
}
