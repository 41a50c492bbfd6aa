// The taxonomy explorer: a modal panel over any screen, opened from Settings ▸ About and the
// application menu; it keeps its place when closed.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useEscape } from '../nav/escape';
import { subscribe } from '../shell/commands';
import { clearExplorer, closeExplorer, explorerBack, selectTaxon, showExplorer, useExplorer } from './explorer';
import { FormView } from './FormView';
import { Overview } from './Overview';
import { SearchBox } from './SearchBox';
import { TaxonView } from './TaxonView';
import { TaxonomyNotInstalled, useTaxonomyMissing } from './NotInstalled';
import './taxonomy.css';

export const openTaxonomyExplorer = (nodeId?: number | null) => showExplorer(nodeId);

function Explorer() {
  const { t } = useTranslation();
  const { nodeId, form, highlight, history } = useExplorer();
  useEscape(closeExplorer);
  const missing = useTaxonomyMissing();
  return (
    <div className="tax-scrim" onPointerDown={(e) => e.target === e.currentTarget && closeExplorer()}>
      <div className="tax-explorer" role="dialog" aria-modal="true" aria-label={t('taxExplorer.title')}>
        <div className="tax-head">
          {history.length > 0 && (
            <button type="button" onClick={explorerBack}>
              ‹ {t('app.back')}
            </button>
          )}
          <h2>{t('taxExplorer.title')}</h2>
          <button type="button" aria-label={t('app.close')} onClick={closeExplorer}>
            ✕
          </button>
        </div>
        {missing ? (
          <div className="tax-body">
            <TaxonomyNotInstalled />
          </div>
        ) : (
          <>
            <SearchBox autoFocus onPick={(n, f) => selectTaxon(n, f)} onClear={clearExplorer} onEscape={closeExplorer} />
            <div className="tax-body">{form !== null ? <FormView trinomial={form} /> : nodeId !== null ? <TaxonView id={nodeId} highlight={highlight} /> : <Overview />}</div>
          </>
        )}
      </div>
    </div>
  );
}

/** Drawn once by the app shell; the menu event opens it. */
export function TaxonomyExplorerHost() {
  const open = useExplorer((s) => s.open);
  useEffect(() => subscribe('menu-open-taxonomy-explorer', () => showExplorer()), []);
  return open ? <Explorer /> : null;
}
