// The file line of a confirmation or a send: a clock while the file waits (or failed, or needs the
// user's consent), a check once it holds the change. The text says which; the icon is decoration.
import type { ReactNode } from 'react';
import { Icon } from '../lib/Icon';
import type { ShownFileLine } from './toast';

export function FileLineNote({ line }: { line: ShownFileLine }) {
  return (
    <span className={'file-line ' + (line.pending ? 'pending' : 'synced')}>
      <Icon name={line.pending ? 'clock' : 'check'} />
      {line.text}
    </span>
  );
}

/** A message with the file line below it, as a notice shows it. */
export function withFileLine(text: string, line?: ShownFileLine): ReactNode {
  if (!line) return text;
  return (
    <>
      {text}
      {'\n'}
      <FileLineNote line={line} />
    </>
  );
}
