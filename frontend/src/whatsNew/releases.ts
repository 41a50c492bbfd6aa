// The release notes shown after an update, newest first. Texts are dictionary keys or plain
// sentences; a plain sentence shows as written in every language.
export type ChangeKind = 'feature' | 'fix' | 'perf';

export interface Change {
  kind: ChangeKind;
  text: string;
}

export interface Release {
  version: string;
  date: string;
  summary?: string;
  changes: Change[];
}

export const RELEASES: Release[] = [
  {
    version: '1.1.0',
    date: '2026-11-25',
    summary: 'whatsnew.v110.summary',
    changes: [
      { kind: 'feature', text: 'whatsnew.v110.c1' },
      { kind: 'feature', text: 'whatsnew.v110.c2' },
      { kind: 'feature', text: 'whatsnew.v110.c3' },
      { kind: 'feature', text: 'whatsnew.v110.c4' },
      { kind: 'feature', text: 'whatsnew.v110.c5' },
      { kind: 'feature', text: 'whatsnew.v110.c6' },
      { kind: 'fix', text: 'whatsnew.v110.c7' },
    ],
  },
];

/** The version of the newest release; empty for an empty list. */
export const newestVersion = (releases: Release[] = RELEASES): string => releases[0]?.version ?? '';
