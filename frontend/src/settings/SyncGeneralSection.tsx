// Settings ▸ Sync ▸ General: when metadata is written, and where, with the summary table.
import { useQueryClient } from '@tanstack/react-query';
import { Fragment } from 'react';
import { useTranslation } from 'react-i18next';
import { Block, Row, Segmented, SwitchRow } from './controls';
import type { SectionProps } from './sections';
import { DESTINATIONS, SWITCHED_KINDS, writeSummary, type Cell } from './writeSummary';

const CELL_TEXT: Record<Cell, string> = { none: '–', manual: 'settings.write.manual', auto: '✓', place: '✓' };
const CELL_TITLE: Record<Cell, string> = { none: 'settings.write.notWritten', manual: 'settings.write.manual', auto: 'settings.write.onValidation', place: 'settings.write.onLocation' };

export function SyncGeneralSection({ values }: SectionProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  // Auto while the answer is awaited; an answer without the key means Manual.
  const autoWrite = values.loaded && !values.unavailable ? values.raw('auto_write_keywords') === true : true;
  const choices = {
    autoWrite,
    hierarchical: values.bool('auto_write_hierarchical', true),
    location: values.bool('auto_write_location', false),
    ...(Object.fromEntries(SWITCHED_KINDS.map((k) => [k.id, values.bool(k.setting, false)])) as Record<'jpeg' | 'psd', boolean>),
  };
  const off = values.unavailable;
  const row = (key: string, title: string, on: boolean) => <SwitchRow title={t(title)} sub={t(title + 'Sub')} checked={on} disabled={off} onChange={(v) => void values.set(key, v)} />;
  const summary = writeSummary(choices);
  return (
    <>
      <Row title={t('settings.writeMetadata')} sub={t(autoWrite ? 'settings.writeMetadataAutoSub' : 'settings.writeMetadataManualSub')}>
        <Segmented<'auto' | 'manual'>
          label={t('settings.writeMetadata')}
          choices={[
            { value: 'auto', label: t('settings.write.auto') },
            { value: 'manual', label: t('settings.write.manual') },
          ]}
          value={autoWrite ? 'auto' : 'manual'}
          disabled={off}
          onChange={(v) => void values.set('auto_write_keywords', v === 'auto').then(() => client.invalidateQueries({ queryKey: ['setting-auto-write-keywords'] }))}
        />
      </Row>
      {row('auto_write_hierarchical', 'settings.writeHierarchical', choices.hierarchical)}
      {row('auto_write_location', 'settings.writeLocation', choices.location)}
      <Block title={t('settings.rewriteBlock')} id="rewrite">
        <p className="settings-row-sub">{t('settings.rewriteBlockSub')}</p>
        {SWITCHED_KINDS.map((k) => (
          <Fragment key={k.id}>{row(k.setting, k.label, choices[k.id])}</Fragment>
        ))}
      </Block>
      <Block title={t('settings.write.summary')} id="write-summary">
        <p className="settings-row-sub">{t('settings.write.summarySub')}</p>
        <table className="settings-summary">
          <thead>
            <tr>
              <td />
              {DESTINATIONS.map((d) => (
                <th key={d} title={t(`settings.write.dest.${d}Title`)}>
                  {t(`settings.write.dest.${d}`)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {(['iptc', 'hierarchical', 'gps'] as const).map((kind) => (
              <tr key={kind}>
                <th scope="row">{t(`settings.write.row.${kind}`)}</th>
                {DESTINATIONS.map((d) => {
                  const cell = summary[kind][d];
                  return (
                    <td key={d} title={t(CELL_TITLE[cell])} aria-label={t(CELL_TITLE[cell])}>
                      {cell === 'manual' ? t(CELL_TEXT[cell]) : CELL_TEXT[cell]}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
        <p className="settings-note">{t('settings.write.noteLightroom')}</p>
        <p className="settings-note">{t('settings.write.noteXmp')}</p>
      </Block>
    </>
  );
}
