// Said wherever a species is searched for while no taxonomy is installed: the search routes
// answer {"error":"taxonomy not loaded"} with an empty list, which is no "No results".
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand } from '../api/http';
import { Failure } from '../app/Failure';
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

interface Reopened {
  taxonomyReady?: boolean;
  outcome?: 'alreadyOpen' | 'opened' | 'absent' | 'unreadable';
  folder?: string;
  reason?: string | null;
}

/** `purpose`: what the list is needed for here, said first. */
export function TaxonomyNotInstalled({ purpose }: { purpose?: string }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const health = useQuery(healthQueryOptions).data;
  const [look, setLook] = useState<Reopened | null>(null);
  const [checking, setChecking] = useState(false);
  const folder = look?.folder || health?.taxonomyFolder || t('taxonomy.itsResourcesFolder');
  // The back-end looks again for the file (placed after the start), then every answer is read again.
  const check = async () => {
    setChecking(true);
    const answer = await apiCommand<Reopened>('/taxonomy/reopen', {});
    setLook(answer.ok ? answer : null);
    setChecking(false);
    await client.invalidateQueries();
  };
  return (
    <div className="taxonomy-missing" role="status" data-notice="taxonomy-missing">
      <p>
        <b>{t('taxonomy.notInstalled')}</b>
      </p>
      {purpose && <p>{purpose}</p>}
      <p className="hint">{t('taxonomy.notInstalledHint', { folder })}</p>
      {look?.outcome === 'absent' && <p className="hint">{t('taxonomy.stillAbsent', { folder })}</p>}
      {look?.outcome === 'unreadable' && (
        <p className="hint">
          <Failure sentence={t('taxonomy.unreadable', { folder })} detail={look.reason ?? null} />
        </p>
      )}
      <button type="button" disabled={checking} onClick={() => void check()}>
        {t('app.checkAgain')}
      </button>
    </div>
  );
}
