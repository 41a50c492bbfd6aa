// The field trip summary: a one-page observation report of the whole library.
import { useQuery } from '@tanstack/react-query';
import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { apiQuery } from '../api/http';
import { ReadFailure } from '../app/ReadFailure';
import { formatAddress, makeEntry, type Screen } from '../nav/entry';
import { push } from '../nav/history';
import {
  byClass,
  byCountry,
  CLASS_ICONS,
  RARITY_COLOURS,
  rarityShares,
  uniqueSpecies,
  type CountRow,
  type TripStats,
  type ValidatedDetection,
} from './fieldTrip';
import './fieldtrip.css';

const RARITY_KEYS = { rare: 'fieldtrip.rarity.rare', near: 'fieldtrip.rarity.near', least: 'fieldtrip.rarity.least' } as const;

function ScreenLink({ screen, label }: { screen: Screen; label: string }) {
  const go = (e: MouseEvent) => {
    e.preventDefault();
    push({ screen });
  };
  return (
    <a href={formatAddress(makeEntry({ screen }))} onClick={go}>
      {label}
    </a>
  );
}

function Bars({ rows, icons, nf }: { rows: CountRow[]; icons: boolean; nf: Intl.NumberFormat }) {
  const top = rows[0]?.count ?? 1;
  return (
    <ul className="fieldtrip-bars">
      {rows.map((r) => (
        <li key={r.key}>
          {icons && <span className="fieldtrip-icon" aria-hidden="true">{CLASS_ICONS[r.key] ?? ''}</span>}
          <span className="fieldtrip-label">{r.key}</span>
          <span className="fieldtrip-track">
            <span className="fieldtrip-fill" style={{ width: (r.count / top) * 100 + '%' }} />
          </span>
          <span className="fieldtrip-count">{nf.format(r.count)}</span>
        </li>
      ))}
    </ul>
  );
}

export function FieldTripScreen() {
  const { t, i18n } = useTranslation();
  const nf = new Intl.NumberFormat(i18n.language);
  const stats = useQuery({ queryKey: ['stats'], queryFn: () => apiQuery<TripStats>('stats', '/stats') });
  const dets = useQuery({
    queryKey: ['detections', 'validated'],
    queryFn: () => apiQuery<{ detections?: ValidatedDetection[] }>('validated detections', '/detections?state=validated&limit=200'),
  });
  const s = stats.data ?? {};
  const list = dets.data?.detections ?? [];
  const tiles = [
    ['📸', 'fieldtrip.tile.photos', s.images ?? 0],
    ['🔍', 'fieldtrip.tile.detections', s.detections ?? 0],
    ['✅', 'fieldtrip.tile.validated', s.validated ?? 0],
    ['🧬', 'fieldtrip.tile.species', uniqueSpecies(list)],
  ] as const;
  const classes = byClass(list);
  const countries = byCountry(list, t('fieldtrip.unknownCountry'), i18n.language);
  const top = s.topSpecies ?? [];

  return (
    <div className="fieldtrip-screen" data-screen="fieldtrip">
      <header className="fieldtrip-head">
        <h1>🗺️ {t('fieldtrip.title')}</h1>
        <p>{t('fieldtrip.subtitle')}</p>
        <nav>
          <ScreenLink screen="home" label={t('fieldtrip.linkDashboard')} />
          <ScreenLink screen="shares" label={t('fieldtrip.linkShares')} />
        </nav>
      </header>
      {stats.isError && <ReadFailure error={stats.error} />}
      <div className="fieldtrip-tiles">
        {tiles.map(([icon, key, n]) => (
          <div key={key} className="fieldtrip-tile">
            <span aria-hidden="true">{icon}</span>
            <strong>{nf.format(n)}</strong>
            <span>{t(key)}</span>
          </div>
        ))}
      </div>
      {dets.isError && <ReadFailure error={dets.error} />}
      <section aria-label={t('fieldtrip.byClass')}>
        <h2>{t('fieldtrip.byClass')}</h2>
        {classes.length ? <Bars rows={classes} icons nf={nf} /> : <p>{t('fieldtrip.noValidated')}</p>}
      </section>
      <section aria-label={t('fieldtrip.byCountry')}>
        <h2>{t('fieldtrip.byCountry')}</h2>
        {countries.length ? <Bars rows={countries} icons={false} nf={nf} /> : <p>{t('fieldtrip.noLocation')}</p>}
      </section>
      {dets.data && (
        <section aria-label={t('fieldtrip.conservation')}>
          <h2>{t('fieldtrip.conservation')}</h2>
          <div className="fieldtrip-rarity">
            {rarityShares(list).map((r) => (
              <div key={r.band} className="fieldtrip-rarity-card" data-band={r.band} style={{ borderColor: RARITY_COLOURS[r.band] }}>
                <strong style={{ color: RARITY_COLOURS[r.band] }}>{nf.format(r.count)}</strong>
                <span>{t(RARITY_KEYS[r.band])}</span>
                <span className="fieldtrip-share">{r.percent === null ? '—' : r.percent + '%'}</span>
              </div>
            ))}
          </div>
        </section>
      )}
      {top.length > 0 && (
        <section aria-label={t('fieldtrip.topSpecies')}>
          <h2>{t('fieldtrip.topSpecies')}</h2>
          <ol className="fieldtrip-top">
            {top.map((sp) => (
              <li key={sp.species}>
                <em>{sp.species}</em> ({t('fieldtrip.observations', { count: sp.count, n: nf.format(sp.count) })})
              </li>
            ))}
          </ol>
        </section>
      )}
    </div>
  );
}
