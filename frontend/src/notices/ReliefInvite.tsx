// The invitation to turn on the relief globe, after five minutes of focused use: a row of the
// notices strip, so that it never covers the screen below.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { requestSettingsSection } from '../data/settings';
import { readLocal, writeLocal } from '../lib/storage';
import { currentEntry, push, useNav } from '../nav/history';
import { armReliefAuto, useReliefPrefs, useReliefStatus } from '../relief/reliefPrefs';
import { startUsageClock, usageSeconds } from './usageClock';
import previewUrl from './relief-preview.svg';

export const INVITE_DONE_KEY = 'wrenlo.reliefInvite.done';
export const INVITE_AFTER_S = 300;

export function ReliefInvite() {
  const { t } = useTranslation();
  const client = useQueryClient();
  useNav((s) => s.keys[s.index]);
  const entry = currentEntry();
  const status = useReliefStatus();
  const prefs = useReliefPrefs();
  const [used, setUsed] = useState(usageSeconds);
  const [done, setDone] = useState(() => readLocal(INVITE_DONE_KEY) === '1');
  useEffect(() => startUsageClock(setUsed), []);

  const reliefOn = prefs.data?.engine === 'relief' && status.data?.ready === true;
  // A build that cannot download the packs has nothing to turn on.
  const obtainable = status.data?.service !== 'none';
  const show = !done && entry.screen !== 'settings' && !entry.identify && status.isSuccess && prefs.isSuccess && !reliefOn && obtainable && used >= INVITE_AFTER_S;
  if (!show) return null;
  const answer = () => {
    writeLocal(INVITE_DONE_KEY, '1');
    setDone(true);
  };
  const turnOn = () => {
    answer();
    void armReliefAuto(client);
    requestSettingsSection('appearance');
    push({ screen: 'settings' });
  };
  return (
    <div className="relief-invite" role="dialog" aria-labelledby="relief-invite-title">
      <button type="button" className="relief-invite-close" aria-label={t('reliefInvite.notNow')} onClick={answer}>
        ×
      </button>
      <img src={previewUrl} width={240} height={120} alt="" />
      <div className="relief-invite-text">
        <h3 id="relief-invite-title">{t('reliefInvite.title')}</h3>
        <p>{t('reliefInvite.body')}</p>
      </div>
      <div className="rv-actions">
        <button type="button" onClick={answer}>
          {t('reliefInvite.notNow')}
        </button>
        <button type="button" className="primary" onClick={turnOn}>
          {t('reliefInvite.turnOn')}
        </button>
      </div>
    </div>
  );
}
