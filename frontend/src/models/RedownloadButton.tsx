// The compact "re-download the models" button: starts a forced download and follows it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { percent } from './format';

interface Progress {
  active?: boolean;
  unfinished?: boolean;
  installing?: boolean;
  overallReceived?: number;
  overallTotal?: number;
  files?: { state?: string }[];
}

export function RedownloadButton() {
  const { t } = useTranslation();
  const [state, setState] = useState<'idle' | 'active' | 'installing' | 'done'>('idle');
  const [pct, setPct] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => void (timer.current && clearInterval(timer.current)), []);
  const redownload = async () => {
    setState('active');
    await apiCommand('/models/download?force=true');
    timer.current = setInterval(async () => {
      try {
        const p = await apiQuery<Progress>('progress', '/models/progress');
        const v = percent(p.overallReceived, p.overallTotal);
        setPct(v);
        if (!p.active && !p.unfinished) {
          if (timer.current) clearInterval(timer.current);
          setState('done');
        } else setState(v >= 100 || p.installing || p.files?.some((f) => f.state === 'installing') ? 'installing' : 'active');
      } catch {
        /* asks again */
      }
    }, 700);
  };
  const label =
    state === 'idle'
      ? t('settings.redownloadBtn')
      : state === 'active'
        ? t('settings.redownloading', { pct })
        : state === 'installing'
          ? t('setup.installing')
          : '✓ ' + t('settings.redownloadDone');
  return (
    <button type="button" disabled={state === 'active' || state === 'installing'} onClick={() => void redownload()}>
      {label}
    </button>
  );
}
