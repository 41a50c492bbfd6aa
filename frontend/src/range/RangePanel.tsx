// The candidate's range in Identify: the warning when the species is far from the photo's place
// (which the user may ignore for this animal), the request for a place, and the regional form's
// own map when it has records.
import { useTranslation } from 'react-i18next';
import { openLocationPicker } from '../geo/LocationPicker';
import { ignoreKey, ignoreWarning, useIgnoredWarnings, useRangePanel } from './rangeData';
import { RangeMap } from './RangeMap';
import type { Position } from './view';
import { helpHref } from '../guide/guide';

export interface RangeCandidate {
  nodeId: number | null;
  hasRange: boolean;
  geoBadge: string | null;
  geoKm: number | null;
  domestic: boolean;
}

export interface RangePanelProps {
  candidate: RangeCandidate | null;
  name: string;
  photo: Position | null;
  locate: { lrIds: string[]; missing: number };
  detectionId: number;
  form?: { trinomial: string; name?: string | null; observations: number } | null;
}

const WARN_KEYS: Record<string, string> = { unlikely: 'identify.geo.warnUnlikely', distant: 'identify.geo.warnDistant' };

export function RangePanel(p: RangePanelProps) {
  const { t, i18n } = useTranslation();
  const open = useRangePanel((s) => s.open);
  const ignored = useIgnoredWarnings();
  const c = p.candidate;
  if (!c || !open) return null;
  const formHasRecords = !!p.form && p.form.observations > 0;
  const key = c.nodeId !== null ? ignoreKey(p.detectionId, c.nodeId) : null;
  const warnKey = c.geoBadge ? WARN_KEYS[c.geoBadge] : undefined;
  const warn = !formHasRecords && !!p.photo && !!warnKey && !!key && !ignored.has(key);
  const verdict = c.geoBadge === 'unlikely' || c.geoBadge === 'distant' ? c.geoBadge : null;
  const speciesMap = <RangeMap nodeId={c.nodeId} name={p.name} photo={p.photo} verdict={verdict} everywhere={c.domestic} />;

  return (
    <section className="range-panel" aria-label={p.form?.trinomial ?? p.name}>
      <div className="range-panel-head">
        <b>{p.form?.trinomial ?? p.name}</b>{' '}
        <a className="help-link" href={helpHref('s7-14')} aria-label={t('settings.help')}>
          ?
        </a>
        <button type="button" aria-label={t('identify.range.close')} title={t('identify.range.close')} onClick={() => useRangePanel.setState({ open: false })}>
          ×
        </button>
      </div>
      {p.locate.missing > 0 && p.locate.lrIds.length > 0 && (
        <p className="note">
          {p.locate.lrIds.length > 1 ? t('identify.range.askLocationBulk', { count: p.locate.missing }) : t('identify.range.askLocation')}{' '}
          <button type="button" onClick={() => openLocationPicker({ lrIds: p.locate.lrIds })}>
            {t('identify.addLocationCta')}
          </button>
        </p>
      )}
      {warn && (
        <p className="range-warning" role="status">
          {t(warnKey!, { name: p.name, km: Math.round(c.geoKm ?? 0).toLocaleString(i18n.language) })}
          {p.photo?.approximate ? ' ' + t('identify.geo.warnApprox') : ''}{' '}
          <button type="button" title={t('identify.geo.ignoreTitle')} onClick={() => ignoreWarning(key!)}>
            {t('identify.geo.ignore')}
          </button>
        </p>
      )}
      {p.form && !formHasRecords ? (
        <>
          <p className="note">{t('forms.noRecordsSpeciesMap')}</p>
          {speciesMap}
        </>
      ) : formHasRecords ? (
        <RangeMap nodeId={c.nodeId} name={p.form!.name || p.form!.trinomial} photo={p.photo} form={p.form!.trinomial} />
      ) : c.hasRange ? (
        speciesMap
      ) : (
        <p className="note">{t('identify.range.noData')}</p>
      )}
    </section>
  );
}
