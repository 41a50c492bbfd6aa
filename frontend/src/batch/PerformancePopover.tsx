// The performance popover beside the status line: keep awake, low power in the background.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { requestSettingsSection, saveSettings, type Settings } from '../data/settings';
import { push } from '../nav/history';
import { Icon } from '../lib/Icon';
import { helpHref } from '../guide/guide';

const SETTINGS_BY_PLATFORM: Record<string, { key: string; label: string; hint?: string }[]> = {
  macos: [
    { key: 'keep_awake_during_analysis', label: 'home.tuning.keepAwake', hint: 'home.tuning.keepAwakeHint' },
    { key: 'low_power_in_background', label: 'home.tuning.lowPowerBg' },
  ],
  windows: [{ key: 'keep_awake_during_analysis', label: 'home.tuning.keepAwake', hint: 'home.tuning.keepAwakeHint' }],
};

export function PerformanceButton({ platform }: { platform: string | undefined }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  const items = SETTINGS_BY_PLATFORM[platform ?? ''] ?? [];
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    const onScroll = () => setOpen(false);
    window.addEventListener('pointerdown', onDown);
    window.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onScroll, true);
    return () => {
      window.removeEventListener('pointerdown', onDown);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onScroll, true);
    };
  }, [open]);
  if (items.length === 0) return null;
  return (
    <span className="perf-anchor" ref={ref}>
      <button type="button" className="bl-btn" aria-expanded={open} title={t('home.tuning.title')} onClick={() => setOpen((o) => !o)}>
        <Icon name="gear" />
      </button>
      {open && <PerformancePopover items={items} close={() => setOpen(false)} />}
    </span>
  );
}

function PerformancePopover({ items, close }: { items: { key: string; label: string; hint?: string }[]; close: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const settings = useQuery({ queryKey: ['settings-tuning'], queryFn: () => apiQuery<Settings>('settings', '/settings'), staleTime: 0, retry: false });
  const toggle = (key: string, value: boolean) => {
    client.setQueryData<Settings>(['settings-tuning'], (old) => ({ ...(old ?? {}), [key]: value }));
    void saveSettings({ [key]: value });
  };
  return (
    <div className="perf-popover" role="dialog" aria-label={t('home.tuning.title')}>
      <div className="perf-head">
        <strong>{t('home.tuning.title')}</strong>{' '}
        <a className="help-link" href={helpHref('s4-7')} aria-label={t('settings.help')}>
          ?
        </a>
      </div>
      {items.map((it) => (
        <label key={it.key} className="perf-row">
          <span>
            {t(it.label)}
            {it.hint && <span className="models-sub"> {t(it.hint)}</span>}
          </span>
          <input type="checkbox" role="switch" checked={settings.data?.[it.key] === true} onChange={(e) => toggle(it.key, e.target.checked)} />
        </label>
      ))}
      <button
        type="button"
        className="link"
        onClick={() => {
          requestSettingsSection('general');
          push({ screen: 'settings' });
          close();
        }}
      >
        {t('home.tuning.allSettings')}
      </button>
    </div>
  );
}
