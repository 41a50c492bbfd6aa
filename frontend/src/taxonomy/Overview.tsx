// The explorer without a taxon: the figures of this taxonomy build, its identification levels,
// its sources with their licences, and its version.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { apiSend, notInBuild } from '../api/http';
import { overviewQuery } from './api';
import { doiAddress, isLevel, LEVELS, LEVEL_TONE, levelShare, longDate, shortLicence, sourceName, sourceUse } from './explorer';

export function LevelBadge({ level }: { level: string }) {
  const { t } = useTranslation();
  if (!isLevel(level)) return null;
  return (
    <span className={'tax-badge tone-' + LEVEL_TONE[level]} title={t(`taxExplorer.levelHint.${level}`)}>
      {t(`taxExplorer.level.${level}`)}
    </span>
  );
}

function Fold({ title, children }: { title: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="tax-fold">
      <button type="button" className="fold" aria-expanded={open} onClick={() => setOpen(!open)}>
        {title}
      </button>
      {open && children}
    </div>
  );
}

/** The citation with its DOI (its resolver form, else the bare DOI) as a button. */
function Citation({ text, doi }: { text: string; doi?: string }) {
  if (!doi) return <span>{text}</span>;
  const url = doiAddress(doi);
  const at = [url, doi].map((d) => ({ d, i: text.indexOf(d) })).find((x) => x.i >= 0);
  const link = (
    <button type="button" className="link" onClick={() => apiSend('/open-external', { url })}>
      {at ? at.d : url}
    </button>
  );
  if (!at) return <span>{text} {link}</span>;
  return (
    <span>
      {text.slice(0, at.i)}
      {link}
      {text.slice(at.i + at.d.length)}
    </span>
  );
}

export function Overview() {
  const { t, i18n } = useTranslation();
  const overview = useQuery(overviewQuery);
  if (overview.isPending)
    return (
      <p className="tax-loading" role="status">
        <span className="spinner" aria-hidden="true" /> {t('taxExplorer.computing')}
      </p>
    );
  if (overview.isError)
    return notInBuild(overview.error) ? (
      <p className="not-in-build" role="status">
        {t('app.notInBuild')}
      </p>
    ) : (
      <p role="alert">{t('taxExplorer.readFailed')}</p>
    );
  const o = overview.data;
  const fmt = (n: number | undefined) => (n ?? 0).toLocaleString(i18n.language);
  const species = o.species ?? 0;
  const levels = new Map(o.levels ?? []);
  const sources = o.sources ?? [];
  return (
    <div className="tax-overview">
      <div className="tax-tiles">
        <div className="tax-tile">
          <strong>{fmt(o.identifiable)}</strong> {t('taxExplorer.tileIdentifiable')}
          <span>{t('taxExplorer.tileOutOf', { count: species })}</span>
        </div>
        <div className="tax-tile">
          <strong>{fmt(o.subspecies)}</strong> {t('taxExplorer.tileSubspecies')}
          <span>{t('taxExplorer.tileOnSpecies', { count: o.subspecies_species, n: fmt(o.subspecies_species) })}</span>
        </div>
        <div className="tax-tile">
          <strong>{fmt(o.vernacular_names)}</strong> {t('taxExplorer.tileNames')}
        </div>
        <div className="tax-tile">
          <strong>{fmt(o.vernacular_languages)}</strong> {t('taxExplorer.tileLanguages')}
        </div>
      </div>
      <Fold title={t('taxExplorer.levels')}>
        <ul className="tax-levels">
          {LEVELS.map((l) => (
            <li key={l} data-level={l}>
              <LevelBadge level={l} />
              <span className="settings-note">{t(`taxExplorer.levelHint.${l}`)}</span>
              <span className="tax-count">{fmt(levels.get(l))}</span>
              <span className="tax-share">{levelShare(levels.get(l) ?? 0, species, i18n.language)}</span>
            </li>
          ))}
        </ul>
      </Fold>
      <Fold title={t('taxExplorer.sources', { count: sources.length })}>
        <ul className="tax-sources">
          {sources.map((s, i) => (
            <li key={i}>
              <strong>{sourceName(s.source ?? '', t('taxExplorer.nameMatch'))}</strong> {s.version} {shortLicence(s.licence) && <span className="tax-badge">{shortLicence(s.licence)}</span>}
              <div className="settings-note">{sourceUse(s.used_for)}</div>
              {s.citation && (
                <div className="tax-citation">
                  <Citation text={s.citation} doi={s.doi} />
                </div>
              )}
            </li>
          ))}
        </ul>
      </Fold>
      <p className="tax-version">
        {t('taxExplorer.version')} {o.version || t('taxExplorer.unversioned')}
        {o.built_at && <> · {t('taxExplorer.built', { date: longDate(o.built_at, i18n.language) })}</>}
        {o.data_as_of && <> · {t('taxExplorer.dataAsOf', { date: longDate(o.data_as_of, i18n.language) })}</>}
      </p>
    </div>
  );
}
