// Settings ▸ General: languages, names, tree detail, the reference window and the analysis switches.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiCommand, apiQuery } from '../api/http';
import { currentLanguage, LANGUAGES, setLanguage, type Lang } from '../i18n';
import { formatNumber } from '../i18n/units';
import { readLocal, writeLocal } from '../lib/storage';
import { setNameChoice, setStrictNames, useNames } from '../names/nameLanguages';
import { Row, Segmented, SwitchRow } from './controls';
import { addable, choiceOf, codesOf, MAX_NAME_LANGUAGES, moved } from './nameOrder';
import type { SectionProps } from './sections';

export const TREE_MODE_KEY = 'wrenlo-tree-mode';
export const REF_HIDE_KEY = 'wrenlo-ref-hide-deactivate';

function useLocalFlag(key: string, read: (stored: string | null) => string) {
  const [value, setValue] = useState(() => read(readLocal(key)));
  return [value, (next: string) => (writeLocal(key, next), setValue(next))] as const;
}

function NameLanguageEditor() {
  const { t, i18n } = useTranslation();
  const choice = useNames((s) => s.choice);
  const locales = useNames((s) => s.languages);
  const codes = codesOf(choice);
  const nameOf = (code: string) => locales.find((l) => l.code.toLowerCase() === code.toLowerCase())?.name ?? code;
  const apply = (next: string[]) => setNameChoice(choiceOf(next));
  return (
    <div className="settings-name-langs">
      {codes.length === 0 ? (
        <div>{t('settings.nameLangAuto')}</div>
      ) : (
        <ol>
          {codes.map((code, i) => (
            <li key={code}>
              <span>{nameOf(code)}</span> <code>{code}</code>
              <button type="button" aria-label={t('settings.moveUp')} disabled={i === 0} onClick={() => apply(moved(codes, i, -1))}>↑</button>
              <button type="button" aria-label={t('settings.moveDown')} disabled={i === codes.length - 1} onClick={() => apply(moved(codes, i, 1))}>↓</button>
              <button type="button" aria-label={t('settings.remove')} onClick={() => apply(codes.filter((_, j) => j !== i))}>×</button>
            </li>
          ))}
        </ol>
      )}
      {codes.length < MAX_NAME_LANGUAGES && (
        <select aria-label={t('settings.addLanguage')} value="" onChange={(e) => e.target.value && apply([...codes, e.target.value])}>
          <option value="">{t('settings.addLanguage')}</option>
          {addable(locales, codes).map((l) => (
            <option key={l.code} value={l.code}>
              {l.count > 0 ? l.name + ' (' + formatNumber(l.count, i18n.language) + ')' : l.name}
            </option>
          ))}
        </select>
      )}
      {codes.length > 0 && (
        <button type="button" onClick={() => setNameChoice('auto')}>
          {t('settings.followInterface')}
        </button>
      )}
    </div>
  );
}

function UsageStatsRow() {
  const { t } = useTranslation();
  const consent = useQuery({ queryKey: ['usage-stats'], queryFn: ({ signal }) => apiQuery<{ enabled?: boolean }>('usage stats', '/usage-stats', signal), retry: false });
  const [posting, setPosting] = useState(false);
  const known = consent.isSuccess && !posting;
  const change = async (enabled: boolean) => {
    setPosting(true);
    await apiCommand('/usage-stats', { enabled, lang: currentLanguage() });
    await consent.refetch();
    setPosting(false);
  };
  return <SwitchRow title={t('settings.usageStats')} sub={t('settings.usageStatsSub')} checked={consent.data?.enabled === true} disabled={!known} onChange={(v) => void change(v)} />;
}

export function GeneralSection({ values }: SectionProps) {
  const { t, i18n } = useTranslation();
  const strict = useNames((s) => s.strict);
  const [treeMode, setTreeMode] = useLocalFlag(TREE_MODE_KEY, (v) => (v === 'simple' ? 'simple' : 'extended'));
  const [refHide, setRefHide] = useLocalFlag(REF_HIDE_KEY, (v) => (v === 'false' ? 'false' : 'true'));
  const off = values.unavailable;
  const backendSwitch = (key: string, title: string, fallback: boolean, help?: string) => (
    <SwitchRow title={t(title)} sub={t(title + 'Sub')} help={help} checked={values.bool(key, fallback)} disabled={off} onChange={(v) => void values.set(key, v)} />
  );
  return (
    <>
      <Row title={t('settings.interfaceLanguage')}>
        <Segmented<Lang>
          label={t('settings.interfaceLanguage')}
          choices={LANGUAGES.map((l) => ({ value: l.code, label: l.short }))}
          value={(i18n.resolvedLanguage ?? currentLanguage()) as Lang}
          onChange={(code) => setLanguage(code)}
        />
      </Row>
      <Row title={t('settings.nameLanguage')} sub={t('settings.nameLanguageSub')}>
        <NameLanguageEditor />
      </Row>
      <SwitchRow title={t('settings.nameStrict')} sub={t('settings.nameStrictSub', { row: t('settings.keywordLanguage'), place: t('settings.group.sync') + ' ▸ ' + t('settings.nav.keywords') })} checked={strict} onChange={setStrictNames} />
      <Row title={t('settings.treeMode')} sub={t('settings.treeModeSub')} help="s8">
        <Segmented
          label={t('settings.treeMode')}
          choices={[
            { value: 'simple', label: t('settings.treeSimple') },
            { value: 'extended', label: t('settings.treeExtended') },
          ]}
          value={treeMode}
          onChange={setTreeMode}
        />
      </Row>
      <SwitchRow title={t('settings.refHide')} sub={t('settings.refHideSub')} checked={refHide !== 'false'} onChange={(v) => setRefHide(v ? 'true' : 'false')} />
      {backendSwitch('skip_small_images', 'settings.skipSmall', true)}
      {backendSwitch('low_quality_gate_enabled', 'settings.lowQuality', false, 's7-15')}
      {backendSwitch('folder_pair_raw_jpeg', 'settings.rawJpegPairs', true, 's4-9')}
      {backendSwitch('keep_awake_during_analysis', 'settings.keepAwake', false, 's4-7')}
      <UsageStatsRow />
    </>
  );
}
