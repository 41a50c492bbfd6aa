// The version number of Settings ▸ About: five clicks turn developer mode on.
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { unlockClick, type UnlockStep } from './devMode';

export function VersionTaps({ version, storeEdition = false }: { version: string; storeEdition?: boolean }) {
  const { t } = useTranslation();
  const count = useRef(0);
  const [step, setStep] = useState<UnlockStep | null>(null);
  const click = () => {
    if (storeEdition) return;
    const next = unlockClick(count.current);
    count.current = next.count;
    setStep(next.step);
  };
  const message =
    step?.kind === 'already' ? t('dev.alreadyOn') : step?.kind === 'unlocked' ? t('dev.unlocked') : step?.kind === 'remaining' ? t('dev.moreTaps', { count: step.count }) : null;
  return (
    <span className="dev-version">
      <button type="button" className="dev-version-btn" onClick={click}>
        {version}
      </button>
      {message && (
        <span className="dev-version-msg" role="status">
          {message}
        </span>
      )}
    </span>
  );
}
