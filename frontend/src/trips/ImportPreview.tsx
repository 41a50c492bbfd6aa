// The CSV import preview: nothing is saved until the user imports.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { importTrips, previewImport } from '../geo/trips';
import { shownPlace } from '../tables/countries';
import { flagClass } from '../tables/flags';
import { useEscape } from '../nav/escape';
import { tripErrorKey } from './tripFacts';

interface PreviewRow {
  line: number;
  ok: boolean;
  error?: string;
  duplicate?: boolean;
  start?: string;
  end?: string;
  name?: string | null;
  place?: { place?: string; country?: string | null; countryCode?: string | null } | null;
}

export function ImportPreview({ text, onClose }: { text: string; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const preview = useQuery({ queryKey: ['trips-import-preview', text], queryFn: () => previewImport(text), retry: false });
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEscape(onClose);
  // The sheet takes the keyboard on opening, so that Tab and Escape act on it.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus({ preventScroll: true }), []);
  const rows = (preview.data?.rows ?? []) as PreviewRow[];
  const valid = rows.filter((r) => r.ok && !r.duplicate).length;
  return (
    <div className="sheet-backdrop" onClick={onClose}>
      <div ref={box} tabIndex={-1} className="trip-import sheet" role="dialog" aria-modal="true" aria-label={t('trips.importTitle')} onClick={(e) => e.stopPropagation()}>
        <h3>{t('trips.importTitle')}</h3>
        {preview.isError && <p className="error">{t('trips.error.generic')}</p>}
        {preview.isSuccess && (
          <>
            <p>
              {t('trips.importValid', { count: valid })} · {t('trips.importInvalid', { count: rows.filter((r) => !r.ok).length })} · {t('trips.importDuplicates', { count: rows.filter((r) => r.ok && r.duplicate).length })}
            </p>
            <p>{preview.data.dateOrder === 'monthFirst' ? t('trips.importMonthFirst') : t('trips.importDayFirst')}</p>
            <table>
              <tbody>
                {rows.map((r) => (
                  <tr key={r.line} className={r.duplicate ? 'duplicate' : r.ok ? '' : 'error'}>
                    <td>{t('trips.line', { n: r.line })}</td>
                    {r.ok ? (
                      <>
                        <td>{r.start === r.end ? r.start : r.start + ' – ' + r.end}</td>
                        <td>{r.name ?? ''}</td>
                        <td>
                          {r.place?.countryCode && <span className={flagClass(r.place.countryCode)} />} {shownPlace(r.place?.place, r.place?.country, i18n.language)}
                        </td>
                        <td>{r.duplicate ? t('trips.importDuplicate') : ''}</td>
                      </>
                    ) : (
                      <td colSpan={4}>{t(tripErrorKey(r.error))}</td>
                    )}
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
        {error && <p className="error">{t(error)}</p>}
        <footer>
          <button type="button" onClick={onClose}>
            {t('app.close')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={!valid || importing}
            onClick={() => {
              setImporting(true);
              importTrips(text).then(onClose, (e) => setError(tripErrorKey(e))).finally(() => setImporting(false));
            }}
          >
            {t('trips.import')}
          </button>
        </footer>
      </div>
    </div>
  );
}
