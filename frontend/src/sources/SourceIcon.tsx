// The small icon of a source kind: drawn lines for the folder, cloud, photo library and loose
// files, the short maker marks for the others.
import { Icon, type IconName } from '../lib/Icon';

const DRAWN: Record<string, IconName> = { folder: 'folder', lrcloud: 'cloud', apple: 'photos', independent: 'file' };
const MARKS: Record<string, string> = { lightroom: 'Lr', google: 'G' };

export function SourceIcon({ kind, title, size = 16 }: { kind: string | undefined | null; title?: string; size?: number }) {
  const k = kind ?? 'lightroom';
  const drawn = DRAWN[k];
  return (
    <span className={'source-icon kind-' + k} title={title} aria-hidden={title ? undefined : true} style={{ fontSize: size * 0.75, width: size, height: size }}>
      {drawn ? <Icon name={drawn} size={size} /> : MARKS[k] ?? 'Lr'}
    </span>
  );
}
