// The band's title row (the heading, reset, add-to-filters, see the photos, share, widgets, help)
// and the globe's map zoom buttons.
import './blocks.css';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { openPhotoSet } from '../../app/photoSets';
import { openShareDesigner, type TripShareRequest } from '../../app/shareDesigner';
import { HelpButton } from '../../guide/HelpButton';
import { GROUPS_PARAM } from '../../tables/groups';
import type { Period } from './types';
import { WidgetsBar, type WidgetsBarProps } from './WidgetsBar';

/** The band scope's photo list: without its period, best first, the period's days, the family map. */
export function bandShotsPath(bandScopeWithoutPeriod: string, period: Period | null | undefined): string {
  const p = new URLSearchParams(bandScopeWithoutPeriod);
  p.set('order', 'best');
  if (period) {
    p.set('from', period.from);
    p.set('to', period.to + 'T23:59:59');
  }
  p.set('groups', GROUPS_PARAM);
  return '/browse-shots?' + p.toString();
}

export interface BandTitleProps {
  /** The callout's heading (the dashboard writes it). */
  title: string;
  /** The heading as drawn (sliding in when it changes); the title text when absent. */
  heading?: ReactNode;
  /** Answers are catching up in the background. */
  updating?: boolean;
  onReset: () => void;
  resetEnabled: boolean;
  /** Present when the title lists places: adds them all to `ctrys`, or removes them. */
  filter?: { on: boolean; onToggle: () => void } | null;
  /** The band scope without its period (no "?"), and the period. */
  bandScope: string;
  period?: Period | null;
  /** The scoped family summary's `totalPhotos`. */
  totalPhotos?: number;
  /** What the share button shares: the trip the band shows, else the band's photos. */
  trip?: TripShareRequest['trip'] | null;
  widgets: WidgetsBarProps;
}

export function BandTitle({ title, heading, updating, onReset, resetEnabled, filter, bandScope, period, totalPhotos, trip, widgets }: BandTitleProps) {
  const { t } = useTranslation();
  const [shareRefused, setShareRefused] = useState(false);
  const shots = bandShotsPath(bandScope, period);
  const seePhotos = () =>
    void openPhotoSet({ id: 'virtual:contexte:' + title, title, shotsPath: shots, counts: totalPhotos !== undefined ? { photos: totalPhotos } : undefined }).catch(() => undefined);
  // A trip opens the studio on its photos and track, as the trips screen does; its period alone would miss the stops.
  const doShare = () => setShareRefused(!openShareDesigner(trip ? { kind: 'trip', trip } : { kind: 'scope', title, lists: [shots] }));
  return (
    <div className="home-band-title">
      <h2 className="home-band-heading">
        {heading ?? title}
        {updating && <span className="home-updating spinner-slot" role="status" title={t('home.title.updating')} aria-label={t('home.title.updating')} />}
      </h2>
      {filter && (
        <button type="button" className="home-band-filter" aria-pressed={filter.on} title={t(filter.on ? 'home.title.filterRemove' : 'home.title.filterAdd', { what: title })} aria-label={t(filter.on ? 'home.title.filterRemove' : 'home.title.filterAdd', { what: title })} onClick={filter.onToggle}>
          {filter.on ? '−' : '+'}
        </button>
      )}
      <span className="home-band-actions">
        <button type="button" className="btn" disabled={!resetEnabled} onClick={onReset}>{t('home.map.reset')}</button>
        <button type="button" className="btn" onClick={seePhotos}>{t('home.title.seePhotos')}</button>
        <button type="button" className="btn" aria-label={t('home.title.share')} title={shareRefused ? t('app.notInBuild') : t('home.title.share')} onClick={doShare}>⇪</button>
        <WidgetsBar {...widgets} />
        <HelpButton anchor="s5-3" />
      </span>
      {shareRefused && <span className="home-band-refused" role="status">{t('app.notInBuild')}</span>}
    </div>
  );
}

/** The globe's zoom buttons: halve or double the zoom. */
export function MapZoom({ onZoom }: { onZoom: (factor: number) => void }) {
  const { t } = useTranslation();
  return (
    <div className="home-map-zoom" role="group" aria-label={t('home.map.label')} title={t('home.map.hint')}>
      <button type="button" aria-label={t('home.map.zoomOut')} title={t('home.map.zoomOut')} onClick={() => onZoom(0.5)}>−</button>
      <span className="home-map-label">{t('home.map.label')}</span>
      <button type="button" aria-label={t('home.map.zoomIn')} title={t('home.map.zoomIn')} onClick={() => onZoom(2)}>+</button>
      <HelpButton anchor="s5-1" />
    </div>
  );
}
