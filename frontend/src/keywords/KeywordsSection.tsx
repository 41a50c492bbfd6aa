// Settings ▸ Hierarchical Keywords: root node, detail and language of the written keywords, a
// sample of what they look like, and the rewrite of the keywords already written.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { saveSettings } from '../data/settings';
import { requestSettingsSection } from '../data/settings';
import { useNames } from '../names/nameLanguages';
import { Block, Row, Segmented } from '../settings/controls';
import type { SectionProps } from '../settings/sections';
import { SamplePicture } from '../settings/sync/SamplePicture';
import { showSettingsToast } from '../settings/values';
import { t as tr } from '../i18n';
import { setKeywordDetail, useKeywordDetail, type KeywordDetail } from './keywordDetail';
import { cleanRootNode, keywordLanguageOptions } from './keywordTexts';
import { RewriteRow } from './RewriteRow';
import { openThesaurus } from './thesaurusLink';
import './keywords.css';

export const KEYWORD_SAMPLE_KEY = ['keywords-sample'] as const;
interface Sample {
  simple?: string[];
  extended?: string[];
}

async function changeDetail(next: KeywordDetail): Promise<void> {
  const before = useKeywordDetail.getState().detail;
  setKeywordDetail(next);
  const answer = await saveSettings({ keyword_detail: next });
  if (answer.ok) return;
  if (useKeywordDetail.getState().detail === next) setKeywordDetail(before);
  showSettingsToast(tr('settings.saveFailed'));
}

export function KeywordsSection({ values }: SectionProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const hierarchical = values.bool('auto_write_hierarchical', true);
  const refreshSample = () => void client.invalidateQueries({ queryKey: KEYWORD_SAMPLE_KEY });
  const language = <LanguageRow values={values} onChanged={refreshSample} />;
  if (!hierarchical)
    return (
      <>
        <Block id="kw-off">
          <p className="settings-row-sub">
            {t('settings.keywordOff')} {t('settings.keywordOffSub')}
          </p>
          <button type="button" onClick={() => requestSettingsSection('syncgen')}>
            {t('settings.keywordOpenSyncGeneral')}
          </button>
        </Block>
        {language}
      </>
    );
  return (
    <>
      <p className="settings-row-sub kw-thesaurus-line">
        {t('settings.keywordThesaurusInfo')}{' '}
        <button type="button" onClick={openThesaurus}>
          {t('settings.keywordThesaurusOpen')}
        </button>
      </p>
      <RootNodeRow values={values} onStored={refreshSample} />
      <Block id="kw-card">
        <DetailRow />
        {language}
        <SamplePanel />
      </Block>
      <RewriteRow />
    </>
  );
}

function RootNodeRow({ values, onStored }: { values: SectionProps['values']; onStored: () => void }) {
  const { t } = useTranslation();
  const stored = typeof values.raw('keyword_root_node') === 'string' ? (values.raw('keyword_root_node') as string) : '';
  const placeholder = typeof values.raw('keyword_root_default') === 'string' ? (values.raw('keyword_root_default') as string) : '';
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  const leave = async () => {
    const clean = cleanRootNode(text);
    setText(clean);
    await values.set('keyword_root_node', clean);
    onStored();
  };
  return (
    <Row title={t('settings.keywordRoot')} sub={t('settings.keywordRootSub')}>
      <input
        className="kw-root"
        aria-label={t('settings.keywordRoot')}
        value={text}
        placeholder={placeholder}
        disabled={values.unavailable}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => void leave()}
        onKeyDown={(e) => e.key === 'Enter' && (e.currentTarget as HTMLInputElement).blur()}
      />
    </Row>
  );
}

function DetailRow() {
  const { t } = useTranslation();
  const detail = useKeywordDetail((s) => s.detail);
  return (
    <Row title={t('settings.keywordDetail')} sub={t('settings.keywordDetailSub')}>
      <Segmented<KeywordDetail>
        label={t('settings.keywordDetail')}
        choices={[
          { value: 'simple', label: t('settings.keywordSimple') },
          { value: 'extended', label: t('settings.keywordExtended') },
        ]}
        value={detail}
        onChange={(v) => void changeDetail(v)}
      />
    </Row>
  );
}

function LanguageRow({ values, onChanged }: { values: SectionProps['values']; onChanged: () => void }) {
  const { t } = useTranslation();
  const locales = useNames((s) => s.languages);
  const current = typeof values.raw('keyword_language') === 'string' ? (values.raw('keyword_language') as string) : '';
  const options = keywordLanguageOptions(current, locales, tr);
  return (
    <Row title={t('settings.keywordLanguage')} sub={t('settings.keywordLanguageSub')} help="s10-2">
      <select
        aria-label={t('settings.keywordLanguage')}
        value={current}
        disabled={values.unavailable}
        onChange={(e) => void values.set('keyword_language', e.target.value).then(onChanged)}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

function SampleTree({ title, levels, on }: { title: string; levels: string[]; on: boolean }) {
  return (
    <div className={'kw-tree' + (on ? ' is-current' : '')} data-tree={title}>
      <div className="kw-tree-title">{title}</div>
      {levels.map((level, i) => (
        <div key={i} className={'kw-level' + (i === levels.length - 1 ? ' is-leaf' : '')} style={{ paddingLeft: i * 10 }}>
          {i > 0 ? '└ ' : ''}
          {level}
        </div>
      ))}
    </div>
  );
}

function SamplePanel() {
  const { t } = useTranslation();
  const detail = useKeywordDetail((s) => s.detail);
  const sample = useQuery({
    queryKey: KEYWORD_SAMPLE_KEY,
    queryFn: ({ signal }) => apiQuery<Sample>('keyword sample', '/keywords/sample', signal),
    staleTime: 60_000,
    retry: false,
  });
  const simple = Array.isArray(sample.data?.simple) ? sample.data.simple : [];
  const extended = Array.isArray(sample.data?.extended) ? sample.data.extended : [];
  if (!simple.length && !extended.length) return null;
  return (
    <div className="kw-sample">
      <div className="settings-row-title">{t('settings.keywordSampleTitle')}</div>
      <div className="settings-row-sub">{t('settings.keywordSampleSub')}</div>
      <div className="kw-sample-body">
        <SamplePicture alt={t('sync.sampleAlt')} />
        <SampleTree title={t('settings.keywordSimple')} levels={simple} on={detail === 'simple'} />
        <SampleTree title={t('settings.keywordExtended')} levels={extended} on={detail === 'extended'} />
      </div>
    </div>
  );
}
