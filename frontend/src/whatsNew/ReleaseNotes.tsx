// The release sections shared by the dialog and the What's New tab.
import { useTranslation } from 'react-i18next';
import type { Release } from './releases';

/** Every text is looked up as a key with itself as the default. */
export function useNoteText(): (text: string) => string {
  const { t } = useTranslation();
  return (text) => String(t(text, { defaultValue: text }));
}

export function ChangeList({ release }: { release: Release }) {
  const { t } = useTranslation();
  const note = useNoteText();
  const tags = { feature: 'whatsnew.kindFeature', fix: 'whatsnew.kindFix', perf: 'whatsnew.kindPerf' } as const;
  return (
    <ul className="wn-changes">
      {release.changes.map((change, i) => (
        <li key={i}>
          <span className={'wn-tag wn-tag--' + change.kind}>{t(tags[change.kind])}</span>
          <span className="wn-text">{note(change.text)}</span>
        </li>
      ))}
    </ul>
  );
}
