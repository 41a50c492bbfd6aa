// Settings ▸ About: version and release notes, credits, terms, and the danger zone.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery, apiSend } from '../api/http';
import { invoke } from '../shell/window';
import { openTaxonomyExplorer } from '../taxonomy/TaxonomyExplorer';
import { useWhatsNew } from '../whatsNew/store';
import { VersionTaps } from '../developer/VersionTaps';
import { Block, Row } from './controls';
import type { SectionProps } from './sections';

type ResetState = { kind: 'idle' } | { kind: 'confirm' } | { kind: 'running' } | { kind: 'done' } | { kind: 'failed'; error: string };

/** "Clear all detection data": a second click empties the analysis tables. */
function ResetRow() {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [state, setState] = useState<ResetState>({ kind: 'idle' });
  const click = async () => {
    if (state.kind !== 'confirm') return setState({ kind: 'confirm' });
    setState({ kind: 'running' });
    const answer = await apiCommand('/admin/reset');
    if (!answer.ok) return setState({ kind: 'failed', error: answer.error ?? String(answer.status) });
    setState({ kind: 'done' });
    void client.invalidateQueries();
  };
  return (
    <Row title={t('settings.resetAll')} sub={t('settings.resetAllSub')}>
      <button type="button" className="danger" disabled={state.kind === 'running'} onClick={() => void click()}>
        {state.kind === 'confirm' ? t('settings.confirmClick') : t('settings.resetButton')}
      </button>
      {state.kind === 'done' && <span role="status">{t('settings.resetDone')}</span>}
      {state.kind === 'failed' && <span role="alert">{t('settings.resetFailed', { error: state.error })}</span>}
    </Row>
  );
}

export function AboutSection({ values, health }: SectionProps) {
  const { t } = useTranslation();
  const stats = useQuery({ queryKey: ['app-stats'], queryFn: ({ signal }) => apiQuery<{ version?: string }>('stats', '/stats', signal), retry: false });
  const showWhatsNew = useWhatsNew((s) => s.show);
  const store = health?.edition === 'mas';
  const beta = health?.channel === 'beta' || health?.channel === 'private';
  const page = store ? 'privacy_url' : beta ? 'beta_terms_url' : 'terms_url';
  const address = values.raw(page);
  const open = (name: string) => void invoke('open_bundled_page', { page: name }).catch(() => undefined);
  return (
    <>
      <Row title={t('settings.version')} sub={stats.data?.version ? <VersionTaps version={stats.data.version} storeEdition={store} /> : '…'}>
        {!store && (
          <button type="button" onClick={showWhatsNew}>
            {t('settings.whatsNew')}
          </button>
        )}
      </Row>
      <Row title={t('settings.credits')} sub={t('settings.creditsSub')}>
        <button type="button" onClick={() => openTaxonomyExplorer()}>
          {t('settings.taxonomyExplorer')}
        </button>
      </Row>
      <Block title={t('settings.acknowledgments')} id="acknowledgments">
        <Row title={t('settings.ackOpenSource')}>
          <button type="button" onClick={() => open('licences')}>
            {t('settings.viewLicences')}
          </button>
        </Row>
        <Row title={t('settings.ackResearch')}>
          <button type="button" onClick={() => open('references')}>
            {t('settings.references')}
          </button>
        </Row>
      </Block>
      <Row title={t(store ? 'settings.privacy' : 'settings.terms')} sub={t(store ? 'settings.privacySub' : beta ? 'settings.termsBetaSub' : 'settings.termsSub')}>
        <button
          type="button"
          disabled={typeof address !== 'string' || !address}
          title={typeof address === 'string' && address ? undefined : t('app.notInBuild')}
          onClick={() => apiSend('/open-external', { url: address })}
        >
          {t('settings.view')}
        </button>
      </Row>
      <Block title={t('settings.dangerZone')} id="danger">
        <p className="settings-row-sub">{t('settings.dangerZoneSub')}</p>
        <ResetRow />
      </Block>
    </>
  );
}
