// The onboarding's setup: where the photos live, then the chosen source's own steps, with "Skip"
// always at hand. The dashboard draws it over the empty home while the phase is "setup".
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { ProgramHolder } from '../app/drop';
import { addFolder, folderAddError } from '../sources/addFlows';
import { useEscape } from '../nav/escape';
import { useOneStepKey } from '../models/status';
import { useImportFlags } from '../sources/api';
import { folderWrites } from '../settings/writeSummary';
import { AppleStep } from './AppleStep';
import { skipOnboarding } from './flags';
import { LightroomSteps, type LightroomStepsProps } from './LightroomSteps';
import './onboarding.css';

type Source = 'lr' | 'folder' | 'apple';

function FolderStep() {
  const { t } = useTranslation();
  const oneStep = useOneStepKey();
  const client = useQueryClient();
  const [opening, setOpening] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const choose = async () => {
    setOpening(true);
    setFailure(null);
    const words = (k: string, v?: Record<string, unknown>) => t(k, v ?? {});
    // One of Wrenlo's own folders is named, as on the sources panel.
    const explain = (error: string | undefined, conflict: unknown, holder: ProgramHolder) =>
      error === 'program_folder'
        ? folderAddError(words, error, conflict, holder)
        : typeof conflict === 'string' && conflict
          ? t('onb.source.folder.conflict', { name: conflict })
          : t('onb.source.folder.failed');
    await addFolder({ client, t: words, alert: setFailure, toast: () => undefined, onNewCatalog: () => undefined }, explain);
    setOpening(false);
  };
  return (
    <section aria-labelledby="onb-folder-title">
      <h2 id="onb-folder-title">{t('onb.folder.title')}</h2>
      <p>{t(oneStep)}</p>
      {failure !== null && <p className="onb-error" role="alert">{failure}</p>}
      <button type="button" disabled={opening} onClick={() => void choose()}>
        {opening ? t('onb.folder.opening') : t('onb.folder.choose')}
      </button>
    </section>
  );
}

export function OnboardingSetup(p: LightroomStepsProps) {
  const { t } = useTranslation();
  const flags = useImportFlags();
  const [source, setSource] = useState<Source | null>(null);
  const choices: { id: Source; title: string; sub: string }[] = [{ id: 'lr', title: t('onb.source.lr.title'), sub: t('onb.source.lr.sub') }];
  if (flags.data?.folder) choices.push({ id: 'folder', title: t('onb.source.folder.title'), sub: t('onb.source.folder.sub') + ' ' + folderWrites((k, v) => t(k, v ?? {})) });
  if (flags.data?.apple) choices.push({ id: 'apple', title: t('onb.source.apple.title'), sub: t('onb.source.apple.sub') });
  const chosen = choices.find((c) => c.id === source) ?? null;
  // A chosen source's steps sit on the Escape stack: Escape goes back to the choice.
  useEscape(source ? () => setSource(null) : null);

  return (
    <div className="onb-setup">
      <button type="button" className="onb-skip" title={t('onb.skipHint')} onClick={skipOnboarding}>
        {t('onb.skip')}
      </button>
      <h1>{t('onb.title')}</h1>
      <p>{t('onb.where')}</p>
      <ol className="onb-steps">
        <li className={'onb-step ' + (chosen ? 'onb-step-done' : 'onb-step-active')}>
          <span className="onb-step-n" aria-hidden="true">
            {chosen ? '✓' : 1}
          </span>
          <div>
            <strong>{chosen ? chosen.title : t('onb.source.title')}</strong>
            {chosen ? (
              <>
                {' · '}
                <button type="button" className="onb-link" onClick={() => setSource(null)}>
                  {t('onb.source.back')}
                </button>
              </>
            ) : (
              <div className="onb-choices" role="group" aria-label={t('onb.source.title')}>
                {choices.map((c) => (
                  <button type="button" key={c.id} onClick={() => setSource(c.id)}>
                    <strong>{c.title}</strong>
                    <span>{c.sub}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
        </li>
      </ol>
      {source === 'lr' && <LightroomSteps {...p} />}
      {source === 'folder' && <FolderStep />}
      {source === 'apple' && <AppleStep />}
    </div>
  );
}
