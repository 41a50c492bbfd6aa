// The Lightroom Classic section's keyword tools: taking identifications back from the catalog's
// keywords, and checking the keywords against what Wrenlo sees.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { t as tr } from '../i18n';
import { apiCommand } from '../api/http';
import { useActivity } from '../data/activity';
import { Row } from '../settings/controls';
import { KeywordCheckDialog } from './KeywordCheckDialog';
import { importAppliedLine, importCountLine, keywordFailureKey, type ImportAnswer } from './keywordTexts';

function ImportRow({ catalog }: { catalog: string | null }) {
  const { t } = useTranslation();
  const [held, setHeld] = useState<ImportAnswer | null>(null);
  const [line, setLine] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ask = async (apply: boolean) => {
    if (!catalog) return;
    setBusy(true);
    const answer = await apiCommand<ImportAnswer>('/lr-keywords/import', { catalog, apply });
    setBusy(false);
    if (!answer.ok) {
      setHeld(null);
      return setLine(t(keywordFailureKey(answer.error) ?? 'settings.kwImportFailed'));
    }
    if (apply) {
      setHeld(null);
      return setLine(importAppliedLine(answer, tr));
    }
    setHeld((answer.matched ?? 0) > 0 ? answer : null);
    setLine(importCountLine(answer, tr));
  };
  const sub = !catalog ? t('settings.kwImportNoCatalog') : line ?? t('settings.kwImportSub');
  return (
    <Row title={t('settings.kwImportTitle')} sub={<span role="status">{sub}</span>} id="kw-import">
      {held ? (
        <button type="button" className="primary" disabled={busy || !catalog} onClick={() => void ask(true)}>
          {t('settings.kwImportConfirm')}
        </button>
      ) : (
        <button type="button" disabled={busy || !catalog} onClick={() => void ask(false)}>
          {t('settings.kwImportLook')}
        </button>
      )}
    </Row>
  );
}

export function LrKeywordTools() {
  const { t } = useTranslation();
  const catalog = useActivity((a) => a.catalog);
  const [checking, setChecking] = useState(false);
  return (
    <>
      <ImportRow catalog={catalog} />
      <Row title={t('kwCheck.rowTitle')} sub={t('kwCheck.rowSub')} id="kw-check">
        <button type="button" onClick={() => setChecking(true)}>
          {t('kwCheck.check')}
        </button>
      </Row>
      {checking && <KeywordCheckDialog catalog={catalog} onClose={() => setChecking(false)} />}
    </>
  );
}
