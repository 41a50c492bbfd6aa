// The settings screen: the section navigation, the chosen section's header and help mark, the
// restart banner and the toast of a change the back-end refused.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { onSettingsSectionRequest, takeSettingsSectionRequest } from '../data/settings';
import { useDevMode } from '../developer/devMode';
import { aiReadiness, type Health } from '../data/health';
import { HelpMark } from './controls';
import { anchorOf, findSection, navGroups } from './sections';
import { useSettingValues, useSettingsToast } from './values';
import './settings.css';

export const HEALTH_SETTINGS_KEY = ['health-settings'] as const;

export function useSettingsHealth() {
  return useQuery({
    queryKey: HEALTH_SETTINGS_KEY,
    queryFn: ({ signal }) => apiQuery<Health>('health', '/health', signal),
    retry: false,
    refetchInterval: (q) => (aiReadiness(q.state.data) === 'ready' ? 30_000 : 2000),
  });
}

function SettingsToast() {
  const text = useSettingsToast((s) => s.text);
  return text ? (
    <div className="settings-toast" role="status">
      {text}
    </div>
  ) : null;
}

export function SettingsScreen() {
  const { t } = useTranslation();
  const [selected, setSelected] = useState(() => takeSettingsSectionRequest() ?? 'general');
  const [restart, setRestart] = useState(false);
  const values = useSettingValues();
  const health = useSettingsHealth().data;

  useEffect(
    () =>
      onSettingsSectionRequest(() => {
        const id = takeSettingsSectionRequest();
        if (id) setSelected(id);
      }),
    [],
  );

  const devMode = useDevMode();
  const found = findSection(selected);
  // The development section leaves with developer mode.
  const section = found?.developer && !devMode ? undefined : found;
  const View = section?.view;
  return (
    <div className="settings-screen" data-section={selected} data-settings={values.loaded ? 'loaded' : 'loading'}>
      <nav className="settings-nav" aria-label={t('app.settings')}>
        {navGroups(health, devMode).map((g, gi) => (
          <div className="settings-nav-group" key={gi}>
            {g.heading && <div className="settings-nav-heading">{t(g.heading)}</div>}
            {g.items.map((item) => (
              <button key={item.id} type="button" className={item === section ? 'on' : undefined} aria-current={item === section ? 'page' : undefined} onClick={() => setSelected(item.id)}>
                {t(item.label)}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className="settings-content">
        {restart && (
          <div className="settings-restart" role="status">
            <span>{t('settings.restartBanner')}</span>
            <button type="button" aria-label={t('app.dismiss')} onClick={() => setRestart(false)}>
              ✕
            </button>
          </div>
        )}
        {section?.header !== false && (
          <div className="settings-header">
            <h2>{section ? t(section.label) : t('app.settings')}</h2>
            <HelpMark anchor={anchorOf(selected)} />
          </div>
        )}
        {values.unavailable && View && (
          <p className="not-in-build settings-not-in-build" role="status">
            {t('settings.notInBuild')}
          </p>
        )}
        {View ? (
          <View key={section.id} values={values} health={health} raiseRestart={() => setRestart(true)} />
        ) : (
          section && (
            <p className="not-in-build" role="status">
              {t('app.notInBuild')}
            </p>
          )
        )}
      </div>
      <SettingsToast />
    </div>
  );
}
