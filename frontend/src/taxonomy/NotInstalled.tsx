// Said wherever a species is searched for while no taxonomy is installed: the search routes
// answer {"error":"taxonomy not loaded"} with an empty list, which is no "No results".
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { healthQueryOptions } from '../data/health';

export const TAXONOMY_NOT_LOADED = 'taxonomy not loaded';

/** The answer of a taxonomy route says no taxonomy is installed. */
export function taxonomyMissing(answer: unknown): boolean {
  return !!answer && typeof answer === 'object' && (answer as { error?: unknown }).error === TAXONOMY_NOT_LOADED;
}

/** Health says the taxonomy is not open (known before anything is typed). */
export function useTaxonomyMissing(): boolean {
  return useQuery(healthQueryOptions).data?.taxonomyReady === false;
}

export function TaxonomyNotInstalled() {
  const { t } = useTranslation();
  const client = useQueryClient();
  return (
    <div className="taxonomy-missing" role="status" data-notice="taxonomy-missing">
      <p>
        <b>{t('taxonomy.notInstalled')}</b>
      </p>
      <p className="hint">{t('taxonomy.notInstalledHint')}</p>
      {/* Every answer read again: health and the searches that came back empty. */}
      <button type="button" onClick={() => void client.invalidateQueries()}>
        {t('app.checkAgain')}
      </button>
    </div>
  );
}
