// Settings ▸ Appearance: theme, text size and accent (page preferences), then the Globe block.
import { useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { formatPercent } from '../i18n/units';
import {
  currentAccentMode,
  currentTheme,
  setAccentMode,
  setTheme,
  setUserTextScale,
  subscribeAccentMode,
  subscribeTextScale,
  subscribeTheme,
  TEXT_SCALE_STEPS,
  userTextScale,
  type AccentMode,
  type ThemeChoice,
} from '../theme/theme';
import { Row, Segmented } from './controls';
import { GlobeBlock } from './GlobeBlock';

/** The scale list's entry the current scale stands on, else 1. */
export function scaleStep(current: number): number {
  return TEXT_SCALE_STEPS.find((s) => Math.abs(s - current) < 1e-6) ?? 1;
}

export function AppearanceSection() {
  const { t, i18n } = useTranslation();
  const theme = useSyncExternalStore(subscribeTheme, currentTheme);
  const scale = useSyncExternalStore(subscribeTextScale, userTextScale);
  const accent = useSyncExternalStore(subscribeAccentMode, currentAccentMode);
  return (
    <>
      <Row title={t('settings.theme')} sub={t('settings.themeSub')}>
        <Segmented<ThemeChoice>
          label={t('settings.theme')}
          choices={[
            { value: 'system', label: t('settings.themeSystem') },
            { value: 'light', label: t('settings.themeLight') },
            { value: 'dark', label: t('settings.themeDark') },
          ]}
          value={theme}
          onChange={setTheme}
        />
      </Row>
      <Row title={t('settings.textSize')} sub={t('settings.textSizeSub')}>
        <Segmented<number>
          label={t('settings.textSize')}
          choices={TEXT_SCALE_STEPS.map((s) => ({ value: s, label: formatPercent(Math.round(s * 100), i18n.language) }))}
          value={scaleStep(scale)}
          onChange={setUserTextScale}
        />
      </Row>
      <Row title={t('settings.accent')} sub={t('settings.accentSub')}>
        <Segmented<AccentMode>
          label={t('settings.accent')}
          choices={[
            { value: 'ink', label: t('settings.accentInk') },
            { value: 'classic', label: t('settings.accentClassic') },
          ]}
          value={accent === 'ink' ? 'ink' : 'classic'}
          onChange={setAccentMode}
        />
      </Row>
      <GlobeBlock />
    </>
  );
}
