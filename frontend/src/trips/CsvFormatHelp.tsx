// The "File format" help of the trips import: the columns and a sample that can be copied.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { CSV_SAMPLE } from './tripFacts';

export const COPIED_MS = 1500;

export function CsvFormatHelp() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  useEscape(open ? () => setOpen(false) : null);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () =>
    navigator.clipboard?.writeText(CSV_SAMPLE).then(
      () => setCopied(true),
      () => undefined,
    );
  return (
    <span className="csv-help">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t('trips.fileFormat')}
      </button>
      {open && (
        <div className="csv-help-panel" role="dialog" aria-label={t('trips.fileFormat')}>
          <p>{t('trips.fileFormatHint')}</p>
          <pre>{CSV_SAMPLE}</pre>
          <button type="button" onClick={() => void copy()}>
            {copied ? t('trips.copied') : t('trips.copySample')}
          </button>
        </div>
      )}
    </span>
  );
}
