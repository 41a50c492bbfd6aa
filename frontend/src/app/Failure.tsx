// A failure as a person reads it: a sentence from the locale files, and the technical text (paths,
// variable names, library messages) only behind a "Details" toggle.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';

export type DownloadFailure = 'noService' | 'unverified' | 'timeout' | 'disk_full' | 'permission' | 'checksum' | 'network' | 'other';

// The back-end's own classification of download failures, in its order, after the failures the
// page can name better: no address to download from, and a manifest without digests.
const NEEDLES: [string, DownloadFailure][] = [
  ['resource service not configured', 'noService'],
  ['wrenlo_resource_service', 'noService'],
  ['unverified download', 'unverified'],
  ['timed out', 'timeout'],
  ['timeout', 'timeout'],
  ['os error 28', 'disk_full'],
  ['os error 112', 'disk_full'],
  ['no space', 'disk_full'],
  ['denied', 'permission'],
  ['os error 5)', 'permission'],
  ['os error 13', 'permission'],
  ['permission', 'permission'],
  ['checksum', 'checksum'],
  ['sha', 'checksum'],
  ['hash', 'checksum'],
  ['dns', 'network'],
  ['connect', 'network'],
  ['http', 'network'],
  ['status', 'network'],
];

export function downloadFailure(text: string): DownloadFailure {
  const lower = text.toLowerCase();
  return NEEDLES.find(([needle]) => lower.includes(needle))?.[1] ?? 'other';
}

/** The sentence for a failed model download. */
export const downloadFailureKey = (text: string): string => 'errors.download.' + downloadFailure(text);

export function Failure({ sentence, detail, className = '' }: { sentence: string; detail?: string | null; className?: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const more = detail && detail !== sentence ? detail : null;
  return (
    <span className={'failure ' + className}>
      <span className="failure-sentence">{sentence}</span>
      {more && (
        <>
          {' '}
          <button type="button" className="failure-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            {t('app.details')}
          </button>
          {open && <span className="failure-details">{more}</span>}
        </>
      )}
    </span>
  );
}
