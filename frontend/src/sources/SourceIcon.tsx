// The small icon of a source kind.
const GLYPHS: Record<string, string> = { lightroom: 'Lr', folder: '📁', apple: '', google: 'G', lrcloud: '☁', independent: '◇' };

export function SourceIcon({ kind, title, size = 16 }: { kind: string | undefined | null; title?: string; size?: number }) {
  const k = kind ?? 'lightroom';
  return (
    <span className={'source-icon kind-' + k} title={title} aria-hidden={title ? undefined : true} style={{ fontSize: size * 0.75, width: size, height: size }}>
      {GLYPHS[k] ?? 'Lr'}
    </span>
  );
}
