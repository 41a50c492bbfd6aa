// Relative times in the interface language: seconds under a minute, then minutes, hours, days.

export function ageText(iso: string | number, lang: string, now = Date.now()): string {
  const t = typeof iso === 'number' ? iso : Date.parse(iso);
  if (!Number.isFinite(t)) return '';
  const s = Math.round((t - now) / 1000);
  const fmt = new Intl.RelativeTimeFormat(lang, { style: 'short', numeric: 'auto' });
  const a = Math.abs(s);
  if (a < 60) return fmt.format(s, 'second');
  if (a < 3600) return fmt.format(Math.round(s / 60), 'minute');
  if (a < 86400) return fmt.format(Math.round(s / 3600), 'hour');
  return fmt.format(Math.round(s / 86400), 'day');
}
