// Settings ▸ Appearance ▸ Globe: the globe style, the relief packs, depth, shadows and detail.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { formatNumber } from '../i18n/units';
import { cancelReliefDownload, saveReliefPrefs, startReliefDownload, useReliefPrefs, useReliefStatus, type ReliefPart, type ReliefPrefs, type ReliefStatus } from '../relief/reliefPrefs';
import { Block, Row, Segmented, Switch } from './controls';
import { downloadFailure, Failure } from '../app/Failure';

export type GlobeStyle = 'standard' | 'relief' | 'ochre';

export function globeStyle(status: ReliefStatus, prefs: ReliefPrefs): GlobeStyle {
  if (!status.ready || prefs.engine !== 'relief') return 'standard';
  return prefs.lut === 'relief' ? 'ochre' : 'relief';
}

const STYLE_PREFS: Record<GlobeStyle, ReliefPrefs> = {
  standard: { engine: 'standard' },
  relief: { engine: 'relief', lut: 'wrenlo' },
  ochre: { engine: 'relief', lut: 'relief' },
};

/** A pack size: "—" when unknown, GB with one decimal from 1024 MB, else whole MB. */
export function packSize(bytes: number | undefined, lang: string, t: (k: string) => string): string {
  if (!bytes || bytes <= 0) return '—';
  const mb = bytes / 1048576;
  if (mb >= 1024) return formatNumber(mb / 1024, lang, 1) + ' ' + t('app.gigabytes');
  return formatNumber(Math.round(mb), lang) + ' ' + t('app.megabytes');
}

/** The sentence for a failed relief download; the back-end's text stays behind Details. */
export function reliefFailureKey(error: string): string {
  const kind = downloadFailure(error);
  if (kind === 'noService') return 'settings.globe.failed.noService';
  if (kind === 'network' || kind === 'timeout') return 'settings.globe.failed.network';
  if (kind === 'disk_full') return 'settings.globe.failed.diskFull';
  return 'settings.globe.failed.other';
}

export const downloadPercent = (done = 0, total = 0): number => (total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0);

export function GlobeBlock() {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const status = useReliefStatus().data;
  const prefs = useReliefPrefs().data;
  const [dragDepth, setDragDepth] = useState<number | null>(null);
  if (!status || !prefs) return <Block title={t('settings.globe.title')} id="globe">{null}</Block>;

  const save = (changed: ReliefPrefs) => void saveReliefPrefs(client, changed);
  const dl = status.download;
  const busy = dl?.state === 'running' || dl?.state === 'installing';
  const installed = (p: ReliefPart) => !!status.parts?.find((x) => x.name === p)?.installed;
  const depth = dragDepth ?? prefs.depth ?? 1;
  const commitDepth = () => {
    if (dragDepth === null) return;
    save({ depth: dragDepth });
    setDragDepth(null);
  };
  const styles: GlobeStyle[] = status.ready ? ['standard', 'relief', 'ochre'] : ['standard'];
  // Without an address an Install could only fail: the sentence says so once, on the first part missing.
  const unobtainable = status.service === 'none';
  const firstMissing = (['base', 'detail'] as ReliefPart[]).find((p) => !installed(p));

  return (
    <Block title={t('settings.globe.title')} id="globe">
      <Row title={t('settings.globe.style')} sub={t(status.ready ? 'settings.globe.styleSub' : unobtainable ? 'settings.globe.styleSubNoService' : 'settings.globe.styleSubMissing')}>
        <Segmented<GlobeStyle> label={t('settings.globe.style')} choices={styles.map((s) => ({ value: s, label: t(`settings.globe.style.${s}`) }))} value={globeStyle(status, prefs)} onChange={(s) => save(STYLE_PREFS[s])} />
      </Row>
      {(['base', 'detail'] as ReliefPart[]).map((part) => {
        const listed = status.parts?.find((x) => x.name === part);
        let sub = t(`settings.globe.${part}Sub`);
        if (listed && !listed.installed && !unobtainable) sub += ' · ' + packSize(listed.bytes, i18n.language, t);
        if (unobtainable && part === firstMissing) sub += ' · ' + t('settings.globe.failed.noService');
        const error = dl?.part === part && dl.state === 'error' && !unobtainable ? dl.error : null;
        return (
          <Row key={part} title={t(`settings.globe.${part}`)} sub={error ? <>{sub} · <Failure sentence={t(reliefFailureKey(error))} detail={error} /></> : sub}>
            {installed(part) ? (
              <span className="settings-badge">{t('settings.globe.installed')}</span>
            ) : dl?.part === part && dl.state === 'running' ? (
              <>
                <span>{t('settings.globe.downloading', { pct: downloadPercent(dl.done, dl.total) })}</span>
                <button type="button" onClick={() => void cancelReliefDownload(client)}>
                  {t('settings.globe.cancel')}
                </button>
              </>
            ) : dl?.part === part && dl.state === 'installing' ? (
              <span>{t('settings.globe.installing')}</span>
            ) : unobtainable ? null : (
              <button type="button" disabled={busy || (part === 'detail' && !installed('base'))} onClick={() => void startReliefDownload(client, part)}>
                {t('settings.globe.install')}
              </button>
            )}
          </Row>
        );
      })}
      <Row title={t('settings.globe.depth')} sub={t('settings.globe.depthSub')}>
        <input
          type="range"
          min={0.25}
          max={3}
          step={0.05}
          value={depth}
          aria-label={t('settings.globe.depth')}
          aria-valuetext={'×' + depth.toFixed(2)}
          onChange={(e) => setDragDepth(Number(e.target.value))}
          onPointerUp={commitDepth}
          onKeyUp={commitDepth}
        />
        <span className="settings-value">×{depth.toFixed(2)}</span>
      </Row>
      <Row title={t('settings.globe.shadows')} sub={t('settings.globe.shadowsSub')}>
        <Switch label={t('settings.globe.shadows')} checked={prefs.shadows === true} onChange={(v) => save({ shadows: v })} />
      </Row>
      {installed('detail') && (
        <Row title={t('settings.globe.useDetail')} sub={t('settings.globe.useDetailSub')}>
          <Switch label={t('settings.globe.useDetail')} checked={prefs.detail === 'full'} onChange={(v) => save({ detail: v ? 'full' : 'simplified' })} />
        </Row>
      )}
      <p className="settings-note">{t('settings.globe.credits')}</p>
    </Block>
  );
}
